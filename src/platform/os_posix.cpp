// The system calls under the platform front on POSIX systems (os.h): descriptors, stat,
// directory streams, copy_file_range, read leases, folder locks with flock, the flushes to
// stable storage (syncfs, renameat2), and the key wait on /dev/tty with the terminal put
// back however the wait ends. Leases, syncfs and renameat2 make it a file for Linux.
#include "platform/os.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int descriptor_of(OsHandle handle) { return static_cast<int>(handle); }

DIR* directory_of(OsHandle listing) { return reinterpret_cast<DIR*>(listing); }

// A single read or write moves at most this much, well inside ssize_t on every system.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

}  // namespace

void os_start()
{
    // A closed pipe on standard output must not end the run in the middle of a file:
    // console writes are not looked at, so their failure is harmless.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // A writer that opens a source on which the run holds a read lease makes the system send
    // SIGIO, which would end the run. The break is asked for before the source is deleted
    // (os_lease_broken), so the signal itself is not needed.
    (void)std::signal(SIGIO, SIG_IGN);
    // A file size limit (ulimit -f) must make a write fail with EFBIG, which is reported and
    // rolled back, instead of killing the run with a message file cut short.
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

// --- Files ---

namespace {

bool open_for_reading(const char* path, int linkFlag, OsHandle& handle, int& error)
{
    // Not blocking at the open keeps a FIFO from hanging the run; blocking is set back after.
    int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | linkFlag);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        (void)::close(descriptor);  // the open is reported as failed; nothing was read
        return false;
    }
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);  // a FIFO may stay non-blocking
    }
    handle = descriptor;
    return true;
}

}  // namespace

bool os_open_read(const char* path, OsHandle& handle, int& error) { return open_for_reading(path, 0, handle, error); }

bool os_open_read_nofollow(const char* path, OsHandle& handle, int& error)
{
    return open_for_reading(path, O_NOFOLLOW, handle, error);
}

bool os_open_write_truncate_nofollow(const char* path, OsHandle& handle, int& error)
{
    // A symbolic link in place of the file is not followed: whoever can write into a
    // folder must not make the test file or the log empty a file elsewhere.
    int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    handle = descriptor;
    return true;
}

bool os_create_new(const char* path, OsHandle& handle, int& error)
{
    int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    handle = descriptor;
    return true;
}

std::int64_t os_read(OsHandle handle, unsigned char* bytes, std::int64_t count, int& error)
{
    std::size_t want = static_cast<std::size_t>(count < kLargestTransfer ? count : kLargestTransfer);
    for (;;) {
        ssize_t got = ::read(descriptor_of(handle), bytes, want);
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool os_write(OsHandle handle, const unsigned char* bytes, std::int64_t count, int& error)
{
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(count < kLargestTransfer ? count : kLargestTransfer);
        ssize_t written = ::write(descriptor_of(handle), bytes, want);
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

bool os_seek(OsHandle handle, std::int64_t offset, int& error)
{
    if (::lseek(descriptor_of(handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_close(OsHandle handle, int& error)
{
    if (::close(descriptor_of(handle)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_file_size(OsHandle handle, std::int64_t& size, int& error)
{
    struct stat status {};
    if (::fstat(descriptor_of(handle), &status) != 0) {
        error = errno;
        return false;
    }
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

std::int64_t os_copy_range(OsHandle source, OsHandle target, std::int64_t count, int& error)
{
    std::size_t want = static_cast<std::size_t>(count < kLargestTransfer ? count : kLargestTransfer);
    for (;;) {
        ssize_t copied = ::copy_file_range(descriptor_of(source), nullptr, descriptor_of(target), nullptr, want, 0);
        if (copied >= 0) {
            return static_cast<std::int64_t>(copied);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool os_sync_file(OsHandle handle, int& error)
{
    if (::fdatasync(descriptor_of(handle)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_volume_sync_available() { return true; }

namespace {

// Opens the folder only to hand its descriptor to sync: syncfs for its volume, fsync for the
// folder's own entries.
bool sync_through_folder(const char* folder, int (*sync)(int), int& error)
{
    int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    bool synced = sync(descriptor) == 0;
    if (!synced) {
        error = errno;
    }
    (void)::close(descriptor);  // only opened to be synced
    return synced;
}

}  // namespace

bool os_sync_volume(const char* folder, int& error) { return sync_through_folder(folder, ::syncfs, error); }

LeaseOutcome os_take_read_lease(OsHandle& handle, int& error)
{
    if (::fcntl(descriptor_of(handle), F_SETLEASE, F_RDLCK) == 0) {
        return LeaseOutcome::Held;
    }
    error = errno;
    // EAGAIN: the file is open for writing somewhere. EACCES, EINVAL and the like: no lease
    // for this file here (not its owner, a file system without leases).
    return (error == EAGAIN) ? LeaseOutcome::BeingWritten : LeaseOutcome::Unavailable;
}

bool os_lease_broken(OsHandle handle)
{
    // A broken read lease reads as F_UNLCK, already while the writer still waits for it.
    return ::fcntl(descriptor_of(handle), F_GETLEASE) != F_RDLCK;
}

bool os_handle_identity(OsHandle handle, std::uint64_t& volume, std::uint64_t& object, int& error)
{
    struct stat status {};
    if (::fstat(descriptor_of(handle), &status) != 0) {
        error = errno;
        return false;
    }
    volume = static_cast<std::uint64_t>(status.st_dev);
    object = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

// --- File system ---

EntryKind os_query(const char* path, int& error)
{
    struct stat status {};
    if (::stat(path, &status) == 0) {
        return S_ISDIR(status.st_mode) ? EntryKind::Directory : EntryKind::Other;
    }
    error = errno;
    std::size_t length = std::strlen(path);
    if (error == ENOTDIR && length >= 2 && path[length - 1] == '.' && path[length - 2] == '/' &&
        length - 2 < 4096) {
        // "name/." behind a plain file: the name is taken by that file.
        char parent[4096];
        std::memcpy(parent, path, length - 2);
        parent[length - 2] = '\0';
        if (::stat(parent, &status) == 0 && !S_ISDIR(status.st_mode)) {
            return EntryKind::Other;
        }
    }
    return EntryKind::None;
}

bool os_make_directory(const char* path, int& error)
{
    if (::mkdir(path, 0777) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_identity(const char* path, std::uint64_t& volume, std::uint64_t& object, int& error)
{
    struct stat status {};
    if (::stat(path, &status) != 0) {
        error = errno;
        return false;
    }
    volume = static_cast<std::uint64_t>(status.st_dev);
    object = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

bool os_rename_new(const char* from, const char* to, int& error)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno;
        return false;
    }
    // A file system without the flag: a hard link never replaces an entry either.
    if (::link(from, to) != 0) {
        error = errno;
        return false;
    }
    if (::unlink(from) != 0) {
        error = errno;
        (void)::unlink(to);  // the file keeps its first name, which the caller still knows
        return false;
    }
    return true;
}

bool os_sync_folder(const char* folder, int& error) { return sync_through_folder(folder, ::fsync, error); }

unsigned long os_process_id() { return static_cast<unsigned long>(::getpid()); }

bool os_delete(const char* path, int& error)
{
    if (::unlink(path) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool os_open_folder(const char* folder, OsHandle& handle, int& error)
{
    int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    handle = descriptor;
    return true;
}

bool os_lock_folder(OsHandle handle, bool wait, int& error)
{
    int operation = wait ? LOCK_EX : (LOCK_EX | LOCK_NB);
    while (::flock(descriptor_of(handle), operation) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

void os_close_folder(OsHandle handle)
{
    (void)::close(descriptor_of(handle));  // closing releases the lock; nothing was written
}

bool os_directory_open(const char* folder, OsHandle& listing, int& error)
{
    DIR* directory = ::opendir(folder);
    if (directory == nullptr) {
        error = errno;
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

void os_directory_entry(OsHandle listing, const char* name, bool& isDirectory, std::int64_t& size)
{
    // A link is taken as what it names; a dangling one as itself.
    int folder = ::dirfd(directory_of(listing));
    struct stat status {};
    bool known = ::fstatat(folder, name, &status, 0) == 0 ||
                 ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    isDirectory = known && S_ISDIR(status.st_mode);
    size = (known && S_ISREG(status.st_mode)) ? static_cast<std::int64_t>(status.st_size) : 0;
}

void os_directory_close(OsHandle listing)
{
    (void)::closedir(directory_of(listing));  // only read
}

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

void os_console_write_utf16(const std::uint16_t* units, std::size_t count)
{
    // No console window here: the text goes out as UTF-8. Code page 850 has no character
    // outside the first plane, so each unit is one character of up to three bytes.
    char converted[3 * 256];
    while (count > 0) {
        std::size_t piece = (count < 256) ? count : 256;
        std::size_t used = 0;
        for (std::size_t index = 0; index < piece; ++index) {
            std::uint16_t code = units[index];
            if (code < 0x80) {
                converted[used++] = static_cast<char>(code);
            } else if (code < 0x800) {
                converted[used++] = static_cast<char>(0xC0 | (code >> 6));
                converted[used++] = static_cast<char>(0x80 | (code & 0x3F));
            } else {
                converted[used++] = static_cast<char>(0xE0 | (code >> 12));
                converted[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                converted[used++] = static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        os_console_write(converted, used);
        units += piece;
        count -= piece;
    }
}

void os_wait_key()
{
    int descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return;  // no console to read: the wait ends at once
    }
    if (::tcgetpgrp(descriptor) != ::getpgrp() || ::tcgetattr(descriptor, &savedTerminal) != 0) {
        (void)::close(descriptor);  // a background job does not wait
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
    (void)::close(descriptor);  // only read
}
