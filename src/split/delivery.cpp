// The files of one material file, written under temporary names and then named all at
// once, or deleted all at once. A temporary name is "~fvs-", the process number, "-", a
// counter and ".tmp": short whatever the final name's length, never ending in ".xml", so
// that no program that collects messages takes it for one, and of a form that a later run
// recognises as a leftover of a crashed one.
#include "split/delivery.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messages/message_text.h"
#include "messages/report.h"
#include "split/output_names.h"

namespace {

constexpr const char* kTemporaryPrefix = "~fvs-";
constexpr const char* kTemporarySuffix = ".tmp";
// "~fvs-", two numbers of up to 20 digits, "-", ".tmp" and the NUL.
constexpr int kTemporaryNameRoom = 5 + 20 + 1 + 20 + 4 + 1;
constexpr int kPathRoom = kFolderTextMax + kTemporaryNameRoom + 1;
static_assert(kFolderTextRoom >= 0 && kPathRoom > kFolderTextRoom, "a temporary path fits its own buffer");

// How many files one material file may give, and the room for their final names. Pages of
// these that no material file reaches cost no memory.
constexpr std::size_t kDeliveredMax = std::size_t{1} << 20;
constexpr std::size_t kDeliveredNameBytes = std::size_t{64} << 20;

enum class FileState : unsigned char { Temporary, Named };

struct DeliveredFile {
    std::uint64_t temporaryNumber;
    long number;               // the final name's number: 0 for the plain name
    std::uint32_t nameOffset;  // the final name after the folder text, in deliveredNames
    std::uint32_t nameLength;
    std::uint32_t baseLength;  // a message file: the name part before its suffix
    FolderId folder;
    bool isArchive;
    FileState state;
};

DeliveredFile delivered[kDeliveredMax];
char deliveredNames[kDeliveredNameBytes];
std::size_t deliveredCount = 0;
std::size_t deliveredNamesUsed = 0;
std::uint64_t temporaryCounter = 0;
char archiveOriginal[kFolderTextRoom];

char* folder_room(FolderId folder) { return runSettings.folderText[static_cast<std::size_t>(folder)].data(); }
int prefix_of(FolderId folder) { return runSettings.prefixLength[static_cast<std::size_t>(folder)]; }

// The folder's own text, its separator included, as a path of its own.
void form_folder_path(FolderId folder, char (&path)[kPathRoom])
{
    auto length = static_cast<std::size_t>(prefix_of(folder));
    std::memcpy(path, folder_room(folder), length);
    path[length] = '\0';
}

void form_temporary_path(const DeliveredFile& file, char (&path)[kPathRoom])
{
    form_folder_path(file.folder, path);
    auto length = static_cast<std::size_t>(prefix_of(file.folder));
    // The room holds the longest numbers: the name always fits.
    (void)std::snprintf(path + length, kPathRoom - length, "%s%lu-%llu%s", kTemporaryPrefix, process_number(),
                        static_cast<unsigned long long>(file.temporaryNumber), kTemporarySuffix);
}

// Writes the file's final path into its folder's room.
const char* form_final_path(const DeliveredFile& file)
{
    char* room = folder_room(file.folder);
    auto prefix = static_cast<std::size_t>(prefix_of(file.folder));
    std::memcpy(room + prefix, deliveredNames + file.nameOffset, file.nameLength);
    room[prefix + file.nameLength] = '\0';
    return room;
}

// Keeps the final name that stands in the folder's room after its text; false when the
// room for names is full.
bool keep_final_name(DeliveredFile& file)
{
    const char* name = folder_room(file.folder) + prefix_of(file.folder);
    std::size_t length = std::strlen(name);
    if (deliveredNamesUsed + length > kDeliveredNameBytes) {
        return false;
    }
    std::memcpy(deliveredNames + deliveredNamesUsed, name, length);
    file.nameOffset = static_cast<std::uint32_t>(deliveredNamesUsed);
    file.nameLength = static_cast<std::uint32_t>(length);
    deliveredNamesUsed += length;
    return true;
}

// Creates a new temporary file in folder, for the final name that stands in its room now.
CreateOutcome create_temporary(DeliveredFile file, FileStream& stream)
{
    char* room = folder_room(file.folder);
    const char* finalName = room + prefix_of(file.folder);
    if (deliveredCount == kDeliveredMax || deliveredNamesUsed + std::strlen(finalName) > kDeliveredNameBytes) {
        return CreateOutcome::Exists;  // told by the caller as a name that could not be found
    }
    // A name left by an earlier run of the same process number is taken: the next one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        file.temporaryNumber = ++temporaryCounter;
        char path[kPathRoom];
        form_temporary_path(file, path);
        CreateOutcome outcome = create_binary_new(stream, path);
        if (outcome == CreateOutcome::Exists) {
            continue;
        }
        if (outcome == CreateOutcome::Created) {
            file.state = FileState::Temporary;
            (void)keep_final_name(file);  // room was checked above
            delivered[deliveredCount++] = file;
        }
        return outcome;
    }
    return CreateOutcome::Failed;
}

bool is_digits(const char* text, std::size_t length)
{
    if (length == 0) {
        return false;
    }
    for (std::size_t index = 0; index < length; ++index) {
        if (text[index] < '0' || text[index] > '9') {
            return false;
        }
    }
    return true;
}

// "~fvs-", digits, "-", digits, ".tmp", exactly.
bool is_own_temporary_name(const char* name)
{
    std::size_t length = std::strlen(name);
    std::size_t prefixLength = std::strlen(kTemporaryPrefix);
    std::size_t suffixLength = std::strlen(kTemporarySuffix);
    if (length <= prefixLength + suffixLength || std::strncmp(name, kTemporaryPrefix, prefixLength) != 0 ||
        std::strcmp(name + length - suffixLength, kTemporarySuffix) != 0) {
        return false;
    }
    const char* numbers = name + prefixLength;
    std::size_t numbersLength = length - prefixLength - suffixLength;
    const void* dash = std::memchr(numbers, '-', numbersLength);
    if (dash == nullptr) {
        return false;
    }
    auto firstLength = static_cast<std::size_t>(static_cast<const char*>(dash) - numbers);
    return is_digits(numbers, firstLength) &&
           is_digits(numbers + firstLength + 1, numbersLength - firstLength - 1);
}

void report_write_failed(const char* path)
{
    report_last_error(Indent::Indented);
    report_indented(messageText[FileWriteFailed]);
    if (path != nullptr) {
        report_indented(path);
    }
}

// The folders that hold listed files, each once.
int listed_folders(FolderId (&folders)[FolderCount])
{
    bool seen[FolderCount] = {};
    int count = 0;
    for (std::size_t index = 0; index < deliveredCount; ++index) {
        FolderId folder = delivered[index].folder;
        if (!seen[folder]) {
            seen[folder] = true;
            folders[count++] = folder;
        }
    }
    return count;
}

// The final name of a file whose planned name was taken by someone else since it was
// planned: the next free one, told like the first.
ResultCode plan_next_name(DeliveredFile& file)
{
    char* room = folder_room(file.folder);
    int prefix = prefix_of(file.folder);
    if (file.isArchive) {
        file.number = find_free_archive_name(room, archiveOriginal, file.number + 1);
        if (file.number < 0) {
            report_indented(messageText[NoUniqueName]);
            report_indented(archiveOriginal);
            return ResultCode::NameError;
        }
        report_message(messageText[Archiving], room, Indent::FlushLeft, DetailPlace::SameLine);
    } else {
        int length = prefix + static_cast<int>(file.baseLength);
        file.number = find_first_free_xml_name(room, length);
        if (file.number < 0) {
            room[length] = '\0';
            report_indented(messageText[NoUniqueName]);
            report_indented(room);
            return ResultCode::NameError;
        }
        remember_planned_name(room, length, file.number);
        report_message(messageText[Writing], room, Indent::Indented, DetailPlace::SameLine);
    }
    if (!keep_final_name(file)) {
        report_indented(messageText[NoUniqueName]);
        report_indented(room);
        return ResultCode::NameError;
    }
    return ResultCode::Ok;
}

ResultCode give_final_name(DeliveredFile& file)
{
    char temporaryPath[kPathRoom];
    form_temporary_path(file, temporaryPath);
    for (;;) {
        const char* finalPath = form_final_path(file);
        RenameOutcome outcome = rename_new(temporaryPath, finalPath);
        if (outcome == RenameOutcome::Renamed) {
            file.state = FileState::Named;
            return ResultCode::Ok;
        }
        if (outcome == RenameOutcome::Failed) {
            // The final name cannot be had (too long for the file system, say): a file of
            // that name cannot be created.
            report_last_error(Indent::Indented);
            report_indented(messageText[FileOpenFailed]);
            report_indented(finalPath);
            return ResultCode::OpenError;
        }
        ResultCode code = plan_next_name(file);
        if (code != ResultCode::Ok) {
            return code;
        }
    }
}

}  // namespace

void delivery_begin()
{
    deliveredCount = 0;
    deliveredNamesUsed = 0;
}

int delivery_count() { return static_cast<int>(deliveredCount); }

CreateOutcome delivery_create_message(FolderId folder, int nameLength, long number, FileStream& stream)
{
    DeliveredFile file{};
    file.folder = folder;
    file.number = number;
    file.baseLength = static_cast<std::uint32_t>(nameLength - prefix_of(folder));
    file.isArchive = false;
    return create_temporary(file, stream);
}

CreateOutcome delivery_create_archive(const char* original, long number, FileStream& stream)
{
    std::size_t length = std::strlen(original);
    if (length >= sizeof(archiveOriginal)) {
        return CreateOutcome::Exists;
    }
    std::memcpy(archiveOriginal, original, length + 1);
    DeliveredFile file{};
    file.folder = SourceArchiveFolder;
    file.number = number;
    file.isArchive = true;
    return create_temporary(file, stream);
}

ResultCode delivery_commit()
{
    // The bytes first, then the names: a name on disk always names whole bytes.
    FolderId folders[FolderCount];
    int folderCount = listed_folders(folders);
    char folderPath[kPathRoom];
    for (int index = 0; index < folderCount; ++index) {
        form_folder_path(folders[index], folderPath);
        if (!sync_volume(folderPath)) {
            report_write_failed(nullptr);
            return ResultCode::IoError;
        }
    }
    for (std::size_t index = 0; index < deliveredCount; ++index) {
        if (delivered[index].state == FileState::Named) {
            continue;  // named by an earlier commit of the same material file
        }
        ResultCode code = give_final_name(delivered[index]);
        if (code != ResultCode::Ok) {
            return code;
        }
    }
    for (int index = 0; index < folderCount; ++index) {
        form_folder_path(folders[index], folderPath);
        if (!sync_folder(folderPath)) {
            report_write_failed(nullptr);
            return ResultCode::IoError;
        }
    }
    return ResultCode::Ok;
}

void delivery_roll_back()
{
    if (deliveredCount == 0) {
        return;
    }
    bool allDeleted = true;
    for (std::size_t index = 0; index < deliveredCount; ++index) {
        const DeliveredFile& file = delivered[index];
        char temporaryPath[kPathRoom];
        const char* path = temporaryPath;
        if (file.state == FileState::Named) {
            path = form_final_path(file);
        } else {
            form_temporary_path(file, temporaryPath);
        }
        if (!delete_file(path)) {
            report_last_error(Indent::Indented);
            report_indented(messageText[FileDeleteFailed]);
            report_indented(path);
            allDeleted = false;
        }
    }
    if (allDeleted) {
        report_indented(messageText[DeliveredFilesRemoved]);
    }
    delivery_begin();
    forget_taken_names();  // the names of the deleted files are free again
}

void delivery_clean_leftovers(FolderId folder)
{
    char searchPath[kPathRoom];
    form_folder_path(folder, searchPath);
    auto prefix = static_cast<std::size_t>(prefix_of(folder));
    (void)std::snprintf(searchPath + prefix, kPathRoom - prefix, "%s*%s", kTemporaryPrefix, kTemporarySuffix);
    DirectoryEntry entry{};
    if (search_first(searchPath, entry) != SearchOutcome::Entry) {
        return;  // nothing left, or a folder that cannot be read: the writing will tell
    }
    do {
        if (entry.isDirectory || !is_own_temporary_name(entry.name)) {
            continue;
        }
        char path[kPathRoom];
        form_folder_path(folder, path);
        std::size_t nameLength = std::strlen(entry.name);
        if (prefix + nameLength < sizeof(path)) {
            std::memcpy(path + prefix, entry.name, nameLength + 1);
            (void)delete_file(path);  // a leftover that stays is no message; the next run tries again
        }
    } while (search_next(entry));
    search_end();
}
