// The system calls under the platform front that every POSIX system has (os.h):
// descriptors, the *at calls on the entries of held folders, directory streams, flock,
// fsync and fdatasync, and the key wait on /dev/tty with the terminal put back however the
// wait ends. What only Linux has (the walk to a held folder through O_PATH descriptors,
// syncfs, renameat2, leases, copy_file_range) is in os_linux.cpp.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <clocale>

#include <dirent.h>
#include <langinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/os_posix.h"

namespace {

DIR* directory_of(OsHandle listing) { return reinterpret_cast<DIR*>(listing); }

// A single read or write moves at most this much, well inside ssize_t on every system.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

// Reading without blocking at the open keeps a FIFO from hanging the run; blocking is set
// back after. A folder is refused as one.
bool open_for_reading(int at, const char* name, int linkFlag, OsHandle& file, int& error)
{
    int descriptor = ::openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | linkFlag);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        posix::close_quietly(descriptor);  // the open is reported as failed; nothing was read
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        // A FIFO or a device reads blocking from here on; a plain file reads alike either way.
        int flags = ::fcntl(descriptor, F_GETFL);
        if (flags >= 0) {
            (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);  // a FIFO may stay non-blocking
        }
    }
    file = descriptor;
    return true;
}

int write_flags(WriteOpen how)
{
    // A symbolic link in place of the file is not followed: whoever can write into a folder
    // must not make the test file or the log empty a file elsewhere. The front empties a
    // file itself, once it knows the file has one name.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    if (how == WriteOpen::Append) {
        flags |= O_APPEND;
    }
    return flags;
}

bool open_for_writing(int at, const char* name, WriteOpen how, OsHandle& file, int& error)
{
    int descriptor = ::openat(at, name, write_flags(how), 0666);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    file = descriptor;
    return true;
}

bool lock_descriptor(int descriptor, bool wait, int& error)
{
    int operation = wait ? LOCK_EX : (LOCK_EX | LOCK_NB);
    while (::flock(descriptor, operation) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

}  // namespace

void os_start()
{
    // A closed pipe on standard output must not end the run in the middle of a file:
    // console writes are not looked at, so their failure is harmless.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // A writer that opens a source on which the run holds a read lease makes the system send
    // SIGIO, which would end the run. The break is asked for before the source leaves
    // (os_lease_broken), so the signal itself is not needed.
    (void)std::signal(SIGIO, SIG_IGN);
    // A file size limit (ulimit -f) must make a write fail with EFBIG, which is reported and
    // rolled back, instead of killing the run with a message file cut short.
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

unsigned long os_process_id() { return static_cast<unsigned long>(::getpid()); }

bool os_program_arguments(int&, const char* const*&) { return false; }  // argv holds the bytes as given

std::int64_t os_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t os_clock_nanoseconds()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for this clock
    return posix::nanoseconds_of(now);
}

void os_pause_microseconds(int microseconds)
{
    timespec wait{microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        // a signal's handler only notes a stop: the rest of the wait is slept
    }
}

std::int64_t os_clock_milliseconds()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool os_local_time(std::int64_t seconds, LocalTime& time)
{
    std::time_t moment = static_cast<std::time_t>(seconds);
    struct tm parts {};
    if (::localtime_r(&moment, &parts) == nullptr) {
        return false;
    }
    time = LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}

bool os_locale_is_utf8()
{
    if (::setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    const char* charset = ::nl_langinfo(CODESET);
    return charset != nullptr && (std::strcmp(charset, "UTF-8") == 0 || std::strcmp(charset, "utf8") == 0);
}

// --- Held folders ---

namespace {

bool make_folder_at(OsHandle parent, const char* name, mode_t mode, int& error)
{
    if (::mkdirat(posix::descriptor_of(parent), name, mode) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// A file that must not exist: any entry of the name, a link included, fails it.
bool create_at(OsHandle folder, const char* name, mode_t mode, OsHandle& file, int& error)
{
    int descriptor = ::openat(posix::descriptor_of(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    file = descriptor;
    return true;
}

}  // namespace

bool os_make_folder_at(OsHandle parent, const char* name, int& error) { return make_folder_at(parent, name, 0777, error); }

// The mode alone keeps others out: a file made inside gets its own mode from the umask, as it
// would in the parent.
bool os_make_private_folder_at(OsHandle parent, const char* name, int& error)
{
    return make_folder_at(parent, name, 0700, error);
}

void os_release_folder(OsHandle folder) { posix::close_quietly(posix::descriptor_of(folder)); }

bool os_folder_identity(OsHandle folder, FileIdentity& identity, int& error)
{
    return os_file_identity(folder, identity, error);
}

bool os_folder_stamp(OsHandle folder, FolderStamp& stamp, int& error)
{
    struct stat status {};
    if (::fstat(posix::descriptor_of(folder), &status) != 0) {
        error = errno;
        return false;
    }
    posix::identity_of(status, stamp.identity);
    stamp.changed = posix::nanoseconds_of(status.st_ctim);
    stamp.modified = posix::nanoseconds_of(status.st_mtim);
    return true;
}

EntryKind os_query_at(OsHandle folder, const char* name, int& error)
{
    struct stat status {};
    if (::fstatat(posix::descriptor_of(folder), name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return S_ISDIR(status.st_mode) ? EntryKind::Directory : EntryKind::Other;
    }
    if (errno == ENOENT) {
        return EntryKind::None;
    }
    error = errno;
    return EntryKind::Failed;
}

bool os_identity_at(OsHandle folder, const char* name, FileIdentity& identity, int& error)
{
    struct stat status {};
    if (::fstatat(posix::descriptor_of(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    posix::identity_of(status, identity);
    return true;
}

bool os_delete_at(OsHandle folder, const char* name, int& error)
{
    if (::unlinkat(posix::descriptor_of(folder), name, 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_remove_folder_at(OsHandle folder, const char* name, int& error)
{
    if (::unlinkat(posix::descriptor_of(folder), name, AT_REMOVEDIR) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_open_read_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    return open_for_reading(posix::descriptor_of(folder), name, O_NOFOLLOW, file, error);
}

bool os_create_new_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    return create_at(folder, name, 0666, file, error);
}

bool os_create_private_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    return create_at(folder, name, 0600, file, error);
}

namespace {

// The owner is the account the process runs as (its effective one) or root; another account
// may write when the mode lets the group or the others write (an access list's grants show
// in the group bits as its mask).
void ownership_of(const struct stat& status, Ownership& ownership)
{
    if (S_ISREG(status.st_mode)) {
        ownership.type = EntryType::File;
    } else if (S_ISDIR(status.st_mode)) {
        ownership.type = EntryType::Folder;
    } else if (S_ISLNK(status.st_mode)) {
        ownership.type = EntryType::Link;
    } else {
        ownership.type = EntryType::Other;
    }
    ownership.ownAccount = status.st_uid == ::geteuid() || status.st_uid == 0;
    ownership.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    ownership.sticky = (status.st_mode & S_ISVTX) != 0;
    ownership.links = static_cast<std::uint64_t>(status.st_nlink);
}

}  // namespace

bool os_ownership_at(OsHandle folder, const char* name, Ownership& ownership, int& error)
{
    struct stat status {};
    if (::fstatat(posix::descriptor_of(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    ownership_of(status, ownership);
    return true;
}

bool os_folder_ownership(OsHandle folder, Ownership& ownership, int& error)
{
    return os_file_ownership(folder, ownership, error);
}

bool os_file_ownership(OsHandle file, Ownership& ownership, int& error)
{
    struct stat status {};
    if (::fstat(posix::descriptor_of(file), &status) != 0) {
        error = errno;
        return false;
    }
    ownership_of(status, ownership);
    return true;
}

bool os_open_write_at(OsHandle folder, const char* name, WriteOpen how, OsHandle& file, int& error)
{
    return open_for_writing(posix::descriptor_of(folder), name, how, file, error);
}

SyncOutcome os_sync_folder(OsHandle folder, int& error)
{
    if (::fsync(posix::descriptor_of(folder)) != 0) {
        error = errno;
        return SyncOutcome::Failed;
    }
    return SyncOutcome::Synced;
}

bool os_lock_folder(OsHandle folder, bool wait, int& error) { return lock_descriptor(posix::descriptor_of(folder), wait, error); }

void os_unlock_folder(OsHandle folder)
{
    (void)::flock(posix::descriptor_of(folder), LOCK_UN);  // closing the folder would release it as well
}

bool os_directory_open_at(OsHandle folder, OsHandle& listing, int& error)
{
    // An open of its own, so that the listing's position is not the held folder's.
    int descriptor = ::openat(posix::descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    DIR* directory = ::fdopendir(descriptor);
    if (directory == nullptr) {
        error = errno;
        posix::close_quietly(descriptor);
        return false;
    }
    listing = reinterpret_cast<OsHandle>(directory);
    return true;
}

bool os_directory_next(OsHandle listing, const char*& name, int& error)
{
    errno = 0;
    struct dirent* item = ::readdir(directory_of(listing));
    if (item == nullptr) {
        error = errno;
        return false;
    }
    name = item->d_name;
    return true;
}

void os_directory_entry(OsHandle listing, const char* name, bool& isDirectory, std::int64_t& size,
                        bool& unrepresentable)
{
    unrepresentable = false;  // a name is bytes here, and the bytes name the entry
    // A link is taken as what it names; a dangling one as itself.
    int folder = ::dirfd(directory_of(listing));
    struct stat status {};
    bool known = ::fstatat(folder, name, &status, 0) == 0 || ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    isDirectory = known && S_ISDIR(status.st_mode);
    size = (known && S_ISREG(status.st_mode)) ? static_cast<std::int64_t>(status.st_size) : 0;
}

void os_directory_close(OsHandle listing)
{
    (void)::closedir(directory_of(listing));  // only read
}

// --- Files ---

bool os_open_read(const char* path, OsHandle& file, int& error) { return open_for_reading(AT_FDCWD, path, 0, file, error); }

std::int64_t os_read(OsHandle file, unsigned char* bytes, std::int64_t count, int& error)
{
    std::size_t want = static_cast<std::size_t>(count < kLargestTransfer ? count : kLargestTransfer);
    for (;;) {
        ssize_t got = ::read(posix::descriptor_of(file), bytes, want);
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool os_write(OsHandle file, const unsigned char* bytes, std::int64_t count, int& error)
{
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(count < kLargestTransfer ? count : kLargestTransfer);
        ssize_t written = ::write(posix::descriptor_of(file), bytes, want);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        bytes += written;
        count -= static_cast<std::int64_t>(written);
    }
    return true;
}

bool os_seek(OsHandle file, std::int64_t offset, int& error)
{
    if (::lseek(posix::descriptor_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_close(OsHandle file, int& error)
{
    if (::close(posix::descriptor_of(file)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_file_size(OsHandle file, std::int64_t& size, int& error)
{
    struct stat status {};
    if (::fstat(posix::descriptor_of(file), &status) != 0) {
        error = errno;
        return false;
    }
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

bool os_file_last_change(OsHandle file, std::int64_t& nanoseconds, int& error)
{
    // The times of change are the stamp: nanoseconds since 1970, the later of the two.
    return os_file_change_stamp(file, nanoseconds, error);
}

bool os_file_change_stamp(OsHandle file, std::int64_t& stamp, int& error)
{
    struct stat status {};
    if (::fstat(posix::descriptor_of(file), &status) != 0) {
        error = errno;
        return false;
    }
    stamp = posix::change_stamp_of(status);
    return true;
}

bool os_file_status(OsHandle file, FileStatus& status, int& error)
{
    struct stat found {};
    if (::fstat(posix::descriptor_of(file), &found) != 0) {
        error = errno;
        return false;
    }
    posix::identity_of(found, status.identity);
    status.size = static_cast<std::int64_t>(found.st_size);
    status.changeStamp = posix::change_stamp_of(found);
    return true;
}

bool os_file_identity(OsHandle file, FileIdentity& identity, int& error)
{
    struct stat status {};
    if (::fstat(posix::descriptor_of(file), &status) != 0) {
        error = errno;
        return false;
    }
    posix::identity_of(status, identity);
    return true;
}

bool os_file_truncate(OsHandle file, int& error)
{
    if (::ftruncate(posix::descriptor_of(file), 0) != 0 || ::lseek(posix::descriptor_of(file), 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_keep_read_only(OsHandle, OsHandle, int&) { return true; }  // a copy's mode is the tool's own

bool os_lock_file(OsHandle file, bool wait, int& error) { return lock_descriptor(posix::descriptor_of(file), wait, error); }

bool os_sync_file(OsHandle file, int& error)
{
    if (::fdatasync(posix::descriptor_of(file)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// --- Stopping ---

void os_stop_signals_catch(void (*handler)(int signal))
{
    struct sigaction catching {};
    catching.sa_handler = handler;
    sigemptyset(&catching.sa_mask);
    // Not restarted: a wait for a lock returns, and the run sees the stop.
    catching.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        (void)::sigaction(signal, &catching, nullptr);  // a signal that cannot be caught keeps ending the run at once
    }
}

void os_end_by_signal(int signal)
{
    (void)std::signal(signal, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    (void)std::raise(signal);
    ::_exit(128 + signal);  // a signal whose default does not end the process: the shell's status for it
}

long os_status_of_signal(int signal) { return 128L + signal; }

// --- Console ---

namespace {

struct termios savedTerminal {};
int terminalDescriptor = -1;

void restore_terminal()
{
    if (terminalDescriptor >= 0) {
        // Flushing drops what is left of the key press, such as the rest of an escape sequence.
        (void)::tcsetattr(terminalDescriptor, TCSAFLUSH, &savedTerminal);
    }
}

extern "C" void restore_terminal_and_reraise(int signalNumber)
{
    restore_terminal();
    (void)std::signal(signalNumber, SIG_DFL);
    (void)std::raise(signalNumber);
}

}  // namespace

void os_console_write(const char* bytes, std::size_t count)
{
    int error = 0;
    // Failures of console output are not looked at: the run goes on.
    (void)os_write(STDOUT_FILENO, reinterpret_cast<const unsigned char*>(bytes), static_cast<std::int64_t>(count),
                   error);
}

ConsoleForm os_console_form() { return (::isatty(STDOUT_FILENO) == 1) ? ConsoleForm::Utf8 : ConsoleForm::Bytes; }

void os_wait_key()
{
    int descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return;  // no console to read: the wait ends at once
    }
    if (::tcgetpgrp(descriptor) != ::getpgrp() || ::tcgetattr(descriptor, &savedTerminal) != 0) {
        posix::close_quietly(descriptor);  // a background job does not wait
        return;
    }
    terminalDescriptor = descriptor;
    struct sigaction restoring {};
    restoring.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&restoring.sa_mask);
    struct sigaction previous[4] {};
    const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int index = 0; index < 4; ++index) {
        (void)::sigaction(signals[index], &restoring, &previous[index]);
    }
    struct termios raw = savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(descriptor, TCSANOW, &raw) == 0) {
        unsigned char key = 0;
        while (::read(descriptor, &key, 1) < 0 && errno == EINTR) {
        }
    }
    restore_terminal();
    for (int index = 0; index < 4; ++index) {
        (void)::sigaction(signals[index], &previous[index], nullptr);
    }
    terminalDescriptor = -1;
    posix::close_quietly(descriptor);  // only read
}
