// The material files of the source folder: each matching file is split, copied byte for
// byte into the source archive folder under a free name and deleted; a file without
// messages is reported and left where it is.
#include "split/source_files.h"

#include <cstdio>
#include <cstring>

#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "run/run_settings.h"
#include "split/message_splitter.h"

namespace {

constexpr int kSourcePathMax = 259;   // SourceFolder text and a pattern or file name together
constexpr int kArchivePathMax = 252;  // before "_" and up to six digits

FileStream sourceStream;
FileStream archiveStream;

char* folder_room(FolderId folder) { return runSettings.folderText[static_cast<std::size_t>(folder)].data(); }
int prefix_of(FolderId folder) { return runSettings.prefixLength[static_cast<std::size_t>(folder)]; }

// Forms folder text + name in the folder's own room.
void form_path(FolderId folder, const char* name)
{
    char* room = folder_room(folder);
    std::size_t length = std::strlen(name);
    std::memcpy(room + prefix_of(folder), name, length + 1);
}

// A drive letter's ":" ends the file name part too.
bool is_path_separator(char character) { return is_folder_separator(character) || character == ':'; }

// Where the number goes: before the last "." of the file name, else at the end.
std::size_t insertion_point(const char* path, std::size_t length)
{
    for (std::size_t index = length; index > 0; --index) {
        char character = path[index - 1];
        if (character == '.') {
            return index - 1;
        }
        if (is_path_separator(character)) {
            break;
        }
    }
    return length;
}

// Builds candidate number into candidate from original; false when it would not fit.
bool archive_candidate(const char* original, std::size_t length, long number, bool underscore,
                       char* candidate, std::size_t room)
{
    std::size_t insertAt = underscore ? insertion_point(original, length) : length;
    char digits[16];
    int digitCount = std::snprintf(digits, sizeof(digits), underscore ? "_%ld" : "%ld", number);
    if (digitCount < 0 || length + static_cast<std::size_t>(digitCount) + 1 > room) {
        return false;
    }
    std::memcpy(candidate, original, insertAt);
    std::memcpy(candidate + insertAt, digits, static_cast<std::size_t>(digitCount));
    std::memcpy(candidate + insertAt + static_cast<std::size_t>(digitCount), original + insertAt,
                length - insertAt + 1);
    return true;
}

// The first free archive name from number first on (0 is the plain name); -1 when none.
long find_free_archive_name(char* path, const char* original, long first)
{
    std::size_t length = std::strlen(original);
    bool plainName = length > 0 && !is_folder_separator(original[length - 1]);
    long number = first;
    if (number == 0) {
        if (plainName && query_entry(original) == EntryKind::None) {
            std::memcpy(path, original, length + 1);
            return 0;
        }
        number = 1;
    }
    char candidate[kFolderTextRoom];
    for (; number <= kNameNumberMax; ++number) {
        if (archive_candidate(original, length, number, plainName, candidate, sizeof(candidate)) &&
            query_entry(candidate) == EntryKind::None) {
            std::memcpy(path, candidate, std::strlen(candidate) + 1);
            return number;
        }
    }
    return -1;
}

void report_indented(const char* text) { report_message(text, nullptr, 1, 0); }

// Copies size bytes of the source from its start into the open archive file, then closes
// the archive file. The bytes go file to file, not through the program.
ResultCode copy_to_archive(std::int64_t size, const char* archivePath)
{
    ResultCode code = ResultCode::Ok;
    if (!stream_seek(sourceStream, 0)) {
        report_indented(last_error_text());
        code = ResultCode::IoError;
    }
    CopyOutcome outcome = (code == ResultCode::Ok) ? stream_copy(sourceStream, archiveStream, size) : CopyOutcome::Copied;
    if (outcome == CopyOutcome::ReadShort) {
        report_indented(last_error_text());
        report_indented(messageText[FileReadFailed]);
        code = ResultCode::IoError;
    } else if (outcome == CopyOutcome::WriteFailed) {
        report_indented(last_error_text());
        report_indented(messageText[FileWriteFailed]);
        report_indented(archivePath);
        code = ResultCode::IoError;
    }
    if (!stream_close(archiveStream)) {
        report_indented(last_error_text());
        report_indented(messageText[FileCloseFailed]);
        report_indented(archivePath);
        code = ResultCode::IoError;
    }
    return code;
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
    report_message(messageText[Archiving], archivePath, 0, 0);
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
    // A file that grew or shrank since it was opened is still being written: deleting it
    // would lose what the archive copy does not hold.
    std::int64_t sizeNow = -1;
    if (!stream_size(sourceStream, sizeNow)) {
        report_indented(last_error_text());
        report_indented(messageText[FileReadFailed]);
        return ResultCode::IoError;
    }
    if (sizeNow != openedSize) {
        report_indented(messageText[SourceChanged]);
        report_indented(sourcePath);
        return ResultCode::IoError;
    }
    (void)stream_close(sourceStream);  // only read
    if (!delete_file(sourcePath)) {
        // A source left behind would be split and booked again by the next run.
        report_indented(last_error_text());
        report_indented(messageText[FileDeleteFailed]);
        report_indented(sourcePath);
        return ResultCode::IoError;
    }
    return ResultCode::Ok;
}

// One matching entry that is not a directory: split, then archive or keep.
ResultCode process_source_file(const char* name)
{
    std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(prefix_of(SourceFolder)) + nameLength > kSourcePathMax) {
        report_message(messageText[ParameterInvalid], folderKeys[SourceFolder], 0, 0);
        return ResultCode::ParameterError;
    }
    if (static_cast<std::size_t>(prefix_of(SourceArchiveFolder)) + nameLength > kArchivePathMax) {
        report_message(messageText[ParameterInvalid], folderKeys[SourceArchiveFolder], 0, 0);
        return ResultCode::ParameterError;
    }
    form_path(SourceFolder, name);
    const char* sourcePath = folder_room(SourceFolder);
    report_message(messageText[Processing], sourcePath, 0, 0);
    if (!open_binary_read(sourceStream, sourcePath)) {
        report_indented(last_error_text());
        report_indented(messageText[FileOpenFailed]);
        return ResultCode::OpenError;
    }
    // The size of the file as opened, not the listing's: the listing is a snapshot, and a
    // file can grow after it.
    std::int64_t openedSize = 0;
    if (!stream_size(sourceStream, openedSize)) {
        report_indented(last_error_text());
        report_indented(messageText[FileReadFailed]);
        (void)stream_close(sourceStream);  // only read
        return ResultCode::IoError;
    }
    std::int32_t messageCount = 0;
    ResultCode code = split_source_file(sourceStream, openedSize, messageCount);
    if (code == ResultCode::Ok && messageCount == 0) {
        report_message(messageText[NoMessagesFirstLine], messageText[NoMessagesSecondLine], 1, 1);
    } else if (code == ResultCode::Ok) {
        form_path(SourceArchiveFolder, name);
        code = archive_source(openedSize);
    }
    if (stream_is_open(sourceStream)) {
        (void)stream_close(sourceStream);  // only read
    }
    if (code == ResultCode::Ok) {
        report_message(" ", nullptr, 0, 0);
    }
    return code;
}

}  // namespace

ResultCode process_source_pattern(const char* pattern)
{
    form_path(SourceFolder, pattern);
    DirectoryEntry entry{};
    SearchOutcome outcome = search_first(folder_room(SourceFolder), entry);
    if (outcome == SearchOutcome::NoEntry) {
        return ResultCode::Ok;
    }
    if (outcome == SearchOutcome::Failed) {
        report_indented(last_error_text());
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

ResultCode make_unique_archive_name(char* archivePath)
{
    char original[kFolderTextRoom];
    std::size_t length = std::strlen(archivePath);
    if (length >= sizeof(original)) {
        return ResultCode::NameError;
    }
    std::memcpy(original, archivePath, length + 1);
    return find_free_archive_name(archivePath, original, 0) < 0 ? ResultCode::NameError : ResultCode::Ok;
}
