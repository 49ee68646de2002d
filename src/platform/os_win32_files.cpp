// Open files on Windows, under the streams of the platform front: reading, writing and
// seeking through Win32 handles, the size, identity and times of change of an open file, the
// lease of a material file (a second open that shares no writing), the lock of the log, the
// read-only attribute a copy takes from its source, and flushes to stable storage; and the
// process's start and clocks, whose 100-nanosecond steps since 1601 are the files' own. Win32
// failures are told as the C library's error of the same meaning, so that the messages show
// the C library's text on this system as on every other.
#include <cerrno>
#include <ctime>

#include "platform/os_win32.h"

using namespace win32;

namespace {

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

// A single read or write moves at most this much, well inside a DWORD.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

// 100-nanosecond steps from 1601 to 1970.
constexpr std::int64_t kStepsBefore1970 = 116444736000000000LL;

std::int64_t steps_of(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

// --- The process ---

void os_start()
{
    // A missing drive or an empty card reader must fail the call, not stop the run in a
    // dialog box that nobody at a scheduled run can answer.
    (void)::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);  // the previous mode is not needed
}

unsigned long os_process_id() { return ::GetCurrentProcessId(); }

std::int64_t os_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t os_clock_milliseconds() { return static_cast<std::int64_t>(::GetTickCount64()); }

std::int64_t os_clock_nanoseconds()
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return (steps_of(now) - kStepsBefore1970) * 100;
}

void os_pause_microseconds(int microseconds) { ::Sleep(static_cast<DWORD>((microseconds + 999) / 1000)); }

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

// The lease of Windows is a sharing mode: a second open of the same file that shares no
// writing, made with ReOpenFile, where "you cannot request a sharing mode that conflicts with
// the access mode specified in a previous open request whose handle is still open", nor an
// access that conflicts with such a request's sharing (ERROR_SHARING_VIOLATION). So it fails
// while another open may write, whatever that open shares, and while it is held no writer can
// open the file: it is never broken. It asks for what the file's archive step needs
// as well: the right to delete or rename the file (DELETE), so that a holder that shares no
// deleting (a backup or virus scanner reading with read and write sharing only) makes the file
// one that is still being written now, not an archive step that fails after every message is
// written; and writing, so that the file's bytes, which the sender may not have flushed, can be
// put on stable storage through it before the file becomes the archive copy (FlushFileBuffers:
// "the file handle must have the GENERIC_WRITE access right"). What the account may not have is
// left out in turn: writing (a file with the read-only attribute, whose flush then fails and
// which the delivery copies), then deleting (a file the account may not delete, whose archive
// step then fails as it would without a lease).
constexpr DWORD kLeaseAccess[] = {GENERIC_READ | GENERIC_WRITE | DELETE, GENERIC_READ | DELETE, GENERIC_READ};

LeaseOutcome os_take_read_lease(OsHandle& file, int& error)
{
    HANDLE current = handle_of(file);
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE reopened = INVALID_HANDLE_VALUE;
    DWORD systemError = ERROR_ACCESS_DENIED;
    for (DWORD access : kLeaseAccess) {
        reopened = ::ReOpenFile(current, access, share, 0);
        systemError = (reopened == INVALID_HANDLE_VALUE) ? ::GetLastError() : 0;
        if (systemError != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    if (reopened == INVALID_HANDLE_VALUE) {
        bool beingWritten = systemError == ERROR_SHARING_VIOLATION;
        error = beingWritten ? EAGAIN : error_number_of(systemError);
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

bool os_keep_read_only(OsHandle source, OsHandle copy, int& error)
{
    // The copy is written through a handle with GENERIC_WRITE, which holds the right to write
    // its attributes; the attribute refuses later opens for writing, not this one.
    FILE_BASIC_INFO sourceBasic{};
    FILE_BASIC_INFO copyBasic{};
    if (::GetFileInformationByHandleEx(handle_of(source), FileBasicInfo, &sourceBasic, sizeof(sourceBasic)) == 0 ||
        ::GetFileInformationByHandleEx(handle_of(copy), FileBasicInfo, &copyBasic, sizeof(copyBasic)) == 0) {
        error = system_error();
        return false;
    }
    if ((sourceBasic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return true;
    }
    FILE_BASIC_INFO marked{};  // times of zero: the copy's own stay
    marked.FileAttributes = (copyBasic.FileAttributes & kSettableAttributes) | FILE_ATTRIBUTE_READONLY;
    if (::SetFileInformationByHandle(handle_of(copy), FileBasicInfo, &marked, sizeof(marked)) == 0) {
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
                                                                                         : error_number_of(systemError);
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
    // right": a material file read through a lease without writing (one with the read-only
    // attribute) fails here with EACCES. No second open for writing is tried: while the run
    // holds the file, its own lease shares no writing, and the attribute refuses one anyway.
    if (::FlushFileBuffers(handle_of(file)) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

// The flush of a whole volume (FlushFileBuffers on a handle of the volume) needs
// administrative privileges: each file is flushed on its own before it is closed instead.
bool os_volume_sync_available() { return false; }

SyncOutcome os_sync_volume(OsHandle, int&) { return SyncOutcome::NotNeeded; }
