// The system calls under the platform front that only Linux has (os.h): the walk to a held
// folder level by level through O_PATH descriptors, the flush of a whole volume (syncfs),
// renames that never replace an entry (renameat2), read leases, and copies between files in
// the kernel (copy_file_range). The rest of the POSIX calls is in os_posix.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/os_posix.h"

namespace {

// How many symbolic links one walk may follow, as the system's own limit for a path.
constexpr int kLinkDepthMax = 40;

// A single copy moves at most this much, well inside ssize_t on every system.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

// Whether a symbolic link may be followed: it belongs to the account the process runs as,
// or to root. A link that another account made in a folder it can write (a shared source
// folder) would otherwise send the run's files wherever that account chose: the rule the
// system itself keeps for links in shared sticky folders.
bool link_is_trusted(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

struct Walk {
    HoldOutcome outcome;
    int descriptor;  // an O_PATH descriptor of the folder reached, when Held
    int error;
};

Walk walk_path(int base, const char* path, int depth);

// One level of a walk: the entry name of the folder at, as an O_PATH descriptor of a folder.
Walk walk_level(int at, const char* name, bool last, int depth)
{
    int entry = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
        return {HoldOutcome::Failed, -1, errno};
    }
    struct stat status {};
    if (::fstat(entry, &status) != 0) {
        int error = errno;
        posix::close_quietly(entry);
        return {HoldOutcome::Failed, -1, error};
    }
    if (S_ISDIR(status.st_mode)) {
        return {HoldOutcome::Held, entry, 0};
    }
    if (!S_ISLNK(status.st_mode)) {
        posix::close_quietly(entry);
        // A file on the way is no folder; as the last level it has the folder's name.
        return last ? Walk{HoldOutcome::NotAFolder, -1, 0} : Walk{HoldOutcome::Failed, -1, ENOTDIR};
    }
    if (!link_is_trusted(status)) {
        posix::close_quietly(entry);
        return {HoldOutcome::NotAFolder, -1, 0};
    }
    if (depth >= kLinkDepthMax) {
        posix::close_quietly(entry);
        return {HoldOutcome::Failed, -1, ELOOP};
    }
    // The target of this very link, read through its descriptor: a link swapped for another
    // after the owner was asked is not the one followed.
    char target[4096];
    ssize_t length = ::readlinkat(entry, "", target, sizeof(target) - 1);
    int error = errno;
    posix::close_quietly(entry);
    if (length < 0) {
        return {HoldOutcome::Failed, -1, error};
    }
    if (length == 0) {
        return {HoldOutcome::Failed, -1, ENOENT};
    }
    target[length] = '\0';
    Walk followed = walk_path(at, target, depth + 1);
    if (followed.outcome == HoldOutcome::NotAFolder && !last) {
        return {HoldOutcome::Failed, -1, ENOTDIR};
    }
    return followed;
}

// Walks path from the folder base (or from the root when it is absolute), level by level.
Walk walk_path(int base, const char* path, int depth)
{
    int current = ::openat(path[0] == '/' ? AT_FDCWD : base, path[0] == '/' ? "/" : ".",
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        return {HoldOutcome::Failed, -1, errno};
    }
    const char* cursor = path;
    for (;;) {
        while (*cursor == '/') {
            ++cursor;
        }
        if (*cursor == '\0') {
            return {HoldOutcome::Held, current, 0};
        }
        const char* end = std::strchr(cursor, '/');
        std::size_t length = (end != nullptr) ? static_cast<std::size_t>(end - cursor) : std::strlen(cursor);
        const char* rest = cursor + length;
        while (*rest == '/') {
            ++rest;
        }
        bool last = *rest == '\0';
        char name[NAME_MAX + 1];
        if (length > NAME_MAX) {
            posix::close_quietly(current);
            return {HoldOutcome::Failed, -1, ENAMETOOLONG};
        }
        std::memcpy(name, cursor, length);
        name[length] = '\0';
        cursor = rest;
        if (std::strcmp(name, ".") == 0) {
            continue;
        }
        Walk level = walk_level(current, name, last, depth);
        posix::close_quietly(current);
        if (level.outcome != HoldOutcome::Held) {
            return level;
        }
        current = level.descriptor;
    }
}

// The walk's folder opened for what a held folder is used for: listing, flushing, locking.
HoldOutcome open_walked(Walk walk, OsHandle& folder, int& error)
{
    if (walk.outcome != HoldOutcome::Held) {
        error = walk.error;
        return walk.outcome;
    }
    int descriptor = ::openat(walk.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int openError = errno;
    posix::close_quietly(walk.descriptor);
    if (descriptor < 0) {
        error = openError;
        return HoldOutcome::Failed;
    }
    folder = descriptor;
    return HoldOutcome::Held;
}

}  // namespace

// --- Held folders ---

HoldOutcome os_hold_folder(const char* path, OsHandle& folder, int& error)
{
    return open_walked(walk_path(AT_FDCWD, path, 0), folder, error);
}

HoldOutcome os_hold_folder_at(OsHandle parent, const char* name, OsHandle& folder, int& error)
{
    return open_walked(walk_level(posix::descriptor_of(parent), name, true, 0), folder, error);
}


SyncOutcome os_sync_volume(OsHandle folder, int& error)
{
    if (::syncfs(posix::descriptor_of(folder)) != 0) {
        error = errno;
        return SyncOutcome::Failed;
    }
    return SyncOutcome::Synced;
}

bool os_volume_sync_available() { return true; }

namespace {

// renameat2 with RENAME_NOREPLACE; on a file system without the flag, a hard link never
// replaces an entry either.
bool rename_without_replacing(int fromFolder, const char* fromName, int toFolder, const char* toName, int& error)
{
    if (::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
    if (::linkat(fromFolder, fromName, toFolder, toName, 0) != 0) {
        error = errno;
        return false;
    }
    if (::unlinkat(fromFolder, fromName, 0) != 0) {
        error = errno;
        (void)::unlinkat(toFolder, toName, 0);  // the file keeps its first name, which the caller still knows
        return false;
    }
    return true;
}

}  // namespace

bool os_rename_at(OsHandle fromFolder, const char* fromName, OsHandle toFolder, const char* toName, int& error)
{
    return rename_without_replacing(posix::descriptor_of(fromFolder), fromName, posix::descriptor_of(toFolder),
                                    toName, error);
}

// --- A watch over the entries of folders ---

bool os_watch_folders(OsHandle& watch, const OsHandle* folders, int count, int* watches, int& error)
{
    int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    constexpr std::uint32_t kChanges =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (int index = 0; index < count; ++index) {
        // The held folder itself, reached through its descriptor: no name that may have been
        // changed meanwhile is walked.
        char path[64];
        (void)std::snprintf(path, sizeof(path), "/proc/self/fd/%d", posix::descriptor_of(folders[index]));  // always fits
        watches[index] = ::inotify_add_watch(descriptor, path, kChanges);
        if (watches[index] < 0) {
            error = errno;
            posix::close_quietly(descriptor);
            return false;
        }
    }
    watch = descriptor;
    return true;
}

bool os_watched_changes(OsHandle watch, const int* watches, int count, WatchedChange each, void* context)
{
    alignas(struct inotify_event) char events[16384];
    for (;;) {
        ssize_t got = ::read(posix::descriptor_of(watch), events, sizeof(events));
        if (got < 0) {
            return errno == EAGAIN;  // every change read
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                return false;
            }
            for (int index = 0; index < count; ++index) {
                if (watches[index] == event->wd) {
                    each(context, index, event->len > 0 ? event->name : "");
                }
            }
        }
    }
}

void os_end_watch(OsHandle watch, const int* watches, int count)
{
    for (int index = 0; index < count; ++index) {
        (void)::inotify_rm_watch(posix::descriptor_of(watch), watches[index]);  // one already gone is no failure
    }
}

void os_close_watch(OsHandle watch) { posix::close_quietly(posix::descriptor_of(watch)); }

// --- The run's note on a folder ---

namespace {

// A user attribute: the file system keeps it beside the folder's entries, not among them.
constexpr const char* kFolderNoteName = "user.finvoice-split.names";

}  // namespace

bool os_set_folder_note(OsHandle folder, const unsigned char* bytes, int count, int& error)
{
    if (::fsetxattr(posix::descriptor_of(folder), kFolderNoteName, bytes, static_cast<std::size_t>(count), 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_folder_note(OsHandle folder, unsigned char* bytes, int room, int& count, int& error)
{
    ssize_t got = ::fgetxattr(posix::descriptor_of(folder), kFolderNoteName, bytes, static_cast<std::size_t>(room));
    if (got < 0) {
        error = errno;
        return false;
    }
    count = static_cast<int>(got);
    return true;
}

bool os_remove_folder_note(OsHandle folder, int& error)
{
    if (::fremovexattr(posix::descriptor_of(folder), kFolderNoteName) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// --- Files ---

LeaseOutcome os_take_read_lease(OsHandle& file, int& error)
{
    if (::fcntl(posix::descriptor_of(file), F_SETLEASE, F_RDLCK) == 0) {
        return LeaseOutcome::Held;
    }
    error = errno;
    // EAGAIN: the file is open for writing somewhere. EACCES, EINVAL and the like: no lease
    // for this file here (not its owner, a file system without leases).
    return (error == EAGAIN) ? LeaseOutcome::BeingWritten : LeaseOutcome::Unavailable;
}

bool os_lease_broken(OsHandle file)
{
    // A broken read lease reads as F_UNLCK, already while the writer still waits for it.
    return ::fcntl(posix::descriptor_of(file), F_GETLEASE) != F_RDLCK;
}

std::int64_t os_copy_range(OsHandle source, OsHandle target, std::int64_t count, int& error)
{
    std::size_t want = static_cast<std::size_t>(count < kLargestTransfer ? count : kLargestTransfer);
    for (;;) {
        ssize_t copied =
            ::copy_file_range(posix::descriptor_of(source), nullptr, posix::descriptor_of(target), nullptr, want, 0);
        if (copied >= 0) {
            return static_cast<std::int64_t>(copied);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}
