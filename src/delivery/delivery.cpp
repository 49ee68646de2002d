// The run's delivery from its start to its end: what earlier runs left, looked at once
// before the first search; the archive route of the run's folders; the run's own files gone
// at its end.
#include "delivery/delivery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "delivery/free_names.h"
#include "delivery/kept_names.h"
#include "delivery/lines.h"
#include "delivery/own_files.h"
#include "delivery/own_names.h"
#include "delivery/recovery.h"
#include "delivery/state.h"

namespace {

constexpr int kArchiveSlot = kKindCount;  // the name memory's slot of the archive folder

// The folders the run names files into, in the folders' order, with the slot and form of
// their names in the memory.
struct NamedFolder {
    FolderId folder;
    int slot;
    NameForm form;
};

constexpr NamedFolder kNamedFolders[] = {
    {SourceArchiveFolder, kArchiveSlot, NameForm::Archive},
    {output_folder_of(0), 0, NameForm::Message},
    {output_folder_of(1), 1, NameForm::Message},
    {output_folder_of(2), 2, NameForm::Message},
};
static_assert(sizeof(kNamedFolders) / sizeof(kNamedFolders[0]) == 1 + kKindCount, "the archive and each kind's folder");

// Lists each folder the run names files into, once: names of the tool's form are noted as
// leftovers (when leftovers is given), the rest fill the name memory.
void list_named_folders(Leftovers* leftovers)
{
    for (const NamedFolder& named : kNamedFolders) {
        FolderListing listing;
        if (list_folder(listing, held(named.folder)).failed()) {
            continue;  // a folder that cannot be read: the writing will tell
        }
        listing_begin(named.slot, named.form);
        const char* name = nullptr;
        SysError error;
        while (list_next_name(listing, name, error)) {
            if (leftovers != nullptr && note_leftover(*leftovers, named.folder, name)) {
                continue;
            }
            listing_name(name);
        }
        list_end(listing);
        listing_end();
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
    static Leftovers leftovers;
    leftovers.trusted.clear();
    leftovers.untrusted.clear();
    list_named_folders(&leftovers);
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
        list_named_folders(nullptr);
    }
    return state;
}

void delivery_end_run(DeliveryState& state)
{
    if (journal_is_open(state.journal)) {
        clear_names(state);
        (void)journal_remove(state.journal, held(SourceArchiveFolder));  // an open journal of no batch holds nothing to finish
    }
    remove_own_staging(state);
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
