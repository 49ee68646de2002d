// The system calls under the platform front on Windows (os.h): the C runtime's descriptors
// where they give the program's meaning as they are (binary, not inherited, exclusive
// creation, 64-bit offsets, errno and strerror), and Win32 where the C runtime has nothing
// fitting: attributes, the folder listing, the identity of a file, and the console window.
// Win32 failures are told as the errno value of the same meaning, so that the messages
// show the C library's text on this system as on every other.
#include "platform/os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

int descriptor_of(OsHandle handle) { return static_cast<int>(handle); }

// A single read or write moves at most this much, well inside the C runtime's unsigned int.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

// The room for a path handed to the system with a suffix of its own, such as "/*".
constexpr std::size_t kSystemPathRoom = 1024;

// The errno value for a Win32 error: the few a file, folder or listing call gives.
int error_number_of(DWORD systemError)
{
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

// path followed by suffix in room; false when it does not fit.
bool join_path(const char* path, const char* suffix, char (&room)[kSystemPathRoom])
{
    std::size_t pathLength = std::strlen(path);
    std::size_t suffixLength = std::strlen(suffix);
    if (pathLength + suffixLength >= kSystemPathRoom) {
        return false;
    }
    std::memcpy(room, path, pathLength);
    std::memcpy(room + pathLength, suffix, suffixLength + 1);
    return true;
}

// Opens a file through the C runtime: binary, never inherited by a child process.
bool open_descriptor(const char* path, int flags, OsHandle& handle, int& error)
{
    int descriptor = ::_open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    handle = descriptor;
    return true;
}

}  // namespace

void os_start()
{
    // A missing drive or an empty card reader must fail the call, not stop the run in a
    // dialog box that nobody at a scheduled run can answer.
    (void)::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);  // the previous mode is not needed
}

// --- Files ---

bool os_open_read(const char* path, OsHandle& handle, int& error)
{
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;  // the C runtime would say EACCES, which hides the cause
        return false;
    }
    return open_descriptor(path, _O_RDONLY, handle, error);
}

bool os_open_read_nofollow(const char* path, OsHandle& handle, int& error)
{
    // Opened on the entry itself: a symbolic link or junction is not followed but refused.
    // Deleting is shared, so that the source can be deleted while it is still open.
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = error_number_of(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information) == 0) {
        error = error_number_of(::GetLastError());
        (void)::CloseHandle(file);  // the open is reported as failed
        return false;
    }
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ELOOP;
        (void)::CloseHandle(file);  // the open is reported as failed
        return false;
    }
    int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        error = EMFILE;
        (void)::CloseHandle(file);  // the open is reported as failed
        return false;
    }
    handle = descriptor;
    return true;
}

bool os_open_write(const char* path, WriteOpen how, OsHandle& handle, int& error)
{
    // A symbolic link or junction in place of the file is not followed: whoever can write
    // into a folder must not make the test file or the log empty a file elsewhere.
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = EACCES;
        return false;
    }
    int flags = _O_WRONLY | _O_CREAT;
    if (how == WriteOpen::Truncate) {
        flags |= _O_TRUNC;
    } else if (how == WriteOpen::Append) {
        flags |= _O_APPEND;
    }
    return open_descriptor(path, flags, handle, error);
}

bool os_create_new(const char* path, OsHandle& handle, int& error)
{
    return open_descriptor(path, _O_WRONLY | _O_CREAT | _O_EXCL, handle, error);
}

std::int64_t os_read(OsHandle handle, unsigned char* bytes, std::int64_t count, int& error)
{
    auto want = static_cast<unsigned int>(count < kLargestTransfer ? count : kLargestTransfer);
    int got = ::_read(descriptor_of(handle), bytes, want);
    if (got < 0) {
        error = errno;
        return -1;
    }
    return got;
}

bool os_write(OsHandle handle, const unsigned char* bytes, std::int64_t count, int& error)
{
    while (count > 0) {
        auto want = static_cast<unsigned int>(count < kLargestTransfer ? count : kLargestTransfer);
        int written = ::_write(descriptor_of(handle), bytes, want);
        if (written < 0) {
            error = errno;
            return false;
        }
        if (written == 0) {
            error = ENOSPC;  // the C runtime's way of telling a full disk
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool os_seek(OsHandle handle, std::int64_t offset, int& error)
{
    if (::_lseeki64(descriptor_of(handle), offset, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_close(OsHandle handle, int& error)
{
    if (::_close(descriptor_of(handle)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_file_size(OsHandle handle, std::int64_t& size, int& error)
{
    __int64 length = ::_filelengthi64(descriptor_of(handle));
    if (length < 0) {
        error = errno;
        return false;
    }
    size = length;
    return true;
}

std::int64_t os_copy_range(OsHandle, OsHandle, std::int64_t, int& error)
{
    // Windows copies between open files only as whole files; the front copies the range.
    error = ENOSYS;
    return -1;
}

LeaseOutcome os_take_read_lease(OsHandle& handle, int& error)
{
    // The lease of Windows is a sharing mode: a second open of the same file that refuses
    // to share writing. It fails while another open may write, and while it is held no
    // writer can open the file, so it is never broken. Deleting stays shared.
    HANDLE current = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_of(handle)));
    HANDLE reopened = ::ReOpenFile(current, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (reopened == INVALID_HANDLE_VALUE) {
        DWORD systemError = ::GetLastError();
        error = (systemError == ERROR_SHARING_VIOLATION) ? EAGAIN : error_number_of(systemError);
        return (systemError == ERROR_SHARING_VIOLATION) ? LeaseOutcome::BeingWritten : LeaseOutcome::Unavailable;
    }
    int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(reopened), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        (void)::CloseHandle(reopened);  // the file stays open under its first handle
        error = EMFILE;
        return LeaseOutcome::Unavailable;
    }
    // The new open stands at the start of the file, as the first one still does.
    (void)::_close(descriptor_of(handle));  // only opened for reading, nothing read yet
    handle = descriptor;
    return LeaseOutcome::Held;
}

bool os_lease_broken(OsHandle) { return false; }

bool os_file_identity(OsHandle handle, FileIdentity& identity, int& error)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_of(handle)));
    BY_HANDLE_FILE_INFORMATION information{};
    if (file == INVALID_HANDLE_VALUE || ::GetFileInformationByHandle(file, &information) == 0) {
        error = error_number_of(::GetLastError());
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.objectHigh = 0;
    identity.object = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

bool os_file_last_change(OsHandle handle, std::int64_t& seconds, int& error)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_of(handle)));
    FILETIME created{};
    FILETIME accessed{};
    FILETIME written{};
    if (file == INVALID_HANDLE_VALUE || ::GetFileTime(file, &created, &accessed, &written) == 0) {
        error = error_number_of(::GetLastError());
        return false;
    }
    // 100-nanosecond steps since 1601: the later of the creation (a copy keeps the writes
    // but not the time it arrived) and the last write.
    auto seconds_of = [](const FILETIME& time) {
        std::uint64_t steps = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        return static_cast<std::int64_t>(steps / 10000000ULL) - 11644473600LL;
    };
    std::int64_t createdSeconds = seconds_of(created);
    std::int64_t writtenSeconds = seconds_of(written);
    seconds = createdSeconds > writtenSeconds ? createdSeconds : writtenSeconds;
    return true;
}

bool os_file_truncate(OsHandle handle, int& error)
{
    if (::_chsize_s(descriptor_of(handle), 0) != 0 || ::_lseeki64(descriptor_of(handle), 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_lock_file(OsHandle handle, bool wait, int& error)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_of(handle)));
    OVERLAPPED whole{};
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (file == INVALID_HANDLE_VALUE || ::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole) == 0) {
        DWORD systemError = ::GetLastError();
        error = (systemError == ERROR_LOCK_VIOLATION || systemError == ERROR_IO_PENDING) ? EWOULDBLOCK
                                                                                         : error_number_of(systemError);
        return false;
    }
    return true;
}

bool os_sync_file(OsHandle handle, int& error)
{
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_of(handle)));
    if (file == INVALID_HANDLE_VALUE || ::FlushFileBuffers(file) == 0) {
        error = error_number_of(::GetLastError());
        return false;
    }
    return true;
}

// Windows has no call that flushes a whole volume for an ordinary user: each file is
// flushed on its own before it is closed.
bool os_volume_sync_available() { return false; }

SyncOutcome os_sync_volume_path(const char*, int&) { return SyncOutcome::NotNeeded; }

// --- File system ---

EntryKind os_query(const char* path, int& error)
{
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ? EntryKind::Directory : EntryKind::Other;
    }
    DWORD systemError = ::GetLastError();
    error = error_number_of(systemError);
    std::size_t length = std::strlen(path);
    if (length >= 2 && path[length - 1] == '.' && path[length - 2] == '/' && length - 2 < kSystemPathRoom) {
        // "name/." behind a plain file: the name is taken by that file.
        char parent[kSystemPathRoom];
        std::memcpy(parent, path, length - 2);
        parent[length - 2] = '\0';
        DWORD parentAttributes = ::GetFileAttributesA(parent);
        if (parentAttributes != INVALID_FILE_ATTRIBUTES && (parentAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return EntryKind::Other;
        }
    }
    return EntryKind::Failed;
}

bool os_make_directory(const char* path, int& error)
{
    if (::_mkdir(path) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_identity(const char* path, FileIdentity& identity, int& error)
{
    // Opened for no access at all, only to ask; the backup flag lets a folder be opened.
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = error_number_of(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = ::GetFileInformationByHandle(file, &information) != 0;
    if (!known) {
        error = error_number_of(::GetLastError());
    }
    (void)::CloseHandle(file);  // only asked
    if (!known) {
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.objectHigh = 0;
    identity.object = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

bool os_rename_new(const char* from, const char* to, int& error)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing entry is never replaced; the move is on
    // disk when the call returns.
    if (::MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) == 0) {
        DWORD systemError = ::GetLastError();
        error = (systemError == ERROR_ALREADY_EXISTS || systemError == ERROR_FILE_EXISTS) ? EEXIST
                                                                                          : error_number_of(systemError);
        return false;
    }
    return true;
}

// A folder's entries reach the disk with the files' metadata on NTFS: nothing to flush.
SyncOutcome os_sync_folder_path(const char*, int&) { return SyncOutcome::NotNeeded; }

unsigned long os_process_id() { return ::GetCurrentProcessId(); }

std::int64_t os_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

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

bool os_delete(const char* path, int& error)
{
    if (::_unlink(path) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// --- Folder listing ---
//
// The front lists one folder at a time, so there is one listing; its handle is the
// address of this record.

namespace {

struct Listing {
    bool inUse = false;
    HANDLE search = INVALID_HANDLE_VALUE;  // none for a folder that holds no entry at all
    bool firstPending = false;             // the entry FindFirstFileA gave is not yet taken
    WIN32_FIND_DATAA found{};
};

Listing theListing;

Listing& listing_of(OsHandle listing) { return *reinterpret_cast<Listing*>(listing); }

}  // namespace

// --- Held folders ---
//
// A held folder is a handle of the folder opened without delete sharing, so that it cannot
// be renamed or removed while the run holds it, and its path, to which the names of its
// entries are joined for the calls that name files by path. Its OsHandle is the address of
// its record.

namespace {

struct HeldRecord {
    bool inUse = false;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE lockMutex = nullptr;  // the folder's lock, while held
    char path[kSystemPathRoom] = {};
};

constexpr int kHeldRecords = 64;
HeldRecord heldRecords[kHeldRecords];

HeldRecord& record_of(OsHandle folder) { return *reinterpret_cast<HeldRecord*>(folder); }

// The path of the entry name of a held folder; false when it does not fit.
bool entry_path_of(OsHandle folder, const char* name, char (&path)[kSystemPathRoom])
{
    return join_path(record_of(folder).path, "/", path) && join_path(path, name, path);
}

HoldOutcome hold_path(const char* path, OsHandle& folder, int& error)
{
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = error_number_of(::GetLastError());
        return HoldOutcome::Failed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return HoldOutcome::NotAFolder;
    }
    HeldRecord* free = nullptr;
    for (HeldRecord& record : heldRecords) {
        if (!record.inUse) {
            free = &record;
            break;
        }
    }
    if (free == nullptr || std::strlen(path) >= sizeof(free->path)) {
        error = free == nullptr ? EMFILE : ENAMETOOLONG;
        return HoldOutcome::Failed;
    }
    // No delete sharing: while the run holds the folder, nobody can rename it away.
    HANDLE handle = ::CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = error_number_of(::GetLastError());
        return HoldOutcome::Failed;
    }
    free->inUse = true;
    free->folder = handle;
    free->lockMutex = nullptr;
    std::memcpy(free->path, path, std::strlen(path) + 1);
    folder = reinterpret_cast<OsHandle>(free);
    return HoldOutcome::Held;
}

bool identity_of_handle(HANDLE file, FileIdentity& identity, int& error)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information) == 0) {
        error = error_number_of(::GetLastError());
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.objectHigh = 0;
    identity.object = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

}  // namespace

HoldOutcome os_hold_folder(const char* path, OsHandle& folder, int& error) { return hold_path(path, folder, error); }

HoldOutcome os_hold_folder_at(OsHandle parent, const char* name, OsHandle& folder, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(parent, name, path)) {
        error = ENAMETOOLONG;
        return HoldOutcome::Failed;
    }
    return hold_path(path, folder, error);
}

bool os_make_folder_at(OsHandle parent, const char* name, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(parent, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_make_directory(path, error);
}

void os_release_folder(OsHandle folder)
{
    HeldRecord& record = record_of(folder);
    os_unlock_folder(folder);
    (void)::CloseHandle(record.folder);  // only held
    record.folder = INVALID_HANDLE_VALUE;
    record.inUse = false;
}

bool os_folder_identity(OsHandle folder, FileIdentity& identity, int& error)
{
    return identity_of_handle(record_of(folder).folder, identity, error);
}

EntryKind os_query_at(OsHandle folder, const char* name, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return EntryKind::Failed;
    }
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ? EntryKind::Directory : EntryKind::Other;
    }
    DWORD systemError = ::GetLastError();
    if (systemError == ERROR_FILE_NOT_FOUND || systemError == ERROR_PATH_NOT_FOUND) {
        return EntryKind::None;
    }
    error = error_number_of(systemError);
    return EntryKind::Failed;
}

bool os_identity_at(OsHandle folder, const char* name, FileIdentity& identity, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_identity(path, identity, error);
}

bool os_delete_at(OsHandle folder, const char* name, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_delete(path, error);
}

bool os_remove_folder_at(OsHandle folder, const char* name, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    if (::_rmdir(path) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_rename_at(OsHandle fromFolder, const char* fromName, OsHandle toFolder, const char* toName, int& error)
{
    char from[kSystemPathRoom];
    char to[kSystemPathRoom];
    if (!entry_path_of(fromFolder, fromName, from) || !entry_path_of(toFolder, toName, to)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_rename_new(from, to, error);
}

bool os_open_read_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_open_read_nofollow(path, file, error);
}

bool os_create_new_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_create_new(path, file, error);
}

bool os_open_write_at(OsHandle folder, const char* name, WriteOpen how, OsHandle& file, int& error)
{
    char path[kSystemPathRoom];
    if (!entry_path_of(folder, name, path)) {
        error = ENAMETOOLONG;
        return false;
    }
    return os_open_write(path, how, file, error);
}

// A folder's entries reach the disk with the files' metadata on NTFS: nothing to flush.
SyncOutcome os_sync_folder(OsHandle, int&) { return SyncOutcome::NotNeeded; }

SyncOutcome os_sync_volume(OsHandle, int&) { return SyncOutcome::NotNeeded; }

// A folder cannot carry a byte-range lock on Windows. Its lock is a named mutex made from the
// folder's volume serial number and file index, so that every process that opens the folder
// under any of its names meets the same one.
bool os_lock_folder(OsHandle folder, bool wait, int& error)
{
    HeldRecord& record = record_of(folder);
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(record.folder, &information) == 0) {
        error = error_number_of(::GetLastError());
        return false;
    }
    // Global first, so that a scheduled run in the services' session and a run started by
    // hand meet one mutex; a user who may not create global objects gets the session's own.
    HANDLE mutex = nullptr;
    for (const char* scope : {"Global", "Local"}) {
        char name[96];
        (void)std::snprintf(name, sizeof(name), "%s\\finvoice-split-%08lx-%08lx%08lx", scope,
                            static_cast<unsigned long>(information.dwVolumeSerialNumber),
                            static_cast<unsigned long>(information.nFileIndexHigh),
                            static_cast<unsigned long>(information.nFileIndexLow));  // always fits
        mutex = ::CreateMutexA(nullptr, FALSE, name);
        if (mutex != nullptr || ::GetLastError() != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    if (mutex == nullptr) {
        error = error_number_of(::GetLastError());
        return false;
    }
    DWORD waited = ::WaitForSingleObject(mutex, wait ? INFINITE : 0);
    // An abandoned mutex was held by a run that ended without releasing it: now it is ours.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        record.lockMutex = mutex;
        return true;
    }
    (void)::CloseHandle(mutex);  // not taken
    error = (waited == WAIT_TIMEOUT) ? EWOULDBLOCK : EIO;
    return false;
}

void os_unlock_folder(OsHandle folder)
{
    HeldRecord& record = record_of(folder);
    if (record.lockMutex != nullptr) {
        (void)::ReleaseMutex(record.lockMutex);  // ends with the handle in any case
        (void)::CloseHandle(record.lockMutex);
        record.lockMutex = nullptr;
    }
}

bool os_directory_open_at(OsHandle folder, OsHandle& listing, int& error)
{
    return os_directory_open(record_of(folder).path, listing, error);
}

bool os_directory_open(const char* folder, OsHandle& listing, int& error)
{
    if (theListing.inUse) {
        error = EMFILE;
        return false;
    }
    char pattern[kSystemPathRoom];
    std::size_t length = std::strlen(folder);
    bool endsInSeparator = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == ':');
    if (!join_path(folder, endsInSeparator ? "*" : "/*", pattern)) {
        error = ENAMETOOLONG;
        return false;
    }
    // Every name is listed: the front matches them itself, since the system's own
    // matching would also take names whose 8.3 short form matches.
    HANDLE search = ::FindFirstFileA(pattern, &theListing.found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD systemError = ::GetLastError();
        DWORD attributes = ::GetFileAttributesA(folder);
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

bool os_directory_next(OsHandle listing, const char*& name, int& error)
{
    Listing& state = listing_of(listing);
    if (state.search == INVALID_HANDLE_VALUE) {
        error = 0;
        return false;
    }
    if (state.firstPending) {
        state.firstPending = false;
    } else if (::FindNextFileA(state.search, &state.found) == 0) {
        DWORD systemError = ::GetLastError();
        error = (systemError == ERROR_NO_MORE_FILES) ? 0 : error_number_of(systemError);
        return false;
    }
    name = state.found.cFileName;
    return true;
}

void os_directory_entry(OsHandle listing, const char*, bool& isDirectory, std::int64_t& size)
{
    // The name is the one just given, whose data the listing still holds.
    const WIN32_FIND_DATAA& found = listing_of(listing).found;
    isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size = isDirectory ? 0
                       : static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                                   found.nFileSizeLow);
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

}  // namespace

ConsoleForm os_console_form()
{
    return is_console(::GetStdHandle(STD_OUTPUT_HANDLE)) ? ConsoleForm::Utf16 : ConsoleForm::Bytes;
}

void os_console_write(const char* bytes, std::size_t count)
{
    // Straight to the handle, not through the C runtime's descriptor 1, whose text mode
    // would add a CR to every line end that already has one.
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;  // no standard output: console lines are not looked at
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

void os_console_write_utf16(const std::uint16_t* units, std::size_t count)
{
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    static_assert(sizeof(wchar_t) == sizeof(std::uint16_t), "UTF-16 units are the console's characters");
    while (count > 0) {
        DWORD want = static_cast<DWORD>(count < 4096 ? count : 4096);
        DWORD written = 0;
        if (::WriteConsoleW(output, reinterpret_cast<const wchar_t*>(units), want, &written, nullptr) == 0 ||
            written == 0) {
            return;  // failures of console output are not looked at: the run goes on
        }
        units += written;
        count -= written;
    }
}

void os_wait_key()
{
    // Standard input that is not the console (a file, a pipe, a scheduled run) means that
    // nobody is there to press a key.
    if (!is_console(::GetStdHandle(STD_INPUT_HANDLE))) {
        return;
    }
    HANDLE input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
    (void)::CloseHandle(input);  // only read
}
