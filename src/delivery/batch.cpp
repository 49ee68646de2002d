// The batch: the material files split one after another, their files written under names of
// the tool's own form, then committed all at once with one flush per file system and the
// journal's commit line, or deleted again when anything of theirs fails.
//
// Sections: a material file starts, is opened, is split; its rollback; the checks before a
// source leaves; the commit, in its numbered steps (batch_commit), with the naming of a
// file's messages and the flushes it needs.
#include "delivery/delivery.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "delivery/archive_routes.h"
#include "delivery/folder_record.h"
#include "delivery/free_names.h"
#include "delivery/kept_names.h"
#include "delivery/lines.h"
#include "delivery/message_writer.h"
#include "delivery/own_files.h"
#include "delivery/own_names.h"

namespace {

BatchFile& current(DeliveryState& state) { return state.batch[state.batch.count - 1]; }

bool batch_has_room_for(DeliveryState& state, std::int64_t listedSize)
{
    if (state.batch.count == 0) {
        return room_for_lines(state);
    }
    return state.batch.count < kBatchFilesMax && state.batchBytes + listedSize <= kBatchBytesMax &&
           listedSize <= kSmallFileBytes && clock_milliseconds() - state.batchStarted < kBatchMilliseconds &&
           room_for_lines(state) && !stop_requested();
}

void reset_batch(DeliveryState& state)
{
    clear_names(state);
    clear_lines(state);
    state.batch.clear();
    state.batchBytes = 0;
    state.batchCommitted = false;
}

void note(JournalWriter& journal, RecordType type, int index)
{
    JournalRecord record{};
    record.type = type;
    record.index = index;
    journal_append(journal, record);
}

// --- Its rollback ---

// Deletes every file written for the material file, under the names it has now (named: some
// have their final names), tells so in one line or each deletion that failed in its own
// lines, and notes in the journal that nothing of it is to be finished.
void roll_back(DeliveryState& state, int index, bool named)
{
    BatchFile& file = state.batch[index];
    if (named) {
        // After the commit a later run would finish the file's delivery: the note that it is
        // rolled back instead comes first, on stable storage, and that run finishes the
        // rollback when this one cannot.
        note(state.journal, RecordType::Voided, index);
        (void)journal_sync(state.journal);
        (void)sync_volume(held(SourceArchiveFolder));  // a note that is lost makes a later run keep the journal for a person
    }
    bool allDeleted = true;
    auto delete_one = [&](const HeldFolder& folder, const ShownPath& shown, const char* name) {
        SysError error = delete_at(folder, name);
        if (error.failed() && error.number != ENOENT) {
            failure_lines_of(state, index, failure_of(ResultCode::IoError, error, FileDeleteFailed, shown));
            allDeleted = false;
        }
    };
    auto each = [&](const MessageName& planned, int ordinal) {
        MessageName now = current_name(state, index, ordinal, planned);
        EntryName staged;
        (void)staged_name_of(planned.name, staged);  // every message name ends in ".xml"
        // A final name is deleted only when it holds the file written: one that another program
        // took before the rename went to the next number stays untouched.
        FileIdentity found;
        if (named && !identity_at(held(now.folder), now.name.text, found).failed() &&
            same_identity(found, now.identity)) {
            delete_one(held(now.folder), shown_path(now.folder, now.name.text), now.name.text);
        } else {
            delete_one(state.staging[now.folder].held, shown_staged(state, now.folder, staged.text), staged.text);
        }
        return true;
    };
    (void)each_message(state, index, each);  // a journal that cannot be read: what it named stays under names no program takes
    if (file.hasFailedFile) {
        delete_one(state.staging[file.failedFileFolder].held, shown_staged(state, file.failedFileFolder, file.failedFile.text),
                   file.failedFile.text);
        file.hasFailedFile = false;
    }
    if (file.hasArchiveCopy) {
        FileIdentity found;
        if (file.archiveCopy.length > 0) {
            delete_one(state.staging[SourceArchiveFolder].held,
                       shown_staged(state, SourceArchiveFolder, file.archiveCopy.text), file.archiveCopy.text);
        } else if (!identity_at(held(SourceArchiveFolder), file.archive.text, found).failed() &&
                   same_identity(found, file.archiveCopyIdentity)) {
            delete_one(held(SourceArchiveFolder), shown_path(SourceArchiveFolder, file.archive.text), file.archive.text);
        }
        file.hasArchiveCopy = false;
    }
    if (allDeleted && file.anythingTold && file.anythingCreated) {
        line_of(state, index, messageText[DeliveredFilesRemoved], nullptr, Indent::Indented, DetailPlace::SameLine);
    }
    if (!named) {
        note(state.journal, RecordType::Voided, index);
    }
    file.messages = 0;
    forget_taken_names();  // the names of the deleted files are free again
    for (bool& whole : state.namesWhole) {
        whole = false;  // the memory no longer holds every name: the next run lists the folders
    }
}

void close_source(BatchFile& file)
{
    close_parked(file.parked);  // only read; closing gives up the lease
}

// The end of a file that did not get through: rolled back, its blank line where more lines
// follow, its source closed.
void give_up(DeliveryState& state, int index, bool named, bool blankLine)
{
    BatchFile& file = state.batch[index];
    roll_back(state, index, named);
    if (blankLine) {
        line_of(state, index, " ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
    close_source(file);
    file.state = FileState::Complete;
}

// --- The checks before a source leaves ---

// A file that grew or shrank since it was opened, or that a writer opened meanwhile, is still
// being written: archiving it would lose what its messages do not hold. Without a lease, a
// file written since it was opened (even at the same size) is too. A name that names another
// file now names a new delivery, not the one split. What cannot be told counts as changed:
// the source then stays, and a later run delivers it again.
bool source_unchanged(const BatchFile& file)
{
    std::int64_t size = -1;
    std::int64_t stamp = 0;
    FileIdentity named;
    return !parked_size(file.parked, size).failed() && size == file.size &&
           (file.leaseHeld ? !parked_lease_broken(file.parked)
                           : !parked_change_stamp(file.parked, stamp).failed() && stamp == file.changeStamp) &&
           !identity_at(held(SourceFolder), file.source.text, named).failed() && same_identity(named, file.identity);
}

// --- The commit ---

// Gives the file's messages their final names, in one walk over their names (kept, or read
// from the journal), which also tells the lines that waited for it. A staged file is renamed
// only when it is the file written. A name another program took since it was planned gets
// the next free one, told after the file's other lines, like the first.
ResultCode name_messages(DeliveryState& state, int index)
{
    int deferredFrom = -1;
    int deferredTo = -1;
    deferred_range(state, index, deferredFrom, deferredTo);
    Failure failure;
    int firstRenamed = state.renamed.count;
    auto each = [&](const MessageName& planned, int ordinal) {
        if (ordinal >= deferredFrom && ordinal < deferredTo) {
            tell_message_line(planned.folder, planned.name.text);
        }
        if (failure.failed()) {
            return ordinal + 1 < deferredTo;  // only the lines that wait are told
        }
        EntryName staged;
        (void)staged_name_of(planned.name, staged);  // every message name ends in ".xml"
        int base = base_length_of(planned.name, planned.number);
        TakenName taken = take_free_name(state.staging[planned.folder].held, staged.text, planned.identity,
                                         held(planned.folder), NameForm::Message, planned.name.text, base,
                                         planned.number, TakeCheck::Before);
        switch (taken.outcome) {
        case TakeOutcome::Taken: break;
        case TakeOutcome::AllTaken:
            failure = failure_line(ResultCode::NameError, NoUniqueName, shown_path(planned.folder, staged.text));
            break;
        case TakeOutcome::Gone:
        case TakeOutcome::NotTheFile:
        case TakeOutcome::Stuck:
            // Not the file written: nothing of it gets a final name.
            failure = failure_if(ResultCode::IoError, taken.error, SourceChanged,
                                 shown_staged(state, planned.folder, staged.text));
            break;
        case TakeOutcome::Unknown:
            failure = failure_of(ResultCode::IoError, taken.error, FileReadFailed,
                                 shown_staged(state, planned.folder, staged.text));
            break;
        case TakeOutcome::Failed:
            // The final name cannot be had: a file of that name cannot be created.
            failure = failure_of(ResultCode::OpenError, taken.error, FileOpenFailed,
                                 shown_path(planned.folder, taken.name.text));
            break;
        }
        if (taken.outcome == TakeOutcome::Taken) {
            note_own_change(state, planned.folder, taken.name.text);
        }
        if (taken.outcome == TakeOutcome::Taken && taken.number != planned.number) {
            // Written down, so that a rollback or a later run finds the file under it.
            RenamedMessage renamed{index, ordinal, planned.folder, taken.name, taken.number};
            JournalRecord record{};
            record.type = RecordType::Renamed;
            record.index = index;
            record.ordinal = ordinal;
            record.name = taken.name;
            record.number = taken.number;
            journal_append(state.journal, record);
            (void)journal_flush(state.journal);  // a failure of the journal shows at its next flush, which counts
            if (!keep_renamed(state, renamed)) {
                tell_message_line(planned.folder, taken.name.text);  // no room to keep it for after the others
            }
        }
        return true;
    };
    bool readable = each_message(state, index, each);
    flush_after_deferred(state, index);
    for (int entry = firstRenamed; entry < state.renamed.count; ++entry) {
        tell_message_line(state.renamed[entry].folder, state.renamed[entry].name.text);
    }
    if (failure.failed()) {
        tell_failure(failure);
        return failure.code;
    }
    if (!readable) {
        report_indented(messageText[FileReadFailed]);
        return ResultCode::IoError;
    }
    return ResultCode::Ok;
}

// The folders a batch wrote into, each once: its entries, or its volume.
int batch_folders(const DeliveryState& state, FolderId (&folders)[FolderCount], bool withSource)
{
    int count = 0;
    for (FolderId folder : kOutputFolders) {
        if (folder_is_held(state.staging[folder].held)) {
            folders[count++] = folder;
        }
    }
    folders[count++] = SourceArchiveFolder;
    if (withSource) {
        folders[count++] = SourceFolder;
    }
    return count;
}

// Flushes the volume of each of the folders, one flush per volume.
SysError sync_volumes(const FolderId* folders, int count)
{
    FileIdentity synced[FolderCount];
    int syncedCount = 0;
    for (int index = 0; index < count; ++index) {
        FileIdentity identity;
        bool known = !folder_identity(held(folders[index]), identity).failed();
        bool seen = false;
        for (int other = 0; known && other < syncedCount; ++other) {
            seen = seen || synced[other].volume == identity.volume;
        }
        if (seen) {
            continue;
        }
        SyncResult result = sync_volume(held(folders[index]));
        if (result.outcome == SyncOutcome::Failed) {
            return result.error;
        }
        if (known) {
            synced[syncedCount++] = identity;
        }
    }
    return kNoError;
}

}  // namespace

// --- A material file ---

ResultCode file_start(DeliveryState& state, const EntryName& sourceName, std::int64_t listedSize)
{
    ResultCode code = ResultCode::Ok;
    if (!batch_has_room_for(state, listedSize)) {
        code = batch_commit(state);
    }
    if (state.batch.count == 0) {
        reset_batch(state);
        state.batchStarted = clock_milliseconds();
    }
    BatchFile* file = state.batch.push(kBatchFilesMax);
    if (file == nullptr) {
        // No memory for one more file, even in an empty batch: the run cannot go on.
        report_message(messageText[Processing], shown_path(SourceFolder, sourceName.text).text, Indent::FlushLeft,
                       DetailPlace::SameLine);
        tell_failure(failure_of(ResultCode::IoError, SysError{ENOMEM}, FileReadFailed));
        return ResultCode::IoError;
    }
    *file = BatchFile{};
    file->source = sourceName;
    file->state = FileState::Splitting;
    file->route = state.chosenRoute;
    file_line(state, messageText[Processing], shown_path(SourceFolder, sourceName.text).text, Indent::FlushLeft,
              DetailPlace::SameLine);
    return code;
}

void file_line(DeliveryState& state, const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    line_of(state, state.batch.count - 1, text, detail, indent, detailPlace);
}

void file_error_line(DeliveryState& state, SysError error, Indent indent)
{
    error_line_of(state, state.batch.count - 1, error, indent);
}

void file_path_line(DeliveryState& state, const ShownPath& path, Indent indent)
{
    path_line_of(state, state.batch.count - 1, path, indent);
}

void file_done(DeliveryState& state)
{
    BatchFile& file = current(state);
    file_line(state, " ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    close_source(file);
    file.state = FileState::Complete;
}

void file_opened(DeliveryState& state, bool leaseHeld, const FileIdentity& identity, std::int64_t size,
                 std::int64_t changeStamp)
{
    BatchFile& file = current(state);
    file.leaseHeld = leaseHeld;
    file.changeStamp = changeStamp;
    file.identity = identity;
    file.size = size;
}

SplitTarget delivery_target(DeliveryState& state) { return message_target(state); }

FileResult file_split_done(DeliveryState& state, FileStream& source, const SplitResult& split)
{
    FailureReach reach = FailureReach::Run;
    int index = state.batch.count - 1;
    BatchFile& file = current(state);
    Failure failure;
    switch (split.failure) {
    case SplitFailure::None: break;
    case SplitFailure::Nul:
    case SplitFailure::InvalidRoot: {
        char position[24];  // room for any 64-bit number
        auto converted = std::to_chars(position, position + sizeof(position) - 1, split.position + 1);
        *converted.ptr = '\0';
        file_line(state, messageText[SourceInvalidAt], position, Indent::Indented, DetailPlace::SameLine);
        failure.code = ResultCode::SourceError;
        reach = FailureReach::File;
        break;
    }
    case SplitFailure::ReadError: failure = failure_of(ResultCode::IoError, split.error, -1); break;
    case SplitFailure::Target:
        if (!message_stopped(state)) {
            failure = message_failure(state);
            file.anythingTold = file.anythingTold || failure.leadText != nullptr;
        }
        break;
    case SplitFailure::Stopped: break;
    }
    if (split.failure == SplitFailure::Stopped || (split.failure == SplitFailure::Target && message_stopped(state))) {
        give_up(state, index, false, true);  // not yet committed: nothing of it stays
        return FileResult{ResultCode::Ok, reach};
    }
    if (!failure.failed() && file.messages == 0) {
        return FileResult{ResultCode::Ok, reach};  // the caller tells the notice of a file without messages
    }
    if (failure.failed() && failure.code != ResultCode::SourceError) {
        failure_lines_of(state, index, failure);
    }
    if (!failure.failed()) {
        failure = plan_archive_name(state, index);
        if (failure.failed()) {
            failure_lines_of(state, index, failure);
        }
    }
    if (!failure.failed() && file.route == ArchiveRouteId::Rename && stream_sync(source).failed()) {
        // The source becomes the archive copy: its sender may not have flushed it, and where
        // files are flushed one by one (Windows) it is flushed here. One that cannot be (a
        // read-only file) is copied instead, and the copy is flushed.
        file.route = ArchiveRouteId::Copy;
    }
    if (!failure.failed() && route_of(file.route).prepare != nullptr) {
        failure = route_of(file.route).prepare(state, index, source);
        if (failure.failed()) {
            failure_lines_of(state, index, failure);
        }
    }
    if (failure.failed()) {
        roll_back(state, index, false);
        if (reach == FailureReach::File) {
            file_line(state, " ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        }
        (void)stream_close(source);  // only read
        file.state = FileState::Complete;
        return FileResult{failure.code, reach};
    }
    JournalRecord record{};
    record.type = RecordType::Source;
    record.index = index;
    record.name = file.source;
    record.identity = file.identity;
    record.size = file.size;
    record.route = file.route;
    record.archive = file.archive;
    journal_append(state.journal, record);
    if (is_live(state, index)) {
        // Its lines are written already, the archive line the last: a run that finishes the
        // delivery after an interruption does not write them again.
        note(state.journal, RecordType::Told, index);
        file.toldNoted = true;
    }
    park_stream(source, file.parked);  // its lease and identity stay until its archive step
    file.state = FileState::Waiting;
    return FileResult{ResultCode::Ok, reach};
}

// --- The batch ---

ResultCode batch_commit(DeliveryState& state)
{
    if (state.batch.count == 0) {
        return ResultCode::Ok;
    }
    ResultCode code = ResultCode::Ok;
    auto noted = [&code](ResultCode failure) {
        if (code == ResultCode::Ok) {
            code = failure;
        }
    };
    bool anyRename = false;
    // 1. Each waiting source is checked: the same size, its lease unbroken, its name still
    //    naming it. A changed one is rolled back alone. A run asked to stop rolls every one
    //    back: none is committed yet.
    for (int index = 0; index < state.batch.count; ++index) {
        BatchFile& file = state.batch[index];
        if (file.state != FileState::Waiting) {
            continue;
        }
        if (stop_requested() || !source_unchanged(file)) {
            tell_up_to(state, index);
            if (!stop_requested()) {
                report_changed(state, index);
                noted(ResultCode::IoError);
            }
            // The end of its lines where more lines follow: the batch's later files.
            give_up(state, index, false, stop_requested() || index + 1 < state.batch.count);
            continue;
        }
        anyRename = anyRename || file.route == ArchiveRouteId::Rename;
    }
    bool anyWaiting = false;
    for (int index = 0; index < state.batch.count; ++index) {
        anyWaiting = anyWaiting || state.batch[index].state == FileState::Waiting;
    }
    FolderId folders[FolderCount];
    int folderCount = batch_folders(state, folders, anyRename);
    if (anyWaiting) {
        // 2. The journal's commit line, then every file the batch wrote on stable storage with
        //    one flush of each volume: the message files, the archive copies, the sources that
        //    become archive copies (their senders may not have flushed them), and the journal
        //    itself (syncfs on Linux: "synchronizes just the file system containing file";
        //    on Windows each file was flushed before it was closed, the journal here). From
        //    here on the batch is finished whatever comes.
        note(state.journal, RecordType::Commit, 0);
        SysError error = journal_sync(state.journal);
        if (!error.failed()) {
            error = sync_volumes(folders, folderCount);
        }
        if (error.failed()) {
            int first = 0;
            while (state.batch[first].state != FileState::Waiting) {
                ++first;
            }
            tell_up_to(state, first);
            flush_all(state, first);
            tell_failure(failure_of(ResultCode::IoError, error, FileWriteFailed));
            for (int index = first; index < state.batch.count; ++index) {
                if (state.batch[index].state == FileState::Waiting) {
                    tell_up_to(state, index);
                    flush_all(state, index);
                    give_up(state, index, false, false);
                }
            }
            noted(ResultCode::IoError);
            anyWaiting = false;
        } else {
            state.batchCommitted = true;
        }
    }
    // 3. Each file in its order: its lines told; its messages given their final names; its
    //    source checked once more and moved into the archive by its route; its blank line.
    for (int index = 0; index < state.batch.count; ++index) {
        BatchFile& file = state.batch[index];
        tell_up_to(state, index);
        if (file.state != FileState::Waiting) {
            continue;
        }
        int deferredFrom = -1;
        int deferredTo = -1;
        deferred_range(state, index, deferredFrom, deferredTo);
        if (!file.toldNoted && deferredFrom < 0) {
            // Its lines are written: a run that finishes the delivery after an interruption
            // does not write them again. A note that is lost makes that run write them again.
            note(state.journal, RecordType::Told, index);
            file.toldNoted = true;
            (void)journal_flush(state.journal);  // a failure of the journal shows at its next flush, which counts
        }
        ResultCode fileCode = name_messages(state, index);
        if (!file.toldNoted) {
            note(state.journal, RecordType::Told, index);  // the lines that waited for the walk are written now
            file.toldNoted = true;
        }
        if (fileCode == ResultCode::Ok && !source_unchanged(file)) {
            report_changed(state, index);
            fileCode = ResultCode::IoError;
        }
        if (fileCode == ResultCode::Ok) {
            Failure failure = route_of(file.route).move(state, index);
            if (failure.failed()) {
                failure_lines_of(state, index, failure);
                fileCode = failure.code;
            }
        }
        if (fileCode != ResultCode::Ok) {
            give_up(state, index, true, index + 1 < state.batch.count);
            noted(fileCode);
        } else {
            report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
            close_source(file);
            file.state = FileState::Complete;
        }
    }
    // 4. The entries of each folder written into, on stable storage: the final names and the
    //    sources gone, before the journal that would finish them goes (fsync of a folder puts
    //    its entries there: "calling fsync() on a file descriptor for the directory is also
    //    needed").
    bool durable = true;
    if (state.batchCommitted) {
        for (int index = 0; index < folderCount; ++index) {
            SyncResult result = sync_folder(held(folders[index]));
            if (result.outcome == SyncOutcome::Failed && durable) {
                tell_failure(failure_of(ResultCode::IoError, result.error, FileWriteFailed, shown_path(folders[index], "")));
                noted(ResultCode::IoError);
                durable = false;
            }
        }
    }
    // 5. The journal goes: the batch is done. One whose folders could not be flushed stays,
    //    for the next run to find everything done.
    if (!journal_is_open(state.journal)) {
        // A batch that staged nothing made no journal.
    } else if (durable && !journal_remove(state.journal, held(SourceArchiveFolder)).failed()) {
        // Done: nothing of the batch is left.
    } else {
        // A journal that stays is finished by the next run, which finds nothing left to do:
        // that run lists the archive folder to find it.
        journal_close_kept(state.journal);
        list_next_time(state, SourceArchiveFolder);
    }
    reset_batch(state);
    return code;
}

int kept_journal_of(const DeliveryState& state, const FileIdentity& identity)
{
    if (state.holdingJournal != 0) {
        return static_cast<int>(state.holdingJournal);  // a kept journal whose sources are not all known
    }
    if (identity.volume == 0 && identity.objectHigh == 0 && identity.object == 0) {
        return 0;  // no identity known: no kept journal's file
    }
    for (int index = 0; index < state.keptSources.count; ++index) {
        if (same_object(state.keptSources[index].identity, identity)) {
            return static_cast<int>(state.keptSources[index].journal);
        }
    }
    return 0;
}
