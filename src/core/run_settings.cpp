// The run's settings record and the comparison that keys and folder texts share.
#include "core/run_settings.h"

// Holds the run's single settings record, empties it in place for a new run and compares texts by
// ASCII letter case. Until reset_run_settings has run, the flags hold the zero of static storage,
// which reads as NO rather than not given.
RunSettings runSettings;

NameTemplate* template_of(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Finvoice: return &runSettings.finvoiceFileName;
    case MessageKind::FinvoiceReceiverInfo: return &runSettings.finvoiceReceiverInfoFileName;
    case MessageKind::Finvoiceack: break;
    }
    return nullptr;
}

void reset_run_settings()
{
    runSettings.parameterFileName[0] = '\0';
    runSettings.parameterFileNamed = false;
    for (auto& text : runSettings.folderText) {
        text[0] = '\0';
    }
    // Only the first byte of each text was cleared, so a stale length here would make shown_path
    // copy the old folder's remaining bytes.
    runSettings.prefixLength.fill(0);
    for (auto& pattern : runSettings.sourceFiles) {
        pattern[0] = '\0';
    }
    runSettings.sourceFileCount = 0;
    for (NameTemplate* nameTemplate :
         {&runSettings.finvoiceFileName, &runSettings.finvoiceReceiverInfoFileName}) {
        nameTemplate->templateText[0] = '\0';
        nameTemplate->pathOffsets.fill(0);
        nameTemplate->pathCount = 0;
    }
    runSettings.showInfo = -1;
    runSettings.changeEncodingLabel = -1;
    runSettings.sourceFileMinAge = -1;
    runSettings.logPath[0] = '\0';
    for (HeldFolder& folder : runSettings.heldFolder) {
        release_folder(folder);
    }
    for (FolderProbe& probe : runSettings.folderProbe) {
        // The stamps keep their old values and mean nothing while known is false.
        probe.known = false;
    }
    if (stream_is_open(runSettings.logStream)) {
        (void)stream_close(runSettings.logStream);  // a leftover from an earlier run in tests
    }
}

int match_prefix_nocase(const char* first, const char* second)
{
    int count = 0;
    // Stopping at either NUL keeps both reads in bounds: "Log.txt" against "LOG" gives 3, so
    // equality also needs both texts to end at the count.
    while (first[count] != '\0' && second[count] != '\0' &&
           ascii_capital(static_cast<unsigned char>(first[count])) ==
               ascii_capital(static_cast<unsigned char>(second[count]))) {
        ++count;
    }
    return count;
}
