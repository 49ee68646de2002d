// The tool's own files: the run's staging folders made, held and removed; what earlier runs
// left told, trusted or removed.
//
// Sections: the trust of an entry; the run's staging folders; the leftovers of earlier runs.
#include "delivery/own_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "delivery/own_names.h"

namespace {

// How many names of its form the run tries for a staging folder before it gives up: each one
// taken means an entry someone else put there.
constexpr unsigned long kStagingTriesMax = 1000;
// How many of its own folders the run gives up because it cannot tell what they are.
constexpr int kStagingUnknownMax = 3;

// The leftovers one start of a run notes, at most.
constexpr int kLeftoversMax = 1 << 20;

// --- The trust of an entry ---

// Whether the folder lets no other account replace an entry of the run's.
bool folder_keeps_entries(const HeldFolder& folder)
{
    Ownership ownership;
    return !folder_ownership(folder, ownership).failed() && keeps_own_entries(ownership);
}

// Whether the entry name of folder is the run's own: its account's or root's, no other
// account may change it, and its folder keeps it. A link is never one.
bool is_trusted_entry(const HeldFolder& folder, const char* name)
{
    Ownership ownership;
    return !ownership_at(folder, name, ownership).failed() && ownership.type != EntryType::Link &&
           ownership.type != EntryType::Other && is_own_entry(ownership) && folder_keeps_entries(folder);
}

// Removes the entries of a held staging folder that the run holds and has locked, then the
// folder. Failures are not told: a leftover is no message, and a later run tries again.
void empty_and_remove(HeldFolder& staging, const HeldFolder& parent, const char* name)
{
    constexpr int kNamesAtOnce = 256;
    static EntryName names[kNamesAtOnce];
    for (;;) {
        int count = 0;
        FolderListing listing;
        if (list_folder(listing, staging).failed()) {
            break;
        }
        const char* entry = nullptr;
        SysError error;
        while (count < kNamesAtOnce && list_next_name(listing, entry, error)) {
            (void)make_entry_name(names[count++], entry, std::strlen(entry));  // names of one entry fit
        }
        list_end(listing);
        for (int index = 0; index < count; ++index) {
            (void)delete_at(staging, names[index].text);  // a leftover that stays is removed by a later run
        }
        if (count < kNamesAtOnce) {
            break;
        }
    }
    // Let go first: on Windows a folder held without delete sharing cannot be removed. No
    // other run takes an empty folder of the form as its own; one that cleans removes it too.
    release_folder(staging);
    (void)remove_folder_at(parent, name);  // an empty leftover folder harms nothing
}

}  // namespace

// --- The run's staging folders ---

StagingResult ensure_staging(DeliveryState& state, FolderId folder)
{
    if (!journal_is_open(state.journal)) {
        SysError error = journal_begin(state.journal, held(SourceArchiveFolder), state.sourceFolder);
        if (error.failed()) {
            return {StagingStep::Journal, error};
        }
        // The staging folders the run holds from earlier batches belong to this one too.
        for (int other = 0; other < FolderCount; ++other) {
            if (folder_is_held(state.staging[other].held)) {
                JournalRecord record{};
                record.type = RecordType::Staging;
                record.folder = static_cast<FolderId>(other);
                record.name = state.staging[other].name;
                journal_append(state.journal, record);
            }
        }
    }
    StagingFolder& staging = state.staging[folder];
    if (folder_is_held(staging.held)) {
        return {StagingStep::Ready, kNoError};
    }
    SysError error{EEXIST};
    int unknown = 0;
    for (unsigned long tries = 0; tries < kStagingTriesMax; ++tries) {
        EntryName name = staging_folder_name(state.configuration, ++state.stagingCounter);
        CreateResult made = make_private_folder_at(held(folder), name.text);
        if (made.outcome == CreateOutcome::Exists) {
            continue;  // an entry someone put under the run's next name: never adopted
        }
        if (made.outcome == CreateOutcome::Failed) {
            error = made.error;
            break;
        }
        // Held and locked, then checked to be the folder made, of the run's own account:
        // another run's cleaning that took it in the moment between has removed it, or holds
        // it now; another account that put its own in its place has its folder under the name.
        HoldResult hold = hold_folder_at(staging.held, held(folder), name.text, false);
        if (hold.outcome != HoldOutcome::Held) {
            if (hold.outcome == HoldOutcome::Failed && hold.error.number != ENOENT) {
                error = hold.error;
                break;
            }
            continue;
        }
        if (lock_held_folder(staging.held, false).outcome == LockOutcome::Busy) {
            release_folder(staging.held);
            continue;
        }
        FileIdentity made_;
        FileIdentity named;
        Ownership ownership;
        error = folder_identity(staging.held, made_);
        if (!error.failed()) {
            error = identity_at(held(folder), name.text, named);
        }
        if (!error.failed()) {
            error = folder_ownership(staging.held, ownership);
        }
        if (error.failed()) {
            // Not known to be the run's own: given up (an empty one goes), and another name
            // tried, a few times.
            release_folder(staging.held);
            (void)remove_folder_at(held(folder), name.text);  // an empty folder of the form harms nothing where it stays
            if (++unknown == kStagingUnknownMax) {
                break;
            }
            continue;
        }
        if (!same_identity(made_, named) || !ownership.ownAccount) {
            error = SysError{EEXIST};
            release_folder(staging.held);
            continue;
        }
        staging.name = name;
        JournalRecord record{};
        record.type = RecordType::Staging;
        record.folder = folder;
        record.name = name;
        journal_append(state.journal, record);
        return {StagingStep::Ready, kNoError};
    }
    return {StagingStep::Folder, error};
}

ShownPath shown_staged(const DeliveryState& state, FolderId folder, const char* name)
{
    ShownPath path = shown_path(folder, state.staging[folder].name.text);
    std::size_t length = std::strlen(name);
    if (static_cast<std::size_t>(path.length) + 1 + length < static_cast<std::size_t>(kShownPathRoom)) {
        path.text[path.length++] = kFolderTextSeparatorShown;
        std::memcpy(path.text + path.length, name, length + 1);
        path.length += static_cast<int>(length);
    }
    return path;
}

void remove_own_staging(DeliveryState& state)
{
    for (int folder = 0; folder < FolderCount; ++folder) {
        StagingFolder& staging = state.staging[folder];
        if (folder_is_held(staging.held)) {
            empty_and_remove(staging.held, held(static_cast<FolderId>(folder)), staging.name.text);
        }
    }
}

// --- The leftovers of earlier runs ---

bool note_leftover(Leftovers& leftovers, FolderId folder, const char* name)
{
    unsigned long journal = (folder == SourceArchiveFolder) ? journal_number_of(name) : 0;
    if (journal == 0 && !is_staging_folder_name(name)) {
        return false;
    }
    Leftover entry{folder, {}, journal};
    (void)make_entry_name(entry.name, name, std::strlen(name));  // names of one entry fit
    Growing<Leftover>& list = is_trusted_entry(held(folder), name) ? leftovers.trusted : leftovers.untrusted;
    Leftover* slot = list.push(kLeftoversMax);
    if (slot != nullptr) {
        *slot = entry;
    }
    return true;
}

void tell_untrusted(Leftovers& leftovers)
{
    Growing<Leftover>& list = leftovers.untrusted;
    std::sort(list.items, list.items + list.count, [](const Leftover& first, const Leftover& second) {
        if (first.folder != second.folder) {
            return first.folder < second.folder;
        }
        return std::strcmp(first.name.text, second.name.text) < 0;
    });
    for (int index = 0; index < list.count; ++index) {
        report_message(messageText[UntrustedOwnFile], shown_path(list[index].folder, list[index].name.text).text,
                       Indent::FlushLeft, DetailPlace::SameLine);
    }
}

bool hold_leftover_staging(HeldFolder& staging, FolderId folder, const char* name, bool& busy)
{
    busy = false;
    if (!is_trusted_entry(held(folder), name) ||
        hold_folder_at(staging, held(folder), name, false).outcome != HoldOutcome::Held) {
        return false;
    }
    if (lock_held_folder(staging, false).outcome == LockOutcome::Busy) {
        busy = true;  // a live run's: whatever its source folder or parameter file, it is that run's
        release_folder(staging);
        return false;
    }
    // The folder held is the one checked: no other account can have put another in its place.
    FileIdentity heldIdentity;
    FileIdentity named;
    Ownership ownership;
    if (folder_identity(staging, heldIdentity).failed() || identity_at(held(folder), name, named).failed() ||
        !same_identity(heldIdentity, named) || folder_ownership(staging, ownership).failed() ||
        !is_own_entry(ownership)) {
        release_folder(staging);
        return false;
    }
    return true;
}

void remove_held_staging(HeldFolder& staging, FolderId folder, const char* name)
{
    empty_and_remove(staging, held(folder), name);
}

void remove_leftover_staging(DeliveryState& state, const Leftovers& leftovers)
{
    for (int index = 0; index < leftovers.trusted.count; ++index) {
        const Leftover& leftover = leftovers.trusted[index];
        if (leftover.journal != 0) {
            continue;
        }
        bool spared = false;
        for (int other = 0; other < state.spared.count && !spared; ++other) {
            spared = state.spared[other].folder == leftover.folder &&
                     std::strcmp(state.spared[other].name.text, leftover.name.text) == 0;
        }
        if (spared) {
            continue;
        }
        Ownership ownership;
        if (ownership_at(held(leftover.folder), leftover.name.text, ownership).failed()) {
            continue;  // gone since: a journal's finishing removed it
        }
        if (ownership.type != EntryType::Folder) {
            (void)delete_at(held(leftover.folder), leftover.name.text);  // a leftover file of the form is no message
            continue;
        }
        if (staging_number_of(leftover.name.text) != state.configuration) {
            continue;  // another configuration's: its own runs finish or remove it, their journal is elsewhere
        }
        static HeldFolder staging;
        bool busy = false;
        if (hold_leftover_staging(staging, leftover.folder, leftover.name.text, busy)) {
            empty_and_remove(staging, held(leftover.folder), leftover.name.text);
        }
    }
}
