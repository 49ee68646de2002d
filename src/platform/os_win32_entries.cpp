// The entries of held folders on Windows: files opened, created, asked, deleted and renamed
// by their name in a held folder, each the entry itself and never what a link in its place
// points to, and the listing of a folder's names. Every open shares everything with other
// processes but where it means to keep them out (the lease of a material file,
// os_win32_files.cpp), so that another reader or a sender's own rename is not refused because
// the run looks at a file.
#include <cerrno>
#include <cstring>

#include "platform/os_win32.h"

namespace win32 {

bool is_link(const FILE_ATTRIBUTE_TAG_INFO& tag)
{
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool tag_of(HANDLE file, FILE_ATTRIBUTE_TAG_INFO& tag, int& error)
{
    if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof(tag)) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

// The 128-bit file number (FILE_ID_INFO), which the 64-bit index of BY_HANDLE_FILE_INFORMATION
// is not on ReFS ("the 64-bit identifier in this structure is not guaranteed to be unique on
// ReFS"). A file system without the 128-bit number gives zero there, and the 64-bit index is
// taken; one that gives zero for that too (some network servers) has no identity to compare.
bool identity_of_handle(HANDLE file, FileIdentity& identity, int& error)
{
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof(id)) != 0) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, id.FileId.Identifier, sizeof(low));
        std::memcpy(&high, id.FileId.Identifier + sizeof(low), sizeof(high));
        if (low != 0 || high != 0) {
            identity = FileIdentity{id.VolumeSerialNumber, high, low};
            return true;
        }
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information) == 0) {
        error = system_error();
        return false;
    }
    std::uint64_t index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    if (index == 0) {
        error = ENOTSUP;
        return false;
    }
    identity = FileIdentity{information.dwVolumeSerialNumber, 0, index};
    return true;
}

// Any entry of the name, a link that points nowhere included, is taken: CREATE_NEW opens
// nothing, and the link itself is what the flag names.
bool create_new(const WidePath& path, DWORD share, SECURITY_ATTRIBUTES* attributes, OsHandle& file, int& error)
{
    HANDLE created = ::CreateFileW(path.text(), GENERIC_WRITE, share, attributes, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    file = os_handle_of(created);
    return true;
}

}  // namespace win32

using namespace win32;

namespace {

// FileDispositionInfoEx (Windows 10 1709 and later): this MinGW header hides it behind a
// version test that no _WIN32_WINNT passes, so it is named by its value in the enumeration.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
static_assert(FileIdInfo == 18, "FileDispositionInfoEx follows FileIdExtdDirectoryRestartInfo (20)");

// Opens the entry at path itself, never what it points to (FILE_FLAG_OPEN_REPARSE_POINT): a
// symbolic link or junction gives ELOOP, a folder EISDIR. A file under another reparse point
// is opened once more without the flag, so that its filter gives its bytes, and taken only
// when that open reached the very same file.
HANDLE open_entry(const WidePath& path, DWORD access, DWORD disposition, int& error)
{
    HANDLE file = ::CreateFileW(path.text(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, disposition,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = system_error();
        return INVALID_HANDLE_VALUE;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!tag_of(file, tag, error)) {
        close_quietly(file);
        return INVALID_HANDLE_VALUE;
    }
    if (is_link(tag) || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = is_link(tag) ? ELOOP : EISDIR;
        close_quietly(file);
        return INVALID_HANDLE_VALUE;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return file;
    }
    HANDLE through = ::CreateFileW(path.text(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity entry{};
    FileIdentity reached{};
    bool same = through != INVALID_HANDLE_VALUE && identity_of_handle(file, entry, error) &&
                identity_of_handle(through, reached, error) && same_identity(entry, reached);
    if (through == INVALID_HANDLE_VALUE) {
        error = system_error();
    } else if (!same) {
        error = ELOOP;  // the name led elsewhere between the two opens
        close_quietly(through);
        through = INVALID_HANDLE_VALUE;
    }
    close_quietly(file);
    return through;
}

// A material file open for reading, the entry itself: a link in its place is refused.
bool open_reading(const WidePath& path, OsHandle& file, int& error)
{
    HANDLE opened = open_entry(path, GENERIC_READ, OPEN_EXISTING, error);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    file = os_handle_of(opened);
    return true;
}

// A symbolic link or junction in place of the file is not followed: whoever can write into a
// folder must not make the test file or the log empty a file elsewhere. A file written at its
// end is opened for appending alone, so that every write lands at the end, and for reading its
// attributes and owner, which the run asks before it writes there.
bool open_writing(const WidePath& path, WriteOpen how, OsHandle& file, int& error)
{
    DWORD access = (how == WriteOpen::Append) ? (FILE_APPEND_DATA | SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES)
                                              : GENERIC_WRITE;
    HANDLE opened = open_entry(path, access, OPEN_ALWAYS, error);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    file = os_handle_of(opened);
    return true;
}

// The entry itself: a link is not followed.
EntryKind query(const WidePath& path, int& error)
{
    DWORD attributes = ::GetFileAttributesW(path.text());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD systemError = ::GetLastError();
        error = error_number_of(systemError);
        bool missing = systemError == ERROR_FILE_NOT_FOUND || systemError == ERROR_PATH_NOT_FOUND;
        return missing ? EntryKind::None : EntryKind::Failed;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ? EntryKind::Directory : EntryKind::Other;
    }
    // A reparse point: a link is an entry of its own, anything else what its attributes say.
    HANDLE entry = ::CreateFileW(path.text(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool known = entry != INVALID_HANDLE_VALUE && tag_of(entry, tag, error);
    if (entry == INVALID_HANDLE_VALUE) {
        error = system_error();
    }
    close_quietly(entry);
    if (!known) {
        return EntryKind::Failed;
    }
    return (!is_link(tag) && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ? EntryKind::Directory
                                                                                   : EntryKind::Other;
}

// The identity of the entry itself, a link not followed.
bool identity_at_path(const WidePath& path, FileIdentity& identity, int& error)
{
    // Opened to ask alone; the backup flag lets a folder be opened.
    HANDLE file = ::CreateFileW(path.text(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    bool known = identity_of_handle(file, identity, error);
    close_quietly(file);
    return known;
}

// The forms of a deletion, each tried where the one before is not there (Windows 10 1809 has
// the first, 1709 the second; other file systems, FAT and many network ones, the classic form
// alone). The POSIX form (FILE_DISPOSITION_FLAG_POSIX_SEMANTICS of FILE_DISPOSITION_INFO_EX)
// takes the name away at once even while the file is still open, as the source is, so that
// the flush of the folder after it puts the deletion on disk; the classic form takes the name
// when the last handle closes. The first also deletes a file with the read-only attribute
// (FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE: "allows read-only files to be deleted"),
// which the others refuse with ERROR_ACCESS_DENIED (STATUS_CANNOT_DELETE: "the file is
// read-only, or there's an existing mapped view").
constexpr DWORD kClassicDeletion = 0;
constexpr DWORD kDeletionForms[] = {
    FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE,
    FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS,
    kClassicDeletion,
};

// The error of a deletion in one form; 0 when it was done.
DWORD mark_deleted(HANDLE entry, DWORD form)
{
    bool marked = false;
    if (form == kClassicDeletion) {
        FILE_DISPOSITION_INFO classic{TRUE};
        marked = ::SetFileInformationByHandle(entry, FileDispositionInfo, &classic, sizeof(classic)) != 0;
    } else {
        FILE_DISPOSITION_INFO_EX extended{form};
        marked = ::SetFileInformationByHandle(entry, kFileDispositionInfoEx, &extended, sizeof(extended)) != 0;
    }
    return marked ? 0 : ::GetLastError();
}

// What a file system answers for a form of deletion, or a flag of it, that it does not have.
bool form_missing(DWORD systemError)
{
    return systemError == ERROR_INVALID_PARAMETER || systemError == ERROR_NOT_SUPPORTED ||
           systemError == ERROR_INVALID_FUNCTION;
}

// Gives the open entry the attributes, its times left as they are (FILE_BASIC_INFO: a time of
// zero keeps the file's own): through the handle the deletion holds, or, where that handle may
// not change attributes (it was not opened with FILE_WRITE_ATTRIBUTES, ERROR_ACCESS_DENIED),
// through a second open of the very same entry that asks for that alone, so that no name is
// looked up again.
bool set_attributes(HANDLE entry, DWORD attributes)
{
    FILE_BASIC_INFO basic{};
    attributes &= kSettableAttributes;
    basic.FileAttributes = (attributes != 0) ? attributes : FILE_ATTRIBUTE_NORMAL;  // zero would change nothing
    if (::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic)) != 0) {
        return true;
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED) {
        return false;
    }
    HANDLE writer = ::ReOpenFile(entry, FILE_WRITE_ATTRIBUTES, kShareAll,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (writer == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool set = ::SetFileInformationByHandle(writer, FileBasicInfo, &basic, sizeof(basic)) != 0;
    close_quietly(writer);
    return set;
}

// Deletes the entry itself (a link, not what it points to), whatever its read-only attribute:
// the material file of a sender whose transfer program or read-only medium left it read-only
// is delivered as any other. Where the file system has no form that ignores the attribute, it
// is cleared first on the entry the deletion holds open, and put back when the deletion still
// fails.
bool delete_entry(const WidePath& path, int& error)
{
    HANDLE entry = ::CreateFileW(path.text(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!tag_of(entry, tag, error)) {
        close_quietly(entry);
        return false;
    }
    if (!is_link(tag) && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;  // a folder is removed, not deleted
        close_quietly(entry);
        return false;
    }
    DWORD form = kClassicDeletion;
    DWORD systemError = ERROR_INVALID_FUNCTION;
    for (DWORD each : kDeletionForms) {
        form = each;
        systemError = mark_deleted(entry, form);
        if (!form_missing(systemError)) {
            break;
        }
    }
    bool readOnly = (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (systemError == ERROR_ACCESS_DENIED && readOnly &&
        set_attributes(entry, tag.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        systemError = mark_deleted(entry, form);
        if (systemError != 0) {
            (void)set_attributes(entry, tag.FileAttributes);  // the file stays as it was: what fails now is told
        }
    }
    if (systemError != 0) {
        error = error_number_of(systemError);
        close_quietly(entry);
        return false;
    }
    if (::CloseHandle(entry) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

// The rename info of SetFileInformationByHandle with the longest path.
alignas(FILE_RENAME_INFO) unsigned char renameRoom[sizeof(FILE_RENAME_INFO) + kPathRoom * sizeof(wchar_t)];

// Gives the entry at from (itself, a link not followed) the name to, never replacing an
// entry: FILE_RENAME_INFO with ReplaceIfExists FALSE ("if this field is FALSE and the target
// file exists then operation will return an error"). Across volumes the system moves nothing
// (ERROR_NOT_SAME_DEVICE, EXDEV): MoveFileEx would copy there, which the program does itself.
// The new name reaches the disk with the folders' flushes that follow (os_sync_folder).
bool rename_entry(const WidePath& from, const WidePath& to, int& error)
{
    HANDLE entry = ::CreateFileW(from.text(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(renameRoom);
    std::memset(renameRoom, 0, sizeof(FILE_RENAME_INFO));
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.length * sizeof(wchar_t));
    std::memcpy(info->FileName, to.units, (to.length + 1) * sizeof(wchar_t));
    DWORD size = static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + to.length * sizeof(wchar_t));
    bool renamed = ::SetFileInformationByHandle(entry, FileRenameInfo, info, size) != 0;
    if (!renamed) {
        error = system_error();
    }
    close_quietly(entry);
    return renamed;
}

}  // namespace

EntryKind os_query_at(OsHandle folder, const char* name, int& error)
{
    if (!entry_path(record_of(folder).path, name, entryRoom, error)) {
        return EntryKind::Failed;
    }
    return query(entryRoom, error);
}

bool os_identity_at(OsHandle folder, const char* name, FileIdentity& identity, int& error)
{
    return entry_path(record_of(folder).path, name, entryRoom, error) &&
           identity_at_path(entryRoom, identity, error);
}

bool os_delete_at(OsHandle folder, const char* name, int& error)
{
    return entry_path(record_of(folder).path, name, entryRoom, error) && delete_entry(entryRoom, error);
}

bool os_remove_folder_at(OsHandle folder, const char* name, int& error)
{
    if (!entry_path(record_of(folder).path, name, entryRoom, error)) {
        return false;
    }
    if (::RemoveDirectoryW(entryRoom.text()) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

bool os_rename_at(OsHandle fromFolder, const char* fromName, OsHandle toFolder, const char* toName, int& error)
{
    return entry_path(record_of(fromFolder).path, fromName, entryRoom, error) &&
           entry_path(record_of(toFolder).path, toName, secondEntryRoom, error) &&
           rename_entry(entryRoom, secondEntryRoom, error);
}

bool os_open_read_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    return entry_path(record_of(folder).path, name, entryRoom, error) && open_reading(entryRoom, file, error);
}

bool os_create_new_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    return entry_path(record_of(folder).path, name, entryRoom, error) && create_new(entryRoom, kShareAll, nullptr, file, error);
}

bool os_open_write_at(OsHandle folder, const char* name, WriteOpen how, OsHandle& file, int& error)
{
    return entry_path(record_of(folder).path, name, entryRoom, error) && open_writing(entryRoom, how, file, error);
}

// --- Folder listing ---
//
// The front lists one folder at a time, so there is one listing; its handle is the address
// of this record. Every name is listed: the front matches them itself, since the system's own
// matching would also take names whose 8.3 short form matches.

namespace {

struct Listing {
    bool inUse = false;
    HANDLE search = INVALID_HANDLE_VALUE;  // none for a folder that holds no entry at all
    bool firstPending = false;             // the entry FindFirstFileExW gave is not yet taken
    WIN32_FIND_DATAW found{};
    char name[MAX_PATH + 1] = {};
    bool unrepresentable = false;
};

Listing theListing;

Listing& listing_of(OsHandle listing) { return *reinterpret_cast<Listing*>(listing); }

bool directory_open(const WidePath& folder, OsHandle& listing, int& error)
{
    if (theListing.inUse) {
        error = EMFILE;
        return false;
    }
    const std::uint16_t every[1] = {u'*'};
    WidePath& pattern = secondEntryRoom;
    if (!join(folder, every, 1, pattern, error)) {
        return false;
    }
    HANDLE search = ::FindFirstFileExW(pattern.text(), FindExInfoBasic, &theListing.found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD systemError = ::GetLastError();
        DWORD attributes = ::GetFileAttributesW(folder.text());
        if (systemError != ERROR_FILE_NOT_FOUND || attributes == INVALID_FILE_ATTRIBUTES) {
            error = error_number_of(systemError);
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = ENOTDIR;
            return false;
        }
        // A folder with no entry at all, not even "." (the root of a drive): an empty listing.
    }
    theListing.inUse = true;
    theListing.search = search;
    theListing.firstPending = search != INVALID_HANDLE_VALUE;
    listing = reinterpret_cast<OsHandle>(&theListing);
    return true;
}

}  // namespace

bool os_directory_open_at(OsHandle folder, OsHandle& listing, int& error)
{
    return directory_open(record_of(folder).path, listing, error);
}

bool os_directory_next(OsHandle listing, const char*& name, int& error)
{
    Listing& state = listing_of(listing);
    if (state.search == INVALID_HANDLE_VALUE) {
        error = 0;
        return false;
    }
    if (state.firstPending) {
        state.firstPending = false;
    } else if (::FindNextFileW(state.search, &state.found) == 0) {
        DWORD systemError = ::GetLastError();
        error = (systemError == ERROR_NO_MORE_FILES) ? 0 : error_number_of(systemError);
        return false;
    }
    std::uint16_t units[MAX_PATH];
    std::size_t count = 0;
    while (count < MAX_PATH && state.found.cFileName[count] != L'\0') {
        units[count] = static_cast<std::uint16_t>(state.found.cFileName[count]);
        ++count;
    }
    (void)name_from_utf16(units, count, state.name, sizeof(state.name), state.unrepresentable);  // a name fits
    name = state.name;
    return true;
}

void os_directory_entry(OsHandle listing, const char*, bool& isDirectory, std::int64_t& size, bool& unrepresentable)
{
    // The name is the one just given, whose data the listing still holds.
    const Listing& state = listing_of(listing);
    isDirectory = (state.found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size = isDirectory ? 0
                       : static_cast<std::int64_t>((static_cast<std::uint64_t>(state.found.nFileSizeHigh) << 32) |
                                                   state.found.nFileSizeLow);
    unrepresentable = state.unrepresentable;
}

void os_directory_close(OsHandle listing)
{
    Listing& state = listing_of(listing);
    if (state.search != INVALID_HANDLE_VALUE) {
        (void)::FindClose(state.search);  // only read
    }
    state.search = INVALID_HANDLE_VALUE;
    state.firstPending = false;
    state.inUse = false;
}

