// Held folders on Windows: the walk that reaches a folder level by level, following a link on
// the way only when it belongs to the run's own account, SYSTEM or the Administrators; the
// folders made and flushed; and the lock of a folder, a named mutex of its identity that every
// process of the machine meets. Each held folder keeps a handle without delete sharing and its
// link-free \\?\ path (HeldRecord, os_win32.h), to which the names of its entries are joined
// (os_win32_entries.cpp).
#include <cerrno>
#include <cstring>

#include "platform/os_win32.h"

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

using namespace win32;

// --- Held folders ---

namespace {

constexpr int kHeldRecords = 64;
HeldRecord heldRecords[kHeldRecords];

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
    bool trusted = is_trusted_owner(owner);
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
    if (start + count * sizeof(std::uint16_t) > got || count >= kPathRoom || count == 0) {
        error = EINVAL;
        return false;
    }
    static std::uint16_t substitute[kPathRoom];
    std::memcpy(substitute, reparseRoom + start, count * sizeof(std::uint16_t));
    substitute[count] = 0;
    if (symbolic && (flags & SYMLINK_FLAG_RELATIVE) != 0) {
        // Relative to the link's folder, which holds no link: its ".." are the folder's own.
        target.length = extended_path(folder.units, substitute, target.units, kPathRoom);
    } else if (count > 4 && substitute[0] == u'\\' && substitute[1] == u'?' && substitute[2] == u'?' &&
               substitute[3] == u'\\') {
        substitute[1] = u'\\';  // the system's own "\??\" is "\\?\" for a Win32 call
        target.length = extended_path(kEmptyPath, substitute, target.units, kPathRoom);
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
    bool belowWorkingFolder = path_needs_base(first) && first[0] != u'/' && first[0] != u'\\' && first[1] != u':';
    if (!belowWorkingFolder) {
        return root_length(walk.path);
    }
    const WidePath* base = base_of(first, error);
    if (base == nullptr) {
        return 0;
    }
    // The working folder in the same form as the walk's path, and the part the two share.
    walk.level.length = extended_path(base->units, kEmptyPath, walk.level.units, kPathRoom);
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

void os_release_folder(OsHandle folder)
{
    HeldRecord& record = record_of(folder);
    os_unlock_folder(folder);
    close_quietly(record.folder);
    record.folder = INVALID_HANDLE_VALUE;
    record.inUse = false;
}

// No proof here that a folder's time of change moves with every change of its entries,
// whatever the file system: a folder is listed on every run, so no record of its names is
// kept (no stamp, no note, no watch).
bool os_folder_stamp(OsHandle, FolderStamp&, int& error)
{
    error = ENOSYS;
    return false;
}

bool os_watch_folders(OsHandle&, const OsHandle*, int, int*, int& error)
{
    error = ENOSYS;
    return false;
}

bool os_watched_changes(OsHandle, const int*, int, WatchedChange, void*) { return false; }

void os_end_watch(OsHandle, const int*, int) {}

void os_close_watch(OsHandle) {}

bool os_set_folder_note(OsHandle, const unsigned char*, int, int& error)
{
    error = ENOSYS;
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

bool os_folder_identity(OsHandle folder, FileIdentity& identity, int& error)
{
    return identity_of_handle(record_of(folder).folder, identity, error);
}

// Puts a folder's entries on stable storage: FlushFileBuffers on the folder, which writes
// "file data and metadata in the file cache" and makes the storage flush its own cache
// (NtFlushBuffersFileEx, whose flush of file data alone is "not valid with volume or directory
// handles": the plain flush is). A flush refuses a handle that has "neither write nor append
// access" (STATUS_ACCESS_DENIED), so the folder is opened with FILE_ADD_FILE, a folder's name
// for the write access (FILE_WRITE_DATA), and nothing more. On NTFS the flush commits the file
// system's log, which holds every rename, creation and deletion in the folder. A file system
// that has no flush of a folder (ERROR_INVALID_FUNCTION, as some network and guest file
// systems answer) cannot be asked for more: there it is not needed of the program, nothing it
// could do would change what is kept.
SyncOutcome os_sync_folder(OsHandle folder, int& error)
{
    HANDLE handle = ::CreateFileW(record_of(folder).path.text(), FILE_ADD_FILE | SYNCHRONIZE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = system_error();
        return SyncOutcome::Failed;
    }
    SyncOutcome outcome = SyncOutcome::Synced;
    if (::FlushFileBuffers(handle) == 0) {
        DWORD systemError = ::GetLastError();
        bool noFlushHere = systemError == ERROR_INVALID_FUNCTION || systemError == ERROR_NOT_SUPPORTED;
        error = error_number_of(systemError);
        outcome = noFlushHere ? SyncOutcome::NotNeeded : SyncOutcome::Failed;
    }
    close_quietly(handle);
    return outcome;
}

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
    std::uint16_t name[kLockNameRoom];
    folder_lock_name(identity, name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(kLockSecurity),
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
        error = (systemError == ERROR_ACCESS_DENIED) ? EWOULDBLOCK : error_number_of(systemError);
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
