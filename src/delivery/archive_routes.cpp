// The two routes to the archive, each as its row's steps: renamed into it on the source's own
// volume, or copied there and the source deleted. The same steps finish a crashed run's
// archive step (recovery.cpp asks them through the rows).
//
// Sections: the archive name; the copy made before the commit; the rename route; the copy
// route and the deletion of a copied source; the rows.
#include "delivery/archive_routes.h"

#include <cerrno>
#include <cstring>

#include "delivery/folder_record.h"
#include "delivery/free_names.h"
#include "delivery/lines.h"
#include "delivery/own_files.h"
#include "delivery/own_names.h"

namespace {

constexpr int kArchiveSlot = kKindCount;  // the name memory's slot of the archive folder

ShownPath archive_path(const EntryName& name) { return shown_path(SourceArchiveFolder, name.text); }

// The archive name changed since it was told (another program took it): the new one is told too.
void archive_name_taken(DeliveryState& state, int index, const TakenName& taken)
{
    BatchFile& file = state.batch[index];
    if (taken.number != file.archiveNumber) {
        line_of(state, index, messageText[Archiving], archive_path(taken.name).text, Indent::FlushLeft,
                DetailPlace::SameLine);
    }
    file.archive = taken.name;
    file.archiveNumber = taken.number;
    remember_taken_below(kArchiveSlot, file.source.text, file.source.length, taken.number + 1);
    note_own_change(state, SourceArchiveFolder, taken.name.text);
}

// --- The copy made before the commit ---

// The copy route's first half: the source's bytes copied into the archive staging folder and
// put on stable storage with the batch.
Failure copy_into_staging(DeliveryState& state, int index, FileStream& source)
{
    BatchFile& file = state.batch[index];
    ShownPath path = archive_path(file.archive);
    StagingResult staging = ensure_staging(state, SourceArchiveFolder);
    file.archiveCopy = provisional_name(++state.provisionalCounter);
    CreateResult created{CreateOutcome::Failed, staging.error};
    if (staging.failedAt == StagingStep::Ready) {
        created = create_new_at(state.copy, state.staging[SourceArchiveFolder].held, file.archiveCopy.text);
    }
    if (created.outcome != CreateOutcome::Created) {
        return failure_of(ResultCode::OpenError, created.error.failed() ? created.error : SysError{EEXIST},
                          FileOpenFailed, path);
    }
    file.hasArchiveCopy = true;
    file.anythingCreated = true;
    Failure failure;
    SysError error = stream_seek(source, 0);
    if (error.failed()) {
        failure = failure_of(ResultCode::IoError, error, -1);
    } else {
        CopyResult copied = stream_copy(source, state.copy, file.size);
        if (copied.outcome == CopyOutcome::Copied) {
            // As read-only in the archive as a source renamed there would be.
            error = stream_keep_read_only(source, state.copy);
            if (error.failed()) {
                copied = {CopyOutcome::WriteFailed, error};
            }
        }
        if (copied.outcome == CopyOutcome::Copied) {
            // Put on stable storage by the volume's flush at the commit where there is one.
            error = stream_sync(state.copy);
            if (error.failed()) {
                copied = {CopyOutcome::WriteFailed, error};
            }
        }
        if (copied.outcome == CopyOutcome::ReadShort) {
            failure = failure_of(ResultCode::IoError, copied.error, FileReadFailed);
        } else if (copied.outcome == CopyOutcome::WriteFailed) {
            failure = failure_of(ResultCode::IoError, copied.error, FileWriteFailed, path);
        }
    }
    (void)stream_identity(state.copy, file.archiveCopyIdentity);  // without it a later run keeps the journal for a person
    error = stream_close(state.copy);
    state.batchBytes += file.size;
    if (error.failed()) {
        if (failure.failed()) {
            failure_lines_of(state, index, failure);  // the copy's failure first, then the close's
        }
        return failure_of(ResultCode::IoError, error, FileCloseFailed, path);
    }
    if (!failure.failed()) {
        JournalRecord record{};
        record.type = RecordType::Copy;
        record.index = index;
        record.name = file.archiveCopy;
        record.identity = file.archiveCopyIdentity;
        journal_append(state.journal, record);
    }
    return failure;
}

// --- The deletion of a copied source ---

// The source renamed to a name of the tool's form beside itself (never replacing an entry),
// checked to be the file of identity, and deleted: nothing is deleted by a name that someone
// else may have given a new file meanwhile. With a journal, each name is noted there before
// the rename, so that a crash between leaves nothing a later run does not know of.
enum class AsideOutcome { Deleted, Gone, NotMoved, NotTheFile, NotDeleted };
struct [[nodiscard]] AsideResult {
    AsideOutcome outcome;
    SysError error;
};

AsideResult delete_by_aside(DeliveryState& state, const char* name, const FileIdentity& identity,
                            JournalWriter* journal, int index, EntryName& aside)
{
    RenameResult moved{RenameOutcome::Exists, kNoError};
    for (int attempt = 0; attempt < 1000 && moved.outcome == RenameOutcome::Exists; ++attempt) {
        aside = staging_folder_name(process_number(), ++state.stagingCounter);
        if (journal != nullptr) {
            JournalRecord record{};
            record.type = RecordType::Removing;
            record.index = index;
            record.name = aside;
            journal_append(*journal, record);
            SysError error = journal_flush(*journal);
            if (error.failed()) {
                return {AsideOutcome::NotMoved, error};
            }
        }
        moved = rename_at(held(SourceFolder), name, held(SourceFolder), aside.text);
    }
    if (moved.outcome != RenameOutcome::Renamed) {
        // Gone: someone took it away after it was copied, which is what was to happen.
        bool gone = moved.error.number == ENOENT && query_entry_at(held(SourceFolder), name).kind == EntryKind::None;
        return {gone ? AsideOutcome::Gone : AsideOutcome::NotMoved, moved.error};
    }
    FileIdentity renamed;
    if (identity_at(held(SourceFolder), aside.text, renamed).failed() || !same_object(renamed, identity)) {
        (void)rename_at(held(SourceFolder), aside.text, held(SourceFolder), name);  // the new file keeps its name; one that cannot stays under a name of the tool's form
        return {AsideOutcome::NotTheFile, kNoError};
    }
    SysError error = delete_at(held(SourceFolder), aside.text);
    if (error.failed()) {
        (void)rename_at(held(SourceFolder), aside.text, held(SourceFolder), name);  // back under its own name for the next run
        return {AsideOutcome::NotDeleted, error};
    }
    return {AsideOutcome::Deleted, kNoError};
}

// --- The copy route ---

// The archive copy takes its archive name, then the source goes.
Failure move_by_copy(DeliveryState& state, int index)
{
    BatchFile& file = state.batch[index];
    TakenName taken = take_free_name(state.staging[SourceArchiveFolder].held, file.archiveCopy.text,
                                     file.archiveCopyIdentity, held(SourceArchiveFolder), NameForm::Archive,
                                     file.source.text, file.source.length, file.archiveNumber, TakeCheck::Before);
    if (taken.outcome == TakeOutcome::AllTaken) {
        return failure_line(ResultCode::NameError, NoUniqueName, archive_path(file.source));
    }
    if (taken.outcome == TakeOutcome::Unknown) {
        return failure_of(ResultCode::IoError, taken.error, FileReadFailed,
                          shown_staged(state, SourceArchiveFolder, file.archiveCopy.text));
    }
    if (taken.outcome == TakeOutcome::Gone || taken.outcome == TakeOutcome::NotTheFile) {
        // Not the copy made: nothing of it is given the archive name.
        return failure_if(ResultCode::IoError, taken.error, SourceChanged,
                          shown_staged(state, SourceArchiveFolder, file.archiveCopy.text));
    }
    if (taken.outcome != TakeOutcome::Taken) {
        return failure_of(ResultCode::OpenError, taken.error, FileOpenFailed,
                          archive_path(taken.name.length > 0 ? taken.name : file.archive));
    }
    archive_name_taken(state, index, taken);
    file.archiveCopy.length = 0;  // named now: a rollback deletes it under its archive name
    EntryName aside;
    AsideResult deleted = delete_by_aside(state, file.source.text, file.identity, &state.journal, index, aside);
    switch (deleted.outcome) {
    case AsideOutcome::Deleted:
    case AsideOutcome::Gone: return kNoFailure;
    case AsideOutcome::NotTheFile: report_changed(state, index); return failure_line(ResultCode::IoError, -1);
    case AsideOutcome::NotMoved:
    case AsideOutcome::NotDeleted: break;
    }
    // An immutable source, or one its folder does not let go: it stays, and so does nothing of it.
    return failure_of(ResultCode::IoError, deleted.error, FileDeleteFailed, shown_path(SourceFolder, file.source.text));
}

// --- The rename route ---

// The rename route: the source itself becomes the archive copy, renamed into the archive
// folder on its own volume, never replacing an entry, and checked to be the file split. A
// rename the system refuses for any reason but a taken name takes the copy route instead:
// the rename is a shortcut, never a failure of its own.
Failure move_by_rename(DeliveryState& state, int index)
{
    BatchFile& file = state.batch[index];
    TakenName taken = take_free_name(held(SourceFolder), file.source.text, file.identity, held(SourceArchiveFolder),
                                     NameForm::Archive, file.source.text, file.source.length, file.archiveNumber,
                                     TakeCheck::After);  // the source was checked just before
    switch (taken.outcome) {
    case TakeOutcome::Taken: archive_name_taken(state, index, taken); return kNoFailure;
    case TakeOutcome::AllTaken: return failure_line(ResultCode::NameError, NoUniqueName, archive_path(file.source));
    case TakeOutcome::NotTheFile:
    case TakeOutcome::Unknown: report_changed(state, index); return failure_line(ResultCode::IoError, -1);
    case TakeOutcome::Stuck:
        // A file put under the source's name in the moment before the rename went into the
        // archive and cannot go back: nothing of the split file is lost, and a person is told
        // where the other lies.
        return led_by(failure_line(ResultCode::IoError, -1), UnsplitArchived, archive_path(taken.name));
    case TakeOutcome::Gone:  // taken away after the commit: its bytes, still open, are copied
    case TakeOutcome::Failed: break;
    }
    // The copy route from here: the bytes are copied now, put on stable storage with the
    // journal's note of it, and the copy takes the archive name.
    unpark_stream(file.parked, state.source);
    file.route = ArchiveRouteId::Copy;
    Failure failure = copy_into_staging(state, index, state.source);
    park_stream(state.source, file.parked);
    if (failure.failed()) {
        return failure;
    }
    JournalRecord route{};
    route.type = RecordType::Route;
    route.index = index;
    route.route = ArchiveRouteId::Copy;
    journal_append(state.journal, route);
    // The copy and the note are on stable storage before the copy takes the archive name.
    SysError error = journal_sync(state.journal);
    SyncResult synced = sync_volume(held(SourceArchiveFolder));
    if (!error.failed() && synced.outcome == SyncOutcome::Failed) {
        error = synced.error;
    }
    if (error.failed()) {
        return failure_of(ResultCode::IoError, error, FileWriteFailed, archive_path(file.archive));
    }
    return move_by_copy(state, index);
}

// --- The recovery of each route ---

// Whether the crashed run's archive copy stands staged as it made it.
bool copy_staged(Recovery& recovery, const RecoveredFile& file)
{
    FileIdentity found;
    return folder_is_held(recovery.staging[SourceArchiveFolder]) && file.hasCopy &&
           !identity_at(recovery.staging[SourceArchiveFolder], file.copy.text, found).failed() &&
           same_object(found, file.copyIdentity);
}

// Whether the file of identity stands in the archive under a name of the source's.
bool archived_as(const RecoveredFile& file, const FileIdentity& identity, EntryName* where)
{
    return stands_under(SourceArchiveFolder, NameForm::Archive, file.source.text, file.source.length, 0, identity,
                        where);
}

// Renames what the crashed run left into the archive under the source's first free name.
bool rename_into_archive(Recovery& recovery, RecoveredFile& file, const HeldFolder& from, const char* fromName,
                         const FileIdentity& identity)
{
    TakenName taken = take_free_name(from, fromName, identity, held(SourceArchiveFolder), NameForm::Archive,
                                     file.source.text, file.source.length, 0, TakeCheck::BeforeAndAfter);
    if (taken.outcome != TakeOutcome::Taken) {
        return false;
    }
    recovery_archived(recovery, file, taken.name);
    return true;
}

bool findable_by_rename(Recovery& recovery, const RecoveredFile& file)
{
    return source_as_journaled(recovery, file) || archived_as(file, file.identity, nullptr);
}

bool findable_by_copy(Recovery& recovery, const RecoveredFile& file)
{
    return copy_staged(recovery, file) || (file.hasCopy && archived_as(file, file.copyIdentity, nullptr));
}

// The source still in its folder is renamed into the archive; one already there is told.
void recover_by_rename(Recovery& recovery, RecoveredFile& file)
{
    if (source_as_journaled(recovery, file)) {
        if (!rename_into_archive(recovery, file, held(SourceFolder), file.source.text, file.identity)) {
            recovery_problem(recovery, file);
        }
        return;
    }
    EntryName where;
    if (archived_as(file, file.identity, &where)) {
        recovery_archived(recovery, file, where);  // archived before the interruption
    } else {
        recovery_problem(recovery, file);  // the source is gone and not in the archive: nothing is guessed
    }
}

// The copy takes its archive name, then the source goes.
void recover_by_copy(Recovery& recovery, RecoveredFile& file)
{
    bool sourceThere = source_as_journaled(recovery, file);
    if (copy_staged(recovery, file)) {
        if (!rename_into_archive(recovery, file, recovery.staging[SourceArchiveFolder], file.copy.text,
                                 file.copyIdentity)) {
            recovery_problem(recovery, file);
            return;
        }
    } else {
        EntryName where;
        if (!file.hasCopy || !archived_as(file, file.copyIdentity, &where)) {
            recovery_problem(recovery, file);
            return;
        }
        recovery_archived(recovery, file, where);  // named before the interruption
    }
    FileIdentity found;
    if (sourceThere) {
        EntryName aside;
        AsideResult deleted = delete_by_aside(*recovery.state, file.source.text, file.identity, nullptr, 0, aside);
        if (deleted.outcome != AsideOutcome::Deleted && deleted.outcome != AsideOutcome::Gone) {
            recovery_problem(recovery, file);
        }
    } else if (file.hasRemoving && !identity_at(held(SourceFolder), file.removing.text, found).failed() &&
               same_object(found, file.identity)) {
        (void)delete_at(held(SourceFolder), file.removing.text);  // the source under the tool's name, copied: it goes
    }
}

}  // namespace

const ArchiveRoute kArchiveRoutes[kArchiveRouteCount] = {
    {ArchiveRouteId::Rename, nullptr, move_by_rename, findable_by_rename, recover_by_rename},
    {ArchiveRouteId::Copy, copy_into_staging, move_by_copy, findable_by_copy, recover_by_copy},
};

// Each row stands at its route's value, which the journal holds.
static_assert(static_cast<int>(ArchiveRouteId::Rename) == 0 && static_cast<int>(ArchiveRouteId::Copy) == 1 &&
                  kArchiveRouteCount == 2,
              "a row for every route, at its value");

Failure plan_archive_name(DeliveryState& state, int index)
{
    BatchFile& file = state.batch[index];
    long start =
        checked_start(kArchiveSlot, NameForm::Archive, held(SourceArchiveFolder), file.source.text, file.source.length);
    FreeName free = first_free_name(NameForm::Archive, file.source.text, file.source.length, start,
                                    [&](const EntryName& candidate, long) {
                                        if (is_reserved_name(candidate.text)) {
                                            return PlaceResult{PlaceOutcome::Taken, kNoError};  // the tool's own form
                                        }
                                        for (int earlier = 0; earlier < index; ++earlier) {
                                            if (same_entry_name(candidate.text, state.batch[earlier].archive.text)) {
                                                // planned for an earlier file of the batch: on a system that
                                                // folds letter case, A.xml and a.xml
                                                return PlaceResult{PlaceOutcome::Taken, kNoError};
                                            }
                                        }
                                        QueryResult query = query_entry_at(held(SourceArchiveFolder), candidate.text);
                                        if (query.kind == EntryKind::Failed) {
                                            return PlaceResult{PlaceOutcome::Failed, query.error};
                                        }
                                        return PlaceResult{query.kind == EntryKind::None ? PlaceOutcome::Placed
                                                                                         : PlaceOutcome::Taken,
                                                           kNoError};
                                    });
    if (free.outcome == FreeOutcome::AllTaken) {
        return failure_line(ResultCode::NameError, NoUniqueName, archive_path(file.source));
    }
    if (free.outcome == FreeOutcome::Failed) {
        ShownPath path = archive_path(free.name.length > 0 ? free.name : file.source);
        return led_by(failure_of(ResultCode::OpenError, free.error, FileOpenFailed, path), Archiving, path,
                      Indent::FlushLeft);
    }
    file.archive = free.name;
    file.archiveNumber = free.number;
    remember_taken_below(kArchiveSlot, file.source.text, file.source.length, free.number + 1);
    line_of(state, index, messageText[Archiving], archive_path(free.name).text, Indent::FlushLeft,
            DetailPlace::SameLine);
    return kNoFailure;
}

void report_changed(DeliveryState& state, int index)
{
    line_of(state, index, messageText[SourceChanged], nullptr, Indent::Indented, DetailPlace::SameLine);
    path_line_of(state, index, shown_path(SourceFolder, state.batch[index].source.text), Indent::Indented);
}
