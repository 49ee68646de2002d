// The material files of the source folder: each matching file is split, copied byte for
// byte into the source archive folder under a free name and deleted; a file without
// messages is reported and left where it is.
#include "split/source_files.h"

#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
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

// Copies size bytes of the source from its start into the open archive file, then closes
// the archive file. The bytes go file to file, not through the program.
ResultCode copy_to_archive(std::int64_t size, const char* archivePath)
{
    ResultCode code = ResultCode::Ok;
    if (!stream_seek(sourceStream, 0)) {
        report_last_error(Indent::Indented);
        code = ResultCode::IoError;
    }
    CopyOutcome outcome = (code == ResultCode::Ok) ? stream_copy(sourceStream, archiveStream, size) : CopyOutcome::Copied;
    if (outcome == CopyOutcome::ReadShort) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        code = ResultCode::IoError;
    } else if (outcome == CopyOutcome::WriteFailed) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileWriteFailed]);
        report_indented(archivePath);
        code = ResultCode::IoError;
    }
    if (!stream_close(archiveStream)) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileCloseFailed]);
        report_indented(archivePath);
        code = ResultCode::IoError;
    }
    return code;
}

// Whether path still names the open source file. What cannot be told counts as another file:
// the source then stays, and a later run delivers it again.
bool path_names_source(const char* path)
{
    FileIdentity opened;
    FileIdentity named;
    return stream_identity(sourceStream, opened) && query_identity(path, named) && same_identity(opened, named);
}

// Archives the split source under a free name and deletes it. The source is open.
ResultCode archive_source(std::int64_t openedSize)
{
    const char* sourcePath = folder_room(SourceFolder);
    char* archivePath = folder_room(SourceArchiveFolder);
    char original[kFolderTextRoom];
    std::memcpy(original, archivePath, std::strlen(archivePath) + 1);
    long number = find_free_archive_name(archivePath, original, 0);
    // Created, never overwritten: a name taken since it was found free counts as taken.
    CreateOutcome outcome = CreateOutcome::Exists;
    while (number >= 0) {
        outcome = create_binary_new(archiveStream, archivePath);
        if (outcome != CreateOutcome::Exists) {
            break;
        }
        number = find_free_archive_name(archivePath, original, number + 1);
    }
    if (number < 0) {
        report_indented(messageText[NoUniqueName]);
        report_indented(original);
        return ResultCode::NameError;
    }
    char errorText[256];
    std::snprintf(errorText, sizeof(errorText), "%s", last_error_text());
    report_message(messageText[Archiving], archivePath, Indent::FlushLeft, DetailPlace::SameLine);
    if (outcome == CreateOutcome::Failed) {
        report_indented(errorText);
        report_indented(messageText[FileOpenFailed]);
        report_indented(archivePath);
        return ResultCode::OpenError;
    }
    ResultCode code = copy_to_archive(openedSize, archivePath);
    if (code != ResultCode::Ok) {
        return code;  // the source stays, and so does the archive file as far as it was written
    }
    // A file that grew or shrank since it was opened, or that a writer opened meanwhile, is
    // still being written: deleting it would lose what the archive copy does not hold. A
    // path that names another file now names a new delivery, not the one archived.
    std::int64_t sizeNow = -1;
    if (!stream_size(sourceStream, sizeNow)) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        return ResultCode::IoError;
    }
    if (sizeNow != openedSize || (sourceLeaseHeld && read_lease_broken(sourceStream)) || !path_names_source(sourcePath)) {
        report_indented(messageText[SourceChanged]);
        report_indented(sourcePath);
        return ResultCode::IoError;
    }
    // The source stays open, and its lease held, until it is gone.
    if (!delete_file(sourcePath)) {
        // A source left behind would be split and booked again by the next run.
        report_last_error(Indent::Indented);
        report_indented(messageText[FileDeleteFailed]);
        report_indented(sourcePath);
        return ResultCode::IoError;
    }
    if (sourceFolderTakesMessages) {
        forget_taken_names();  // the source's own name may now be the first free one
    }
    return ResultCode::Ok;
}

// One matching entry that is not a directory: split, then archive or keep.
ResultCode process_source_file(const char* name)
{
    std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(prefix_of(SourceFolder)) + nameLength > kSourcePathMax) {
        report_message(messageText[ParameterInvalid], folderKeys[SourceFolder], Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::ParameterError;
    }
    if (static_cast<std::size_t>(prefix_of(SourceArchiveFolder)) + nameLength > kArchivePathMax) {
        report_message(messageText[ParameterInvalid], folderKeys[SourceArchiveFolder], Indent::FlushLeft, DetailPlace::SameLine);
        return ResultCode::ParameterError;
    }
    form_path(SourceFolder, name);
    const char* sourcePath = folder_room(SourceFolder);
    report_message(messageText[Processing], sourcePath, Indent::FlushLeft, DetailPlace::SameLine);
    if (!open_source_read(sourceStream, sourcePath)) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileOpenFailed]);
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
    // The size of the file as opened, not the listing's: the listing is a snapshot, and a
    // file can grow after it.
    std::int64_t openedSize = 0;
    if (!stream_size(sourceStream, openedSize)) {
        report_last_error(Indent::Indented);
        report_indented(messageText[FileReadFailed]);
        (void)stream_close(sourceStream);  // only read
        return ResultCode::IoError;
    }
    std::int32_t messageCount = 0;
    ResultCode code = split_source_file(sourceStream, openedSize, messageCount);
    if (code == ResultCode::Ok && messageCount == 0) {
        report_message(messageText[NoMessagesFirstLine], messageText[NoMessagesSecondLine], Indent::Indented, DetailPlace::OwnLine);
    } else if (code == ResultCode::Ok) {
        form_path(SourceArchiveFolder, name);
        code = archive_source(openedSize);
    }
    if (stream_is_open(sourceStream)) {
        (void)stream_close(sourceStream);  // only read; closing gives up the lease
    }
    sourceLeaseHeld = false;
    if (code == ResultCode::Ok) {
        report_message(" ", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
    return code;
}

}  // namespace

ResultCode process_source_pattern(const char* pattern)
{
    sourceFolderTakesMessages = source_folder_takes_messages();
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
            code = process_source_file(entry.name);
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
