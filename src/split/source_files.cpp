// The material files of the source folder: each matching file is split, copied byte for
// byte into the source archive folder under a free name and deleted; a file without
// messages is reported and left where it is. Its message files and archive copy get their
// final names only when all are written and on stable storage, and are deleted again when
// anything fails.
#include "split/source_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "split/delivery.h"
#include "split/message_splitter.h"
#include "split/output_names.h"

namespace {

FileStream sourceStream;
FileStream archiveStream;
FolderLock sourceFolderLock;

// Whether the open source carries a read lease: then no other process could have it open
// for writing without breaking the lease.
bool sourceLeaseHeld = false;

// Whether SourceFolder is also a folder that messages are named into, however the two are
// written: deleting a source there frees a name the naming may have counted as taken.
bool sourceFolderTakesMessages = false;

// Whether SourceArchiveFolder lies on the volume of SourceFolder: a source is then archived
// by giving the file itself its archive name, so that nothing is copied and nothing is
// deleted by name. Across volumes it is copied and deleted.
bool archiveByRename = false;

// The archive path the "Arkistoidaan " line told for the source being archived: when its
// rename is refused across volumes, the copy that follows does not tell it again.
char toldArchivePath[kFolderTextRoom];

char* folder_room(FolderId folder) { return runSettings.folderText[static_cast<std::size_t>(folder)].data(); }
int prefix_of(FolderId folder) { return runSettings.prefixLength[static_cast<std::size_t>(folder)]; }

// The identity of a folder, asked through its text and "." so that a path through a file fails.
bool folder_identity(FolderId folder, FileIdentity& identity)
{
    char path[kFolderTextRoom];
    auto length = static_cast<std::size_t>(prefix_of(folder));
    static_assert(kFolderTextMax + 2 <= kFolderTextRoom, "room for the folder text and \".\"");
    std::memcpy(path, folder_room(folder), length);
    path[length] = '.';
    path[length + 1] = '\0';
    return query_identity(path, identity);
}

// A folder whose identity cannot be told counts as the same: forgetting names costs only time.
bool source_folder_takes_messages()
{
    FileIdentity source;
    if (!folder_identity(SourceFolder, source)) {
        return true;
    }
    for (FolderId output : {FinvoiceFolder, FinvoiceackFolder, FinvoiceReceiverInfoFolder}) {
        FileIdentity other;
        if (!folder_identity(output, other) || same_identity(source, other)) {
            return true;
        }
    }
    return false;
}

// Forms folder text + name in the folder's own room.
void form_path(FolderId folder, const char* name)
{
    char* room = folder_room(folder);
    std::size_t length = std::strlen(name);
    std::memcpy(room + prefix_of(folder), name, length + 1);
}

// The lines of a source that is no longer the file that was split.
ResultCode report_source_changed()
{
    report_indented(messageText[SourceChanged]);
    report_indented(folder_room(SourceFolder));
    return ResultCode::IoError;
}

// The source has left its folder with all its files named: nothing of it is rolled back
// any more, and its own name may now be the first free one.
void mark_delivered()
{
    delivery_begin();
    if (sourceFolderTakesMessages) {
        forget_taken_names();
    }
}

// The lines of a failed write or flush of path.
ResultCode report_write_failure(const char* path)
{
    report_last_error(Indent::Indented);
    report_indented(messageText[FileWriteFailed]);
    report_indented(path);
    return ResultCode::IoError;
}

// The lines of an archive path without a free number: the path before numbering.
ResultCode report_no_archive_name(const char* original)
{
    report_indented(messageText[NoUniqueName]);
    report_indented(original);
    return ResultCode::NameError;
}

// Copies size bytes of the source from its start into the open archive file, puts them on
// stable storage and closes the archive file. The bytes go file to file, not through the
// program.
ResultCode copy_to_archive(std::int64_t size, const char* archivePath)
{
    ResultCode code = ResultCode::Ok;
    if (stream_seek(sourceStream, 0).failed()) {
        report_last_error(Indent::Indented);
        code = ResultCode::IoError;
    }
    CopyOutcome outcome = (code == ResultCode::Ok) ? stream_copy(sourceStream, archiveStream, size).outcome : CopyOutcome::Copied;
    if (outcome == CopyOutcome::Copied && code == ResultCode::Ok && stream_sync(archiveStream).failed()) {
        outcome = CopyOutcome::WriteFailed;
    }
    if (outcome == CopyOutcome::ReadShort) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        code = ResultCode::IoError;
    } else if (outcome == CopyOutcome::WriteFailed) {
        code = report_write_failure(archivePath);
    }
    if (stream_close(archiveStream).failed()) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileCloseFailed]);
        report_indented(archivePath);
        code = ResultCode::IoError;
    }
    return code;
}

// The identity of the source as it was opened, asked once at the open: what its path must
// still name when it is archived. Not known, every check counts the source as changed.
FileIdentity openedIdentity;
bool openedIdentityKnown = false;

// Whether path still names the open source file. What cannot be told counts as another file:
// the source then stays, and a later run delivers it again.
bool path_names_source(const char* path)
{
    FileIdentity named;
    return openedIdentityKnown && query_identity(path, named) && same_identity(openedIdentity, named);
}

// A file that grew or shrank since it was opened, or that a writer opened meanwhile, is
// still being written: deleting it would lose what the archive copy does not hold. A path
// that names another file now names a new delivery, not the one archived.
ResultCode check_source_unchanged(std::int64_t openedSize)
{
    const char* sourcePath = folder_room(SourceFolder);
    std::int64_t sizeNow = -1;
    if (stream_size(sourceStream, sizeNow).failed()) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        return ResultCode::IoError;
    }
    if (sizeNow != openedSize || (sourceLeaseHeld && read_lease_broken(sourceStream)) || !path_names_source(sourcePath)) {
        return report_source_changed();
    }
    return ResultCode::Ok;
}

// A folder's own text as a path of its own.
void form_folder_path(FolderId folder, char (&folderPath)[kFolderTextRoom])
{
    auto length = static_cast<std::size_t>(prefix_of(folder));
    std::memcpy(folderPath, folder_room(folder), length);
    folderPath[length] = '\0';
}

// A folder's entries on stable storage after a source left it: without it a power cut
// could bring the source back, and the next run would deliver it twice.
ResultCode sync_folder_entries(FolderId folder)
{
    char folderPath[kFolderTextRoom];
    form_folder_path(folder, folderPath);
    return sync_folder(folderPath) ? ResultCode::Ok : report_write_failure(folderPath);
}

// Gives the split source its archive name itself, after its message files have their final
// names; the source is open and stays so. otherVolume tells a rename that the system
// refuses across volumes: nothing is done then, and the source is copied instead. On a
// failure the caller rolls the material file's files back.
ResultCode archive_by_rename(std::int64_t openedSize, bool& otherVolume)
{
    otherVolume = false;
    const char* sourcePath = folder_room(SourceFolder);
    char* archivePath = folder_room(SourceArchiveFolder);
    char original[kFolderTextRoom];
    std::memcpy(original, archivePath, std::strlen(archivePath) + 1);
    long number = find_free_archive_name(archivePath, original, 0);
    if (number < 0) {
        return report_no_archive_name(original);
    }
    report_message(messageText[Archiving], archivePath, Indent::FlushLeft, DetailPlace::SameLine);
    std::memcpy(toldArchivePath, archivePath, std::strlen(archivePath) + 1);
    ResultCode code = check_source_unchanged(openedSize);
    if (code != ResultCode::Ok) {
        return code;
    }
    code = delivery_commit();
    if (code != ResultCode::Ok) {
        return code;
    }
    // The source's own bytes, which its sender may not have flushed, go to stable storage
    // before the file is the archive copy.
    char sourceFolderPath[kFolderTextRoom];
    form_folder_path(SourceFolder, sourceFolderPath);
    if (!sync_volume(sourceFolderPath)) {
        return report_write_failure(sourcePath);
    }
    code = check_source_unchanged(openedSize);
    if (code != ResultCode::Ok) {
        return code;
    }
    // Never replacing an entry: a name taken since it was found free gives the next number,
    // told on a line of its own.
    RenameOutcome outcome = rename_new(sourcePath, archivePath);
    while (outcome == RenameOutcome::Exists) {
        number = find_free_archive_name(archivePath, original, number + 1);
        if (number < 0) {
            return report_no_archive_name(original);
        }
        report_message(messageText[Archiving], archivePath, Indent::FlushLeft, DetailPlace::SameLine);
        std::memcpy(toldArchivePath, archivePath, std::strlen(archivePath) + 1);
        outcome = rename_new(sourcePath, archivePath);
    }
    if (outcome == RenameOutcome::Failed && last_error_number() == EXDEV) {
        std::memcpy(archivePath, original, std::strlen(original) + 1);
        otherVolume = true;  // the same folder on another volume, as a bind mount gives it
        return ResultCode::Ok;
    }
    if (outcome == RenameOutcome::Failed) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileOpenFailed]);
        report_indented(archivePath);
        return ResultCode::OpenError;
    }
    // A file renamed onto the source's name in the moment before would have been archived
    // unsplit: it goes back under its name, and the source counts as changed.
    if (!path_names_source(archivePath)) {
        (void)rename_new(archivePath, sourcePath);  // what cannot go back stays in the archive, whole
        return report_source_changed();
    }
    mark_delivered();
    code = sync_folder_entries(SourceArchiveFolder);
    return (code == ResultCode::Ok) ? sync_folder_entries(SourceFolder) : code;
}

// Copies the split source byte for byte under a free name in the archive folder, gives the
// material file's files their final names and deletes the source. The source is open. On a
// failure the caller rolls the material file's files back; once the source is deleted
// there is nothing to roll back.
ResultCode archive_by_copy(std::int64_t openedSize)
{
    const char* sourcePath = folder_room(SourceFolder);
    char* archivePath = folder_room(SourceArchiveFolder);
    char original[kFolderTextRoom];
    std::memcpy(original, archivePath, std::strlen(archivePath) + 1);
    long number = find_free_archive_name(archivePath, original, 0);
    CreateOutcome outcome = (number < 0) ? CreateOutcome::Exists : delivery_create_archive(original, number, archiveStream);
    if (outcome == CreateOutcome::Exists) {
        return report_no_archive_name(original);
    }
    char errorText[256];
    std::snprintf(errorText, sizeof(errorText), "%s", last_error_text());
    if (std::strcmp(toldArchivePath, archivePath) != 0) {
        report_message(messageText[Archiving], archivePath, Indent::FlushLeft, DetailPlace::SameLine);
    }
    if (outcome == CreateOutcome::Failed) {
        report_indented(errorText);
        report_indented(messageText[FileOpenFailed]);
        report_indented(archivePath);
        return ResultCode::OpenError;
    }
    ResultCode code = copy_to_archive(openedSize, archivePath);
    if (code != ResultCode::Ok) {
        return code;
    }
    code = check_source_unchanged(openedSize);
    if (code != ResultCode::Ok) {
        return code;
    }
    code = delivery_commit();
    if (code != ResultCode::Ok) {
        return code;
    }
    // Making the files last took a while: the path is asked again right before the delete.
    code = check_source_unchanged(openedSize);
    if (code != ResultCode::Ok) {
        return code;
    }
    // The source stays open, and its lease held, until it is gone.
    if (!delete_file(sourcePath)) {
        // A source left behind would be split and booked again by the next run.
        report_last_error(Indent::Indented);
        report_indented(messageText[FileDeleteFailed]);
        report_indented(sourcePath);
        return ResultCode::IoError;
    }
    mark_delivered();
    return sync_folder_entries(SourceFolder);
}

// Archives the split source: by rename on its own volume, else by copy and delete.
ResultCode archive_source(std::int64_t openedSize)
{
    toldArchivePath[0] = '\0';
    if (archiveByRename) {
        bool otherVolume = false;
        ResultCode code = archive_by_rename(openedSize, otherVolume);
        if (!otherVolume) {
            return code;
        }
    }
    return archive_by_copy(openedSize);
}

// One matching entry that is not a directory: split, then archive or keep. A failure
// after files were created for it deletes them again. goesOn tells a failure that is the
// material file's own (it cannot be opened, or it is invalid): the run goes on with the
// next file.
ResultCode process_source_file(const char* name, bool& goesOn)
{
    goesOn = false;
    std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(prefix_of(SourceFolder)) + nameLength > kSourcePathMax) {
        report_message(messageText[ParameterInvalid], folder_key(SourceFolder), Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::ParameterError;
    }
    if (static_cast<std::size_t>(prefix_of(SourceArchiveFolder)) + nameLength > kArchivePathMax) {
        report_message(messageText[ParameterInvalid], folder_key(SourceArchiveFolder), Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::ParameterError;
    }
    form_path(SourceFolder, name);
    const char* sourcePath = folder_room(SourceFolder);
    report_message(messageText[Processing], sourcePath, Indent::FlushLeft, DetailPlace::SameLine);
    if (!open_source_read(sourceStream, sourcePath)) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileOpenFailed]);
        goesOn = true;
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::OpenError;
    }
    // A file that another process has open for writing may not be whole yet: it is left for
    // a later run, which finds it again.
    LeaseOutcome lease = take_read_lease(sourceStream);
    if (lease == LeaseOutcome::BeingWritten) {
        (void)stream_close(sourceStream);  // only read
        report_indented(messageText[SourceBeingWritten]);
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::Ok;
    }
    sourceLeaseHeld = lease == LeaseOutcome::Held;
    openedIdentityKnown = !stream_identity(sourceStream, openedIdentity).failed();
    // The size of the file as opened, not the listing's: the listing is a snapshot, and a
    // file can grow after it.
    std::int64_t openedSize = 0;
    if (stream_size(sourceStream, openedSize).failed()) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        (void)stream_close(sourceStream);  // only read
        return ResultCode::IoError;
    }
    delivery_begin();
    std::int32_t messageCount = 0;
    ResultCode code = split_source_file(sourceStream, openedSize, messageCount);
    if (code == ResultCode::Ok && messageCount == 0) {
        report_message(messageText[NoMessagesFirstLine], messageText[NoMessagesSecondLine], Indent::Indented, DetailPlace::OwnLine);
    } else if (code == ResultCode::Ok) {
        form_path(SourceArchiveFolder, name);
        code = archive_source(openedSize);
    }
    if (code != ResultCode::Ok) {
        delivery_roll_back();
    }
    if (stream_is_open(sourceStream)) {
        (void)stream_close(sourceStream);  // only read; closing gives up the lease
    }
    sourceLeaseHeld = false;
    goesOn = code == ResultCode::SourceError;
    if (code == ResultCode::Ok || goesOn) {
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
    return code;
}

}  // namespace

ResultCode process_source_pattern(const char* pattern, ResultCode& firstFileFailure)
{
    // Temporary files that a crashed run left where this one writes go first.
    for (FolderId folder : {SourceArchiveFolder, FinvoiceFolder, FinvoiceackFolder, FinvoiceReceiverInfoFolder}) {
        delivery_clean_leftovers(folder);
    }
    sourceFolderTakesMessages = source_folder_takes_messages();
    FileIdentity sourceFolderIdentity;
    FileIdentity archiveFolderIdentity;
    archiveByRename = folder_identity(SourceFolder, sourceFolderIdentity) &&
                      folder_identity(SourceArchiveFolder, archiveFolderIdentity) &&
                      sourceFolderIdentity.volume == archiveFolderIdentity.volume;
    form_path(SourceFolder, pattern);
    DirectoryEntry entry{};
    SearchOutcome outcome = search_first(folder_room(SourceFolder), entry);
    if (outcome == SearchOutcome::NoEntry) {
        return ResultCode::Ok;
    }
    if (outcome == SearchOutcome::Failed) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        report_indented(folder_room(SourceFolder));
        return ResultCode::IoError;
    }
    ResultCode code = ResultCode::Ok;
    do {
        if (!entry.isDirectory) {
            bool goesOn = false;
            code = process_source_file(entry.name, goesOn);
            if (goesOn) {
                if (firstFileFailure == ResultCode::Ok) {
                    firstFileFailure = code;
                }
                code = ResultCode::Ok;
            }
        }
    } while (code == ResultCode::Ok && search_next(entry));
    search_end();
    return code;
}

void lock_source_folder()
{
    form_path(SourceFolder, "");
    if (lock_folder(sourceFolderLock, folder_room(SourceFolder)) != LockOutcome::Busy) {
        return;  // locked, or no lock to be had here: the run goes on as without one
    }
    report_message(messageText[SourceFolderBusy], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    // Locked when the other run ends; a lock the system then cannot give is not waited for.
    (void)wait_for_folder_lock(sourceFolderLock);
}

void unlock_source_folder() { unlock_folder(sourceFolderLock); }
