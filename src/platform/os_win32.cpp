// The system calls under the platform front on Windows (os.h). Every call that names a file
// or folder uses the wide (W) form and hands the system the path in its \\?\ form, absolute
// from the working folder, so that the program's own bounds are the only ones and no name
// is changed on the way (Win32 would drop a trailing blank or dot and take "CON" for the
// console). The program's bytes are ISO-8859-1 here and become UTF-16 by the exact table of
// os_win32_rules.cpp, never through a code page, which maps what it cannot hold to a
// look-alike ("best fit": a slash for U+FF0F). Files are Win32 handles. Win32 failures are
// told as the C library's error of the same meaning, so that the messages show the C
// library's text on this system as on every other.
#include "platform/os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>

#include "platform/os_win32.h"
#include "platform/os_win32_rules.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(std::uint16_t), "UTF-16 units are the system's characters");

// The numbers of the errors the rules name are the header's (this MinGW's winerror.h lacks
// ERROR_DIRECTORY_NOT_SUPPORTED, 336, and ERROR_DISK_QUOTA_EXCEEDED, 1295).
static_assert(win32::InvalidFunction == ERROR_INVALID_FUNCTION && win32::FileNotFound == ERROR_FILE_NOT_FOUND &&
              win32::PathNotFound == ERROR_PATH_NOT_FOUND && win32::TooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES &&
              win32::AccessDenied == ERROR_ACCESS_DENIED && win32::InvalidHandle == ERROR_INVALID_HANDLE &&
              win32::NotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY && win32::OutOfMemory == ERROR_OUTOFMEMORY &&
              win32::InvalidDrive == ERROR_INVALID_DRIVE && win32::NotSameDevice == ERROR_NOT_SAME_DEVICE &&
              win32::WriteProtect == ERROR_WRITE_PROTECT && win32::SharingViolation == ERROR_SHARING_VIOLATION &&
              win32::LockViolation == ERROR_LOCK_VIOLATION && win32::HandleDiskFull == ERROR_HANDLE_DISK_FULL &&
              win32::NotSupported == ERROR_NOT_SUPPORTED && win32::BadNetPath == ERROR_BAD_NETPATH &&
              win32::NetworkAccessDenied == ERROR_NETWORK_ACCESS_DENIED && win32::BadNetName == ERROR_BAD_NET_NAME &&
              win32::FileExists == ERROR_FILE_EXISTS && win32::InvalidParameter == ERROR_INVALID_PARAMETER &&
              win32::DiskFull == ERROR_DISK_FULL && win32::InvalidName == ERROR_INVALID_NAME &&
              win32::NegativeSeek == ERROR_NEGATIVE_SEEK && win32::DirNotEmpty == ERROR_DIR_NOT_EMPTY &&
              win32::PathBusy == ERROR_PATH_BUSY && win32::BadPathName == ERROR_BAD_PATHNAME &&
              win32::Busy == ERROR_BUSY && win32::AlreadyExists == ERROR_ALREADY_EXISTS &&
              win32::FilenameExcedRange == ERROR_FILENAME_EXCED_RANGE && win32::FileTooLarge == ERROR_FILE_TOO_LARGE &&
              win32::Directory == ERROR_DIRECTORY && win32::DeletePending == ERROR_DELETE_PENDING &&
              win32::UserMappedFile == ERROR_USER_MAPPED_FILE &&
              win32::PrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD && win32::CantAccessFile == ERROR_CANT_ACCESS_FILE &&
              win32::CantResolveFilename == ERROR_CANT_RESOLVE_FILENAME,
              "the rules' error numbers are winerror.h's");

// FileDispositionInfoEx (Windows 10 1709 and later): this MinGW header hides it behind a
// version test that no _WIN32_WINNT passes, so it is named by its value in the enumeration.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
static_assert(FileIdInfo == 18, "FileDispositionInfoEx follows FileIdExtdDirectoryRestartInfo (20)");

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A single read or write moves at most this much, well inside a DWORD.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

HANDLE handle_of(OsHandle file) { return reinterpret_cast<HANDLE>(file); }
OsHandle os_handle_of(HANDLE file) { return reinterpret_cast<OsHandle>(file); }

// The C library's error for the latest Win32 failure.
int system_error() { return win32::error_number_of(::GetLastError()); }

void close_quietly(HANDLE handle)
{
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
        (void)::CloseHandle(handle);  // only held to ask or to pin, or already failed: nothing to tell
    }
}

// --- Paths ---

// A path as the system takes it: UTF-16 in \\?\ form, NUL-terminated.
struct WidePath {
    std::size_t length = 0;
    std::uint16_t units[win32::kPathRoom];

    const wchar_t* text() const { return reinterpret_cast<const wchar_t*>(units); }
    wchar_t* text() { return reinterpret_cast<wchar_t*>(units); }
};

constexpr DWORD kWideRoom = static_cast<DWORD>(win32::kPathRoom);

// The empty path: the base of a path that needs none, the levels of a folder itself.
constexpr std::uint16_t kEmptyPath[1] = {0};

// The working folder, taken at its first use: the program never changes it.
WidePath workingFolder;
bool workingFolderKnown = false;
// The current folder of another drive, for a path such as "D:x".
WidePath driveFolder;
// The paths a call hands the system, too large for the stack: one, and the second of a rename.
WidePath entryRoom;
WidePath secondEntryRoom;

// The folder a relative path of the program starts from.
const WidePath* base_of(const std::uint16_t* path, int& error)
{
    bool driveRelative = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == u':';
    WidePath& base = driveRelative ? driveFolder : workingFolder;
    if (!driveRelative && workingFolderKnown) {
        return &workingFolder;
    }
    DWORD length = 0;
    if (driveRelative) {
        const wchar_t drive[3] = {static_cast<wchar_t>(path[0]), L':', L'\0'};
        length = ::GetFullPathNameW(drive, kWideRoom, base.text(), nullptr);
    } else {
        length = ::GetCurrentDirectoryW(kWideRoom, base.text());
    }
    if (length == 0 || length >= kWideRoom) {
        error = (length == 0) ? system_error() : ENAMETOOLONG;
        return nullptr;
    }
    base.length = length;
    workingFolderKnown = workingFolderKnown || !driveRelative;
    return &base;
}

// The path of the program (its bytes, "/" or "\" between levels, relative to the working
// folder unless absolute) as the system takes it.
bool system_path(const char* path, WidePath& out, int& error)
{
    std::size_t length = std::strlen(path);
    if (length >= kPlatformPathRoom) {
        error = ENAMETOOLONG;
        return false;
    }
    std::uint16_t units[kPlatformPathRoom];
    win32::utf16_from_bytes(path, length, units);
    units[length] = 0;
    const std::uint16_t* base = kEmptyPath;
    if (win32::path_needs_base(units)) {
        const WidePath* folder = base_of(units, error);
        if (folder == nullptr) {
            return false;
        }
        base = folder->units;
    }
    out.length = win32::extended_path(base, units, out.units, win32::kPathRoom);
    if (out.length == 0) {
        error = ENOENT;  // no absolute form: a share without its name
        return false;
    }
    return true;
}

// folder followed by "\" and units.
bool join(const WidePath& folder, const std::uint16_t* units, std::size_t count, WidePath& out, int& error)
{
    bool hasSeparator = folder.length > 0 && folder.units[folder.length - 1] == u'\\';
    std::size_t length = folder.length + (hasSeparator ? 0 : 1) + count;
    if (length >= win32::kPathRoom) {
        error = ENAMETOOLONG;
        return false;
    }
    if (&out != &folder) {
        std::memcpy(out.units, folder.units, folder.length * sizeof(std::uint16_t));
    }
    std::size_t at = folder.length;
    if (!hasSeparator) {
        out.units[at++] = u'\\';
    }
    std::memcpy(out.units + at, units, count * sizeof(std::uint16_t));
    out.units[length] = 0;
    out.length = length;
    return true;
}

// The path of the entry name (the program's bytes) of the folder at folder.
bool entry_path(const WidePath& folder, const char* name, WidePath& out, int& error)
{
    // After a ":" a name would name a stream of a file, not an entry of the folder.
    if (std::strchr(name, ':') != nullptr) {
        error = EINVAL;
        return false;
    }
    std::size_t length = std::strlen(name);
    if (length >= kPlatformPathRoom) {
        error = ENAMETOOLONG;
        return false;
    }
    std::uint16_t units[kPlatformPathRoom];
    win32::utf16_from_bytes(name, length, units);
    return join(folder, units, length, out, error);
}

// --- Entries ---

// Whether the entry is a link the program never follows as a file: a symbolic link or a
// junction. Every other reparse point (a cloud placeholder, a deduplicated file) is an
// ordinary file or folder whose filter gives its contents.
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

// The identity of an open file or folder: its volume's serial number and its 128-bit file
// number (FILE_ID_INFO), which the 64-bit index of BY_HANDLE_FILE_INFORMATION is not on
// ReFS ("the 64-bit identifier in this structure is not guaranteed to be unique on ReFS").
// A file system without the 128-bit number gives zero there, and the 64-bit index is taken;
// one that gives zero for that too (some network servers) has no identity to compare.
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

// Opens the entry at path itself, never what it points to (FILE_FLAG_OPEN_REPARSE_POINT): a
// symbolic link or junction gives ELOOP, a folder EISDIR. A file under another reparse point
// is opened once more without the flag, so that its filter gives its bytes, and taken only
// when that open reached the very same file. Every sharing stays open to other processes, so
// that another reader or the sender's own rename is not refused (the lease is what refuses
// writers, os_take_read_lease).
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
    if (how == WriteOpen::Truncate && ::SetEndOfFile(opened) == 0) {
        error = system_error();  // a new open stands at the start: the end there is length zero
        close_quietly(opened);
        return false;
    }
    file = os_handle_of(opened);
    return true;
}

// A file that must not exist: any entry of the name, a link that points nowhere included, is
// taken (CREATE_NEW opens nothing, and the link itself is what the flag names).
bool create_new(const WidePath& path, OsHandle& file, int& error)
{
    HANDLE created = ::CreateFileW(path.text(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    file = os_handle_of(created);
    return true;
}

// The entry itself: a link is not followed.
EntryKind query(const WidePath& path, int& error)
{
    DWORD attributes = ::GetFileAttributesW(path.text());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD systemError = ::GetLastError();
        error = win32::error_number_of(systemError);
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

// Deletes the entry itself (a link, not what it points to). The POSIX form of the deletion
// (FILE_DISPOSITION_FLAG_POSIX_SEMANTICS, FILE_DISPOSITION_INFO_EX) takes the name away at
// once even while the file is still open, as the source is, so that the flush of the folder
// after it puts the deletion on disk; where the file system has no such form, the classic
// deletion takes the name when the last handle closes.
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
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    bool deleted = ::SetFileInformationByHandle(entry, kFileDispositionInfoEx, &posix, sizeof(posix)) != 0;
    DWORD systemError = deleted ? 0 : ::GetLastError();
    if (systemError == ERROR_INVALID_PARAMETER || systemError == ERROR_NOT_SUPPORTED ||
        systemError == ERROR_INVALID_FUNCTION) {
        FILE_DISPOSITION_INFO classic{TRUE};
        deleted = ::SetFileInformationByHandle(entry, FileDispositionInfo, &classic, sizeof(classic)) != 0;
        systemError = deleted ? 0 : ::GetLastError();
    }
    if (!deleted) {
        error = win32::error_number_of(systemError);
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
alignas(FILE_RENAME_INFO) unsigned char renameRoom[sizeof(FILE_RENAME_INFO) + win32::kPathRoom * sizeof(wchar_t)];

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

// Puts a folder's entries on stable storage: FlushFileBuffers on the folder, opened for
// writing as it asks ("the file handle must have the GENERIC_WRITE access right"); a flush
// writes "file data and metadata in the file cache" and makes the storage flush its own cache
// (NtFlushBuffersFileEx, whose flush of file data alone is "not valid with volume or directory
// handles": the plain flush is). On NTFS it commits the file system's log, which holds every
// rename, creation and deletion in the folder. A file system that has no flush of a folder
// (ERROR_INVALID_FUNCTION, as some network and guest file systems answer) cannot be asked for
// more: there it is not needed of the program, nothing it could do would change what is kept.
SyncOutcome sync_folder_at(const WidePath& folder, int& error)
{
    HANDLE handle = ::CreateFileW(folder.text(), FILE_ADD_FILE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = system_error();
        return SyncOutcome::Failed;
    }
    SyncOutcome outcome = SyncOutcome::Synced;
    if (::FlushFileBuffers(handle) == 0) {
        DWORD systemError = ::GetLastError();
        bool noFlushHere = systemError == ERROR_INVALID_FUNCTION || systemError == ERROR_NOT_SUPPORTED;
        error = win32::error_number_of(systemError);
        outcome = noFlushHere ? SyncOutcome::NotNeeded : SyncOutcome::Failed;
    }
    close_quietly(handle);
    return outcome;
}

bool directory_open(const WidePath& folder, OsHandle& listing, int& error);

}  // namespace

void os_start()
{
    // A missing drive or an empty card reader must fail the call, not stop the run in a
    // dialog box that nobody at a scheduled run can answer.
    (void)::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);  // the previous mode is not needed
}

unsigned long os_process_id() { return ::GetCurrentProcessId(); }

bool os_program_arguments(int& count, const char* const*& values)
{
    // The C library's argv is the command line in the ANSI code page, where a character it
    // lacks becomes a look-alike ("best fit"): an argument could name another file. The
    // wide command line is exact; each argument is held in ISO-8859-1 by the name table.
    // https://learn.microsoft.com/windows/win32/api/shellapi/nf-shellapi-commandlinetoargvw
    constexpr std::size_t kArgumentBytes = 32768;  // the command line's own bound, in characters
    constexpr int kArgumentsMax = 1024;
    static char bytes[kArgumentBytes];
    static const char* pointers[kArgumentsMax + 1];
    int wideCount = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    if (wide == nullptr) {
        return false;  // no wide arguments to be had: argv as the C library gave it
    }
    std::size_t used = 0;
    int taken = 0;
    for (int index = 0; index < wideCount && taken < kArgumentsMax; ++index) {
        std::size_t units = std::wcslen(wide[index]);
        if (used + units + 1 > kArgumentBytes) {
            break;  // cannot happen: the command line holds at most that many characters
        }
        bool unrepresentable = false;  // a ":" or "\" is a path's own; a character beyond is its "?"
        std::size_t length = win32::name_from_utf16(reinterpret_cast<const std::uint16_t*>(wide[index]), units,
                                                    bytes + used, kArgumentBytes - used, unrepresentable);
        pointers[taken++] = bytes + used;
        used += length + 1;
    }
    pointers[taken] = nullptr;
    (void)::LocalFree(wide);  // the arguments are copied: nothing is left to free on failure
    count = taken;
    values = pointers;
    return true;
}

std::int64_t os_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t os_clock_milliseconds() { return static_cast<std::int64_t>(::GetTickCount64()); }

// 100-nanosecond steps from 1601 to 1970.
constexpr std::int64_t kStepsBefore1970 = 116444736000000000LL;

std::int64_t os_clock_nanoseconds()
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    auto steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return (steps - kStepsBefore1970) * 100;
}

bool os_local_time(std::int64_t seconds, LocalTime& time)
{
    std::time_t moment = static_cast<std::time_t>(seconds);
    struct tm parts {};
    if (::localtime_s(&parts, &moment) != 0) {
        return false;
    }
    time = LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}

// Windows keeps its own code pages: output to a file or a pipe stays code page 850.
bool os_locale_is_utf8() { return false; }

// --- Files ---

bool os_open_read(const char* path, OsHandle& file, int& error)
{
    // The parameter file, by its path: a link to it is followed, as the program's user put it.
    WidePath& wide = entryRoom;
    if (!system_path(path, wide, error)) {
        return false;
    }
    HANDLE opened = ::CreateFileW(wide.text(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!tag_of(opened, tag, error)) {
        close_quietly(opened);
        return false;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
        close_quietly(opened);
        return false;
    }
    file = os_handle_of(opened);
    return true;
}

std::int64_t os_read(OsHandle file, unsigned char* bytes, std::int64_t count, int& error)
{
    auto want = static_cast<DWORD>(count < kLargestTransfer ? count : kLargestTransfer);
    DWORD got = 0;
    if (::ReadFile(handle_of(file), bytes, want, &got, nullptr) == 0) {
        error = system_error();
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

bool os_write(OsHandle file, const unsigned char* bytes, std::int64_t count, int& error)
{
    while (count > 0) {
        auto want = static_cast<DWORD>(count < kLargestTransfer ? count : kLargestTransfer);
        DWORD written = 0;
        if (::WriteFile(handle_of(file), bytes, want, &written, nullptr) == 0) {
            error = system_error();
            return false;
        }
        if (written == 0) {
            error = ENOSPC;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool os_seek(OsHandle file, std::int64_t offset, int& error)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (::SetFilePointerEx(handle_of(file), distance, nullptr, FILE_BEGIN) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

bool os_close(OsHandle file, int& error)
{
    if (::CloseHandle(handle_of(file)) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

bool os_file_size(OsHandle file, std::int64_t& size, int& error)
{
    LARGE_INTEGER length{};
    if (::GetFileSizeEx(handle_of(file), &length) == 0) {
        error = system_error();
        return false;
    }
    size = length.QuadPart;
    return true;
}

std::int64_t os_copy_range(OsHandle, OsHandle, std::int64_t, int& error)
{
    // Windows copies between open files only as whole files; the front copies the range.
    error = ENOSYS;
    return -1;
}

LeaseOutcome os_take_read_lease(OsHandle& file, int& error)
{
    // The lease of Windows is a sharing mode: a second open of the same file that refuses to
    // share writing. It fails while another open may write (ERROR_SHARING_VIOLATION: a sender
    // holding the file with any sharing), and while it is held no writer can open the file,
    // so it is never broken. Deleting stays shared. It asks for writing itself, so that the
    // file's bytes, which the sender may not have flushed, can be put on stable storage
    // through it before the file becomes the archive copy (FlushFileBuffers needs the
    // GENERIC_WRITE access right); a file this account may not write (read-only) gets a lease
    // for reading alone, and its flush then fails with EACCES.
    HANDLE current = handle_of(file);
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE reopened = ::ReOpenFile(current, GENERIC_READ | GENERIC_WRITE, share, 0);
    if (reopened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        reopened = ::ReOpenFile(current, GENERIC_READ, share, 0);
    }
    if (reopened == INVALID_HANDLE_VALUE) {
        DWORD systemError = ::GetLastError();
        bool beingWritten = systemError == ERROR_SHARING_VIOLATION;
        error = beingWritten ? EAGAIN : win32::error_number_of(systemError);
        return beingWritten ? LeaseOutcome::BeingWritten : LeaseOutcome::Unavailable;
    }
    // The new open stands at the start of the file, as the first one still does.
    close_quietly(current);  // only opened for reading, nothing read yet
    file = os_handle_of(reopened);
    return LeaseOutcome::Held;
}

bool os_lease_broken(OsHandle) { return false; }

bool os_file_status(OsHandle file, FileStatus& status, int& error)
{
    return os_file_identity(file, status.identity, error) && os_file_size(file, status.size, error) &&
           os_file_change_stamp(file, status.changeStamp, error);
}

bool os_file_identity(OsHandle file, FileIdentity& identity, int& error)
{
    return identity_of_handle(handle_of(file), identity, error);
}

bool os_file_change_stamp(OsHandle file, std::int64_t& stamp, int& error)
{
    FILETIME created{};
    FILETIME accessed{};
    FILETIME written{};
    if (::GetFileTime(handle_of(file), &created, &accessed, &written) == 0) {
        error = system_error();
        return false;
    }
    // 100-nanosecond steps since 1601: the later of the creation (a copy keeps the writes
    // but not the time it arrived) and the last write.
    auto steps_of = [](const FILETIME& time) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    std::int64_t createdSteps = steps_of(created);
    std::int64_t writtenSteps = steps_of(written);
    stamp = createdSteps > writtenSteps ? createdSteps : writtenSteps;
    return true;
}

bool os_file_last_change(OsHandle file, std::int64_t& nanoseconds, int& error)
{
    std::int64_t stamp = 0;
    if (!os_file_change_stamp(file, stamp, error)) {
        return false;
    }
    nanoseconds = (stamp - kStepsBefore1970) * 100;
    return true;
}

bool os_file_truncate(OsHandle file, int& error)
{
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(handle_of(file)) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

bool os_lock_file(OsHandle file, bool wait, int& error)
{
    OVERLAPPED whole{};
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(handle_of(file), flags, 0, MAXDWORD, MAXDWORD, &whole) == 0) {
        DWORD systemError = ::GetLastError();
        error = (systemError == ERROR_LOCK_VIOLATION || systemError == ERROR_IO_PENDING) ? EWOULDBLOCK
                                                                                         : win32::error_number_of(systemError);
        return false;
    }
    return true;
}

bool os_sync_file(OsHandle file, int& error)
{
    // FlushFileBuffers: "flushes the buffers of a specified file and causes all buffered data
    // to be written to a file", the file's metadata with it (NtFlushBuffersFileEx: "file data
    // and metadata in the file cache will be written, and the underlying storage is
    // synchronized to flush its cache"). The handle "must have the GENERIC_WRITE access
    // right": a file open for reading alone is flushed through a second open for writing.
    if (::FlushFileBuffers(handle_of(file)) != 0) {
        return true;
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED) {
        error = system_error();
        return false;
    }
    HANDLE writer = ::ReOpenFile(handle_of(file), GENERIC_WRITE, kShareAll, 0);
    if (writer == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    bool flushed = ::FlushFileBuffers(writer) != 0;
    if (!flushed) {
        error = system_error();
    }
    close_quietly(writer);
    return flushed;
}

// The flush of a whole volume (FlushFileBuffers on a handle of the volume) needs
// administrative privileges: each file is flushed on its own before it is closed instead.
bool os_volume_sync_available() { return false; }

// --- Held folders ---
//
// A held folder is a handle of the folder opened without delete sharing, so that it cannot
// be renamed or removed while the run holds it, and the folder's path in \\?\ form as the
// walk reached it, with no link left in it, to which the names of its entries are joined.
// Its OsHandle is the address of its record.

namespace {

struct HeldRecord {
    bool inUse = false;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE lockMutex = nullptr;  // the folder's lock, while held
    WidePath path;
};

constexpr int kHeldRecords = 64;
HeldRecord heldRecords[kHeldRecords];

HeldRecord& record_of(OsHandle folder) { return *reinterpret_cast<HeldRecord*>(folder); }

// The account the process runs as, asked once.
alignas(TOKEN_USER) unsigned char processUser[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
bool processUserKnown = false;

PSID process_user()
{
    if (!processUserKnown) {
        HANDLE token = nullptr;
        DWORD needed = 0;
        processUserKnown = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
                           ::GetTokenInformation(token, TokenUser, processUser, sizeof(processUser), &needed) != 0;
        close_quietly(token);
    }
    return processUserKnown ? reinterpret_cast<TOKEN_USER*>(processUser)->User.Sid : nullptr;
}

// Whether a link may be followed: it belongs to the account the process runs as, to SYSTEM or
// to the Administrators group (which owns what an administrator makes). A link that another
// account made in a folder it can write (a shared source folder) would otherwise send the
// run's files wherever that account chose: the rule of the Linux layer, whose root these two
// are here.
bool link_is_trusted(HANDLE link)
{
    HANDLE asked = ::ReOpenFile(link, READ_CONTROL, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (asked == INVALID_HANDLE_VALUE) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = ::GetSecurityInfo(asked, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &descriptor);
    close_quietly(asked);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    PSID user = process_user();
    bool trusted = (user != nullptr && ::EqualSid(owner, user) != 0) || ::IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
                   ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0;
    (void)::LocalFree(descriptor);  // only read
    return trusted;
}

// The reparse data of a link: the header, then either form's names (winnt.h keeps the layout
// in the driver kit's REPARSE_DATA_BUFFER).
struct ReparseData {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    USHORT SubstituteNameOffset;
    USHORT SubstituteNameLength;
    USHORT PrintNameOffset;
    USHORT PrintNameLength;
    // A symbolic link has a ULONG of flags here before its names; a junction has none.
};

alignas(ULONG) unsigned char reparseRoom[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];

// The target of the link open as link, whose folder is the link-free path folder, as an
// absolute path in \\?\ form: the link's own data, read through the handle whose owner was
// asked, so that a link swapped for another after the owner was asked is not the one followed.
bool link_target(HANDLE link, const WidePath& folder, WidePath& target, int& error)
{
    DWORD got = 0;
    if (::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, reparseRoom, sizeof(reparseRoom), &got,
                          nullptr) == 0) {
        error = system_error();
        return false;
    }
    ReparseData header{};
    std::memcpy(&header, reparseRoom, sizeof(header));
    bool symbolic = header.ReparseTag == IO_REPARSE_TAG_SYMLINK;
    std::size_t namesAt = sizeof(header) + (symbolic ? sizeof(ULONG) : 0);
    ULONG flags = 0;
    if (symbolic) {
        std::memcpy(&flags, reparseRoom + sizeof(header), sizeof(flags));
    }
    std::size_t start = namesAt + header.SubstituteNameOffset;
    std::size_t count = header.SubstituteNameLength / sizeof(std::uint16_t);
    if (start + count * sizeof(std::uint16_t) > got || count >= win32::kPathRoom || count == 0) {
        error = EINVAL;
        return false;
    }
    static std::uint16_t substitute[win32::kPathRoom];
    std::memcpy(substitute, reparseRoom + start, count * sizeof(std::uint16_t));
    substitute[count] = 0;
    if (symbolic && (flags & SYMLINK_FLAG_RELATIVE) != 0) {
        // Relative to the link's folder, which holds no link: its ".." are the folder's own.
        target.length = win32::extended_path(folder.units, substitute, target.units, win32::kPathRoom);
    } else if (count > 4 && substitute[0] == u'\\' && substitute[1] == u'?' && substitute[2] == u'?' &&
               substitute[3] == u'\\') {
        substitute[1] = u'\\';  // the system's own "\??\" is "\\?\" for a Win32 call
        target.length = win32::extended_path(kEmptyPath, substitute, target.units, win32::kPathRoom);
    } else {
        target.length = 0;  // a device path of the system's own that no walk can follow
    }
    if (target.length == 0) {
        error = ENOENT;
        return false;
    }
    return true;
}

// How many links one walk may follow, as the Linux layer allows, and how many levels it pins.
constexpr int kLinkDepthMax = 40;
constexpr int kPinnedMax = 256;

// A walk to a folder, level by level from a folder already reached. Every level is opened as
// itself (FILE_FLAG_OPEN_REPARSE_POINT) and pinned (opened without delete sharing) until the
// walk ends, so that no level can be renamed or replaced meanwhile. A link is followed only
// when link_is_trusted says so, by its own data, and the walk goes on through its target's
// levels, which are asked in turn; any other reparse point is an ordinary folder (OneDrive's
// folders are such). The folder reached has no link left in its path.
struct Walk {
    WidePath path;   // the walk so far, then the folder reached
    WidePath level;  // the level being asked
    WidePath target;
    HANDLE pinned[kPinnedMax];
    int pinnedCount = 0;

    void release()
    {
        for (int index = 0; index < pinnedCount; ++index) {
            close_quietly(pinned[index]);
        }
        pinnedCount = 0;
    }
};

Walk walk;

// The length of the root of a path in \\?\ form: "\\?\C:\", "\\?\UNC\server\share\",
// "\\?\Volume{...}\".
std::size_t root_length(const WidePath& path)
{
    std::size_t index = 4;
    int names = (path.length > 8 && std::memcmp(path.units + 4, u"UNC\\", 8) == 0) ? 3 : 1;
    for (int name = 0; name < names; ++name) {
        while (index < path.length && path.units[index] != u'\\') {
            ++index;
        }
        if (index < path.length) {
            ++index;
        }
    }
    return index;
}

// Opens the level at walk.level as itself, pinned; where the account may not list the level
// (a folder it may only pass through) or another process holds it without sharing (a file of
// that name), opened to be asked alone, which no sharing refuses, and not pinned.
HANDLE open_level(bool& pinned, int& error)
{
    pinned = true;
    HANDLE level = ::CreateFileW(walk.level.text(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD refused = (level == INVALID_HANDLE_VALUE) ? ::GetLastError() : 0;
    if (refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION) {
        pinned = false;
        level = ::CreateFileW(walk.level.text(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (level == INVALID_HANDLE_VALUE) {
        error = system_error();
    }
    return level;
}

// Walks walk.path from its first walked units on (what comes before is a folder reached: the
// working folder, a root, a held folder). Held with the folder's handle, opened for listing
// without delete sharing; NotAFolder when the last level is not a folder or a link is not
// trusted; Failed with error otherwise (ENOENT: a level is missing).
HoldOutcome walk_levels(std::size_t walked, HANDLE& folder, int& error)
{
    walk.release();
    int linksFollowed = 0;
    HANDLE last = INVALID_HANDLE_VALUE;  // the last level's handle, when it can be the folder's
    for (;;) {
        while (walked < walk.path.length && walk.path.units[walked] == u'\\') {
            ++walked;
        }
        if (walked >= walk.path.length) {
            break;
        }
        std::size_t end = walked;
        while (end < walk.path.length && walk.path.units[end] != u'\\') {
            ++end;
        }
        bool isLast = end >= walk.path.length;
        std::memcpy(walk.level.units, walk.path.units, end * sizeof(std::uint16_t));
        walk.level.units[end] = 0;
        walk.level.length = end;
        bool pinned = false;
        HANDLE level = open_level(pinned, error);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (level == INVALID_HANDLE_VALUE && error == EACCES) {
            // Not even its attributes may be read: a folder of another account that this one
            // may only pass through, on which no link of a third can be planted for it.
            walked = end;
            last = INVALID_HANDLE_VALUE;
            continue;
        }
        if (level == INVALID_HANDLE_VALUE || !tag_of(level, tag, error)) {
            close_quietly(level);
            walk.release();
            return HoldOutcome::Failed;
        }
        if (is_link(tag)) {
            if (!link_is_trusted(level)) {
                close_quietly(level);
                walk.release();
                return HoldOutcome::NotAFolder;
            }
            // The link's folder is the walk up to it; the walk goes on through the target's
            // levels, asked from its root, then through the rest of the path.
            walk.level.length = (walked > 0) ? walked - 1 : 0;
            walk.level.units[walk.level.length] = 0;
            bool followed = ++linksFollowed <= kLinkDepthMax && link_target(level, walk.level, walk.target, error) &&
                            (isLast || join(walk.target, walk.path.units + end + 1, walk.path.length - end - 1,
                                            walk.target, error));
            close_quietly(level);
            if (!followed) {
                error = (linksFollowed > kLinkDepthMax) ? ELOOP : error;
                walk.release();
                return HoldOutcome::Failed;
            }
            std::memcpy(walk.path.units, walk.target.units, (walk.target.length + 1) * sizeof(std::uint16_t));
            walk.path.length = walk.target.length;
            walked = root_length(walk.path);
            last = INVALID_HANDLE_VALUE;
            continue;
        }
        if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            close_quietly(level);
            walk.release();
            if (isLast) {
                return HoldOutcome::NotAFolder;  // a file on the way is no folder; as the last level it has the folder's name
            }
            error = ENOTDIR;
            return HoldOutcome::Failed;
        }
        if (!pinned || walk.pinnedCount == kPinnedMax) {
            close_quietly(level);
            last = INVALID_HANDLE_VALUE;
        } else {
            walk.pinned[walk.pinnedCount++] = level;
            // A folder under a reparse point of its own is opened once more without the flag.
            last = ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) ? level : INVALID_HANDLE_VALUE;
        }
        walked = end;
    }
    if (last != INVALID_HANDLE_VALUE) {
        walk.pinnedCount--;  // the last level's pin is the folder's handle: it stays open
        folder = last;
        walk.release();
        return HoldOutcome::Held;
    }
    folder = ::CreateFileW(walk.path.text(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        error = system_error();
        walk.release();
        return HoldOutcome::Failed;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool known = tag_of(folder, tag, error);
    walk.release();
    if (!known || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        close_quietly(folder);
        return known ? HoldOutcome::NotAFolder : HoldOutcome::Failed;
    }
    return HoldOutcome::Held;
}

// Keeps the folder walked to in a free record.
HoldOutcome keep_held(HANDLE handle, OsHandle& folder, int& error)
{
    for (HeldRecord& record : heldRecords) {
        if (!record.inUse) {
            record.inUse = true;
            record.folder = handle;
            record.lockMutex = nullptr;
            record.path.length = walk.path.length;
            std::memcpy(record.path.units, walk.path.units, (walk.path.length + 1) * sizeof(std::uint16_t));
            folder = reinterpret_cast<OsHandle>(&record);
            return HoldOutcome::Held;
        }
    }
    close_quietly(handle);
    error = EMFILE;
    return HoldOutcome::Failed;
}

// Where the walk of a path of the program starts: after the working folder, which the
// process holds and which the walk does not ask, when the path lies below it; else at the
// root of the path.
std::size_t walk_start(const char* path, int& error)
{
    std::uint16_t first[4] = {};
    for (std::size_t index = 0; index < 3 && path[index] != '\0'; ++index) {
        first[index] = static_cast<unsigned char>(path[index]);
    }
    bool belowWorkingFolder = win32::path_needs_base(first) && first[0] != u'/' && first[0] != u'\\' && first[1] != u':';
    if (!belowWorkingFolder) {
        return root_length(walk.path);
    }
    const WidePath* base = base_of(first, error);
    if (base == nullptr) {
        return 0;
    }
    // The working folder in the same form as the walk's path, and the part the two share.
    walk.level.length = win32::extended_path(base->units, kEmptyPath, walk.level.units, win32::kPathRoom);
    std::size_t shared = 0;
    while (shared < walk.level.length && shared < walk.path.length &&
           walk.level.units[shared] == walk.path.units[shared]) {
        ++shared;
    }
    bool boundary = (shared == walk.level.length) &&
                    (shared == walk.path.length || walk.path.units[shared] == u'\\');
    if (!boundary) {
        while (shared > 0 && walk.path.units[shared - 1] != u'\\') {
            --shared;
        }
    }
    std::size_t root = root_length(walk.path);
    return shared > root ? shared : root;
}

}  // namespace

HoldOutcome os_hold_folder(const char* path, OsHandle& folder, int& error)
{
    if (!system_path(path, walk.path, error)) {
        return HoldOutcome::Failed;
    }
    std::size_t start = walk_start(path, error);
    if (start == 0) {
        return HoldOutcome::Failed;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    HoldOutcome outcome = walk_levels(start, handle, error);
    return (outcome == HoldOutcome::Held) ? keep_held(handle, folder, error) : outcome;
}

HoldOutcome os_hold_folder_at(OsHandle parent, const char* name, OsHandle& folder, int& error)
{
    const WidePath& parentPath = record_of(parent).path;
    if (!entry_path(parentPath, name, walk.path, error)) {
        return HoldOutcome::Failed;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    HoldOutcome outcome = walk_levels(parentPath.length, handle, error);
    return (outcome == HoldOutcome::Held) ? keep_held(handle, folder, error) : outcome;
}

bool os_make_folder_at(OsHandle parent, const char* name, int& error)
{
    if (!entry_path(record_of(parent).path, name, entryRoom, error)) {
        return false;
    }
    if (::CreateDirectoryW(entryRoom.text(), nullptr) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

bool os_make_private_folder_at(OsHandle parent, const char* name, int& error)
{
    // The access the parent passes on, not a list of its own: the message files staged
    // inside keep the access they are made with when they are renamed into the parent, as
    // files made there directly would have. While the run holds the folder (its handle
    // shares no deleting, and the folder's lock), no other open removes or renames it.
    return os_make_folder_at(parent, name, error);
}

namespace {

// A file of the run's own bookkeeping: only the account that makes it, SYSTEM and the
// Administrators may open it ("P": the list does not take the folder's grants). The account
// is named by its own identifier, so that the list reads back as the run's own.
bool private_file_access(wchar_t (&text)[256])
{
    PSID user = process_user();
    LPWSTR userText = nullptr;
    if (user == nullptr || ::ConvertSidToStringSidW(user, &userText) == 0) {
        return false;
    }
    int length = std::swprintf(text, 256, L"D:P(A;;FA;;;%ls)(A;;FA;;;SY)(A;;FA;;;BA)", userText);
    (void)::LocalFree(userText);  // copied into text
    return length > 0;
}

// Whether a security identifier is one whose entries the run trusts as its own: the
// account the process runs as, SYSTEM or the Administrators.
bool is_own_sid(PSID sid)
{
    PSID user = process_user();
    return sid != nullptr && ((user != nullptr && ::EqualSid(sid, user) != 0) ||
                              ::IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
                              ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0 ||
                              ::IsWellKnownSid(sid, WinCreatorOwnerSid) != 0);
}

// Whether the access list lets an account other than the run's own change the entry: a
// grant of writing, appending, adding or deleting entries, deleting, or changing the list
// or the owner. No list at all grants everything to everyone.
bool others_may_write(PACL list)
{
    if (list == nullptr) {
        return true;
    }
    constexpr DWORD kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(list, index, &entry) == 0) {
            return true;  // a list that cannot be read is not trusted
        }
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;  // a denial, or an entry for what is made inside alone
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChanging) != 0 && !is_own_sid(reinterpret_cast<PSID>(&allowed->SidStart))) {
            return true;
        }
    }
    return false;
}

bool ownership_of_handle(HANDLE handle, Ownership& ownership, int& error)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!tag_of(handle, tag, error)) {
        return false;
    }
    if (::GetFileInformationByHandle(handle, &information) == 0) {
        error = system_error();
        return false;
    }
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &list, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        error = win32::error_number_of(result);
        return false;
    }
    ownership.type = is_link(tag) ? EntryType::Link
                     : (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder
                                                                            : EntryType::File;
    ownership.ownAccount = is_own_sid(owner) && !::IsWellKnownSid(owner, WinCreatorOwnerSid);
    ownership.othersMayWrite = others_may_write(list);
    ownership.sticky = false;  // Windows has no such folders
    ownership.links = information.nNumberOfLinks;
    (void)::LocalFree(descriptor);  // only read
    return true;
}

}  // namespace

bool os_create_private_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    if (!entry_path(record_of(folder).path, name, entryRoom, error)) {
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t access[256];
    if (!private_file_access(access) ||
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(access, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
        error = system_error();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // Shared for reading alone: while it is held, no other open writes, renames or deletes it.
    HANDLE created = ::CreateFileW(entryRoom.text(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int createError = system_error();
    (void)::LocalFree(descriptor);  // handed to the system by now
    if (created == INVALID_HANDLE_VALUE) {
        error = createError;
        return false;
    }
    file = os_handle_of(created);
    return true;
}

bool os_ownership_at(OsHandle folder, const char* name, Ownership& ownership, int& error)
{
    if (!entry_path(record_of(folder).path, name, entryRoom, error)) {
        return false;
    }
    HANDLE entry = ::CreateFileW(entryRoom.text(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    bool known = ownership_of_handle(entry, ownership, error);
    close_quietly(entry);
    return known;
}

bool os_folder_ownership(OsHandle folder, Ownership& ownership, int& error)
{
    // The held folder's handle asks no READ_CONTROL: the owner and the access list are read
    // through an open of their own of the same folder.
    HANDLE asked = ::ReOpenFile(record_of(folder).folder, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                FILE_FLAG_BACKUP_SEMANTICS);
    if (asked == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    bool known = ownership_of_handle(asked, ownership, error);
    close_quietly(asked);
    return known;
}

bool os_file_ownership(OsHandle file, Ownership& ownership, int& error)
{
    return ownership_of_handle(handle_of(file), ownership, error);
}

void os_release_folder(OsHandle folder)
{
    HeldRecord& record = record_of(folder);
    os_unlock_folder(folder);
    close_quietly(record.folder);
    record.folder = INVALID_HANDLE_VALUE;
    record.inUse = false;
}

bool os_watch_folders(OsHandle&, const OsHandle*, int, int*, int& error)
{
    error = ENOSYS;  // no record of a folder's names here, so nothing to watch for
    return false;
}

bool os_watched_changes(OsHandle, const int*, int, WatchedChange, void*) { return false; }

void os_end_watch(OsHandle) {}

bool os_set_folder_note(OsHandle, const unsigned char*, int, int& error)
{
    error = ENOSYS;  // no record of a folder's names without its stamps (os_folder_stamp)
    return false;
}

bool os_folder_note(OsHandle, unsigned char*, int, int&, int& error)
{
    error = ENOSYS;
    return false;
}

bool os_remove_folder_note(OsHandle, int& error)
{
    error = ENOSYS;
    return false;
}

bool os_folder_stamp(OsHandle, FolderStamp&, int& error)
{
    // No proof here that a folder's time of change moves with every change of its entries,
    // whatever the file system: a folder is listed on every run.
    error = ENOSYS;
    return false;
}

bool os_folder_identity(OsHandle folder, FileIdentity& identity, int& error)
{
    return identity_of_handle(record_of(folder).folder, identity, error);
}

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
    return entry_path(record_of(folder).path, name, entryRoom, error) && create_new(entryRoom, file, error);
}

bool os_open_write_at(OsHandle folder, const char* name, WriteOpen how, OsHandle& file, int& error)
{
    return entry_path(record_of(folder).path, name, entryRoom, error) && open_writing(entryRoom, how, file, error);
}

SyncOutcome os_sync_folder(OsHandle folder, int& error) { return sync_folder_at(record_of(folder).path, error); }

SyncOutcome os_sync_volume(OsHandle, int&) { return SyncOutcome::NotNeeded; }

// --- The folder lock ---
//
// A folder cannot carry a byte-range lock on Windows. Its lock is a named mutex in the
// Global\ namespace, named by the folder's identity, so that every process that opens the
// folder under any of its names meets the same one. A mutex rather than LockFileEx on a lock
// file in the folder: a lock file would be an entry of the source folder that a SourceFiles
// pattern matches ("*.*" matches every name) and that may never be deleted while another run
// may wait on it, whereas the mutex leaves the folder as it is, serves every volume the run
// can write (FAT and exFAT as well as NTFS and shares), and is released by the system however
// the process ends (the next owner is told it was abandoned). It does not reach other
// machines; README says so. It is made with a security descriptor that lets every account
// of the machine wait on it and release it and nothing more, and opened asking for no more
// than that, so that a task running as a service account and a run started by hand meet the
// same mutex whichever of them made it. One of that name that this account may not use is
// waited for like a busy lock until it is gone, never exchanged for another object.

namespace {

// How long a wait sleeps between tries to open a mutex of the name that this account may not
// use, which goes when the last process that holds it ends.
constexpr DWORD kForeignLockRetryMilliseconds = 500;

HANDLE open_folder_lock(const FileIdentity& identity, DWORD& systemError)
{
    std::uint16_t name[win32::kLockNameRoom];
    win32::folder_lock_name(identity, name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(win32::kLockSecurity),
                                                               SDDL_REVISION_1, &descriptor, nullptr) == 0) {
        systemError = ::GetLastError();
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE mutex = ::CreateMutexExW(&attributes, reinterpret_cast<const wchar_t*>(name), 0,
                                    SYNCHRONIZE | MUTEX_MODIFY_STATE);
    systemError = (mutex == nullptr) ? ::GetLastError() : 0;
    (void)::LocalFree(descriptor);  // the mutex keeps its own copy
    return mutex;
}

}  // namespace

bool os_lock_folder(OsHandle folder, bool wait, int& error)
{
    HeldRecord& record = record_of(folder);
    FileIdentity identity{};
    if (!identity_of_handle(record.folder, identity, error)) {
        return false;
    }
    DWORD systemError = 0;
    HANDLE mutex = open_folder_lock(identity, systemError);
    while (mutex == nullptr && systemError == ERROR_ACCESS_DENIED && wait) {
        ::Sleep(kForeignLockRetryMilliseconds);
        mutex = open_folder_lock(identity, systemError);
    }
    if (mutex == nullptr) {
        error = (systemError == ERROR_ACCESS_DENIED) ? EWOULDBLOCK : win32::error_number_of(systemError);
        return false;
    }
    DWORD waited = ::WaitForSingleObject(mutex, wait ? INFINITE : 0);
    // An abandoned mutex was held by a run that ended without releasing it: now it is ours.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        record.lockMutex = mutex;
        return true;
    }
    close_quietly(mutex);  // not taken
    error = (waited == WAIT_TIMEOUT) ? EWOULDBLOCK : EIO;
    return false;
}

void os_unlock_folder(OsHandle folder)
{
    HeldRecord& record = record_of(folder);
    if (record.lockMutex != nullptr) {
        (void)::ReleaseMutex(record.lockMutex);  // ends with the handle in any case
        close_quietly(record.lockMutex);
        record.lockMutex = nullptr;
    }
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
            error = win32::error_number_of(systemError);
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
        error = (systemError == ERROR_NO_MORE_FILES) ? 0 : win32::error_number_of(systemError);
        return false;
    }
    std::uint16_t units[MAX_PATH];
    std::size_t count = 0;
    while (count < MAX_PATH && state.found.cFileName[count] != L'\0') {
        units[count] = static_cast<std::uint16_t>(state.found.cFileName[count]);
        ++count;
    }
    (void)win32::name_from_utf16(units, count, state.name, sizeof(state.name), state.unrepresentable);  // a name fits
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

// --- For the Windows test programs (os_win32.h) ---

bool os_win32_system_path(const char* path, std::uint16_t* out, std::size_t room, std::size_t& length, int& error)
{
    if (!system_path(path, entryRoom, error)) {
        return false;
    }
    if (entryRoom.length >= room) {
        error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, entryRoom.units, (entryRoom.length + 1) * sizeof(std::uint16_t));
    length = entryRoom.length;
    return true;
}

// --- Stopping ---

namespace {

void (*stopHandler)(int) = nullptr;

BOOL WINAPI on_console_event(DWORD event)
{
    if (stopHandler == nullptr) {
        return FALSE;
    }
    stopHandler(SIGINT);
    // Closing the console, logging off and shutting down end the process once this returns:
    // the run is given the time the system allows to reach its end.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void os_stop_signals_catch(void (*handler)(int signal))
{
    stopHandler = handler;
    (void)::SetConsoleCtrlHandler(on_console_event, TRUE);  // without a console there is nothing to catch
}

void os_end_by_signal(int)
{
    // The status Windows gives a program that Ctrl-C ended.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

long os_status_of_signal(int) { return static_cast<long>(static_cast<DWORD>(STATUS_CONTROL_C_EXIT)); }

// --- Console ---

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Whether the process's window station can be seen: a task that runs whether its user is
// logged on or not gets one that cannot (WSF_VISIBLE clear). A station that cannot be asked
// counts as one that cannot be seen.
bool window_station_visible()
{
    HWINSTA station = ::GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return station != nullptr && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed) != 0 &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Whether standard output is a console window, asked once.
bool output_is_window()
{
    static const bool window = is_console(::GetStdHandle(STD_OUTPUT_HANDLE));
    return window;
}

// Code page 850 bytes to a console window, as the characters they stand for: through the
// window's own call for UTF-16 text, so that its code page does not matter.
void write_to_window(HANDLE output, const char* bytes, std::size_t count)
{
    std::uint16_t units[512];
    while (count > 0) {
        std::size_t length = console_bytes_to_utf16(bytes, count, units, 512);
        std::size_t written = 0;
        while (written < length) {
            DWORD done = 0;
            if (::WriteConsoleW(output, reinterpret_cast<const wchar_t*>(units + written),
                                static_cast<DWORD>(length - written), &done, nullptr) == 0 ||
                done == 0) {
                return;  // failures of console output are not looked at: the run goes on
            }
            written += done;
        }
        bytes += length;
        count -= length;
    }
}

}  // namespace

ConsoleForm os_console_form() { return output_is_window() ? ConsoleForm::Window : ConsoleForm::Bytes; }

void os_console_write(const char* bytes, std::size_t count)
{
    // Straight to the handle, not through the C runtime's descriptor 1, whose text mode
    // would add a CR to every line end that already has one.
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;  // no standard output: console lines are not looked at
    }
    if (output_is_window()) {
        write_to_window(output, bytes, count);
        return;
    }
    while (count > 0) {
        DWORD want = static_cast<DWORD>(count < (1U << 30) ? count : (1U << 30));
        DWORD written = 0;
        if (::WriteFile(output, bytes, want, &written, nullptr) == 0 || written == 0) {
            return;  // failures of console output are not looked at: the run goes on
        }
        bytes += written;
        count -= written;
    }
}

void os_wait_key()
{
    win32::KeyWaitFacts facts{};
    facts.inputIsConsole = is_console(::GetStdHandle(STD_INPUT_HANDLE));
    facts.stationVisible = facts.inputIsConsole && window_station_visible();
    facts.consoleWindow = ::GetConsoleWindow() != nullptr;
    if (!win32::key_wait_possible(facts)) {
        return;  // nobody can see the closing line, or press a key: the wait ends at once
    }
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return;  // no console to read: the wait ends at once
    }
    // Key events are read one by one, so nothing is echoed; Ctrl-C stays a signal that
    // ends the program, as the console's processed input makes it.
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (::ReadConsoleInputW(input, &record, 1, &got) == 0 || got == 0) {
            break;  // the console went away: nothing more can come
        }
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            record.Event.KeyEvent.uChar.UnicodeChar != 0) {
            break;
        }
    }
    close_quietly(input);  // only read
}
