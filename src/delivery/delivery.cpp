// The run's delivery from its start to its end: what earlier runs left, looked at once
// before the first search; the archive route of the run's folders; the run's own files gone
// at its end.
#include "delivery/delivery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "delivery/folder_record.h"
#include "delivery/free_names.h"
#include "delivery/kept_names.h"
#include "delivery/lines.h"
#include "delivery/own_files.h"
#include "delivery/own_names.h"
#include "delivery/recovery.h"
#include "delivery/state.h"

namespace {

// Lists each folder the run names files into, once, but those whose names came from the
// record: names of the tool's form are noted as leftovers (when leftovers is given), the rest
// fill the name memory. A full folder listed whole, with nothing of the tool's form in it, is
// one the record the run leaves may hold.
void list_named_folders(DeliveryState& state, Leftovers* leftovers, const bool (&fromRecord)[kNamedFolderCount])
{
    for (int index = 0; index < kNamedFolderCount; ++index) {
        state.namesWhole[index] = fromRecord[index];
        if (fromRecord[index]) {
            continue;
        }
        FolderId folder = named_folder(index);
        int slot = (index == 0) ? kKindCount : index - 1;  // the memory's slot: the archive after the kinds
        FolderListing listing;
        if (list_folder(listing, held(folder)).failed()) {
            continue;  // a folder that cannot be read: the writing will tell
        }
        listing_begin(slot, folder == SourceArchiveFolder ? NameForm::Archive : NameForm::Message);
        const char* name = nullptr;
        SysError error;
        bool whole = true;
        long names = 0;
        while (list_next_name(listing, name, error)) {
            if (leftovers != nullptr && note_leftover(*leftovers, folder, name)) {
                whole = false;
                continue;
            }
            listing_name(name);
            ++names;
        }
        whole = whole && !error.failed();
        list_end(listing);
        listing_end();
        state.namesWhole[index] = whole && names >= kRecordedNamesMin;
    }
}

// Puts the state into what a run starts with, keeping the memory it has taken.
void reset(DeliveryState& state)
{
    for (StagingFolder& staging : state.staging) {
        release_folder(staging.held);
    }
    state.stagingCounter = 0;
    state.provisionalCounter = 0;
    journal_close_kept(state.journal);
    clear_names(state);
    clear_lines(state);
    state.batch.clear();
    state.batchBytes = 0;
    state.batchCommitted = false;
    state.keptSources.clear();
    state.spared.clear();
    state.holdingJournal = 0;
}

}  // namespace

DeliveryState& delivery_start_run(ResultCode& firstFileFailure)
{
    static DeliveryState state;  // its streams hold their buffers: too large for the stack
    reset(state);
    state.sourceFolder = FileIdentity{};
    FileIdentity archiveFolder;
    (void)folder_identity(held(SourceFolder), state.sourceFolder);  // not known: the configuration of no folder
    (void)folder_identity(held(SourceArchiveFolder), archiveFolder);
    state.configuration = configuration_number(state.sourceFolder, archiveFolder);
    forget_taken_names();
    bool fromRecord[kNamedFolderCount];
    take_folder_record(state, fromRecord);
    watch_named_folders(state);
    static Leftovers leftovers;
    leftovers.trusted.clear();
    leftovers.untrusted.clear();
    list_named_folders(state, &leftovers, fromRecord);
    tell_untrusted(leftovers);
    // The journals in the order of their numbers; each finished before the leftovers go.
    Growing<Leftover>& trusted = leftovers.trusted;
    std::sort(trusted.items, trusted.items + trusted.count,
              [](const Leftover& first, const Leftover& second) { return first.journal < second.journal; });
    bool anyJournal = false;
    for (int index = 0; index < trusted.count; ++index) {
        if (trusted[index].journal != 0) {
            recover_journal(state, trusted[index].journal, trusted[index].name, firstFileFailure);
            anyJournal = true;
        }
    }
    remove_leftover_staging(state, leftovers);
    if (anyJournal) {
        // The finishing gave names and took some away: the memory begins again.
        forget_taken_names();
        const bool none[kNamedFolderCount] = {};
        list_named_folders(state, nullptr, none);
        for (bool& whole : state.namesWhole) {
            whole = false;  // what the finishing left is listed again by the next run
        }
    }
    settle_watch(state);
    return state;
}

void delivery_end_run(DeliveryState& state, bool clean)
{
    if (journal_is_open(state.journal)) {
        clear_names(state);
        // An open journal of no batch holds nothing to finish; one that stays is found by the
        // next run's listing of the archive folder.
        if (journal_remove(state.journal, held(SourceArchiveFolder)).failed()) {
            list_next_time(state, SourceArchiveFolder);
        }
    }
    remove_own_staging(state);
    if (clean && !stop_requested()) {
        leave_folder_record(state);
    } else {
        drop_folder_record(state);
    }
}

void delivery_choose_route(DeliveryState& state)
{
    FileIdentity source;
    FileIdentity archive;
    state.chosenRoute = (!folder_identity(held(SourceFolder), source).failed() &&
                         !folder_identity(held(SourceArchiveFolder), archive).failed() && source.volume == archive.volume)
                            ? ArchiveRouteId::Rename
                            : ArchiveRouteId::Copy;
}
