// The operating system layer on POSIX: files, folders, streams, the directory search and
// the console. Windows semantics that the program relies on are made here: "\" as a path
// separator, text-mode line ends and Ctrl-Z, the sorted and case-blind directory search,
// and the one key press without echo.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fault_injection.h"

namespace {

// Buffer size for a mapped path, including the closing NUL, so the longest path this layer accepts
// is 1023 bytes.
constexpr std::size_t kPathRoom = 1024;

// The errno value behind last_error_text. A call that succeeds does not clear it, so it is only
// meaningful right after a failure. Reaching the end of a file sets it to 0, which lets a caller
// tell a short read from a failed one.
int lastError = 0;
// Set once by platform_start. Until then console_write treats standard output as a plain file and
// converts nothing.
bool consoleIsTerminal = false;

// Copies path into mapped with every "\" turned into "/"; false when it does not fit.
bool map_path(const char* path, char (&mapped)[kPathRoom])
{
    // The comparison is "not less than" because the NUL needs a place too: 1023 characters fit,
    // 1024 do not. On failure mapped is left unfilled and must not be used.
    std::size_t length = std::strlen(path);
    if (length >= kPathRoom) {
        lastError = ENAMETOOLONG;
        return false;
    }
    for (std::size_t index = 0; index < length; ++index) {
        mapped[index] = (path[index] == '\\') ? '/' : path[index];
    }
    mapped[length] = '\0';
    return true;
}

// True when the test build wants this call to fail; the error is then the latest one.
bool injected_failure(FaultOp op, const char* path)
{
    int errorNumber = 0;
    if (fault_fails(op, path, errorNumber)) {
        lastError = errorNumber;
        errno = errorNumber;
        return true;
    }
    return false;
}

// Keeps the end of a path that is too long, since the end holds the file name. With room for 10
// characters, "/data/in/file.txt" (17 characters) is stored from index 7 on as "n/file.txt". The
// stored path is what later calls hand to the fault checks.
void remember_path(FileStream& stream, const char* mapped)
{
    std::size_t length = std::strlen(mapped);
    std::size_t room = sizeof(stream.path) - 1;
    const char* tail = (length > room) ? mapped + (length - room) : mapped;
    std::size_t copied = std::min(length, room);
    std::memcpy(stream.path, tail, copied);
    stream.path[copied] = '\0';
}

// Puts a freshly opened descriptor into the stream with an empty buffer at file offset 0. An older
// handle is overwritten without being closed, so a stream must be closed before it is opened
// again.
void reset_stream(FileStream& stream, int descriptor, StreamMode mode, const char* mapped)
{
    stream.handle = descriptor;
    stream.mode = mode;
    stream.errorFlag = false;
    stream.endFlag = false;
    stream.textEnded = false;
    stream.bufferOffset = 0;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    remember_path(stream, mapped);
}

bool open_for_reading(FileStream& stream, const char* path, StreamMode mode)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped) || injected_failure(FaultOp::OpenRead, mapped)) {
        return false;
    }
    // Not blocking at the open keeps a FIFO from hanging the run; blocking is set back after.
    int descriptor = ::open(mapped, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        lastError = errno;
        return false;
    }
    // Opening a folder with O_RDONLY succeeds on POSIX and only a later read would fail, so
    // folders are turned away here, while the caller still sees a failed open.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        // Taken before the close, which may change errno. When fstat itself failed, status is
        // still all zero, so the folder test is false and errno is used.
        lastError = S_ISDIR(status.st_mode) ? EISDIR : errno;
        (void)::close(descriptor);  // the open is reported as failed; nothing was read
        return false;
    }
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);  // a FIFO may stay non-blocking
    }
    reset_stream(stream, descriptor, mode, mapped);
    return true;
}

// An existing file is emptied by the open itself, before a single byte is written. O_NONBLOCK
// makes the open of a FIFO without a reader fail instead of waiting for one. New files get mode
// 0666 less the process umask.
bool open_for_writing(FileStream& stream, const char* path, StreamMode mode)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped) || injected_failure(FaultOp::OpenWrite, mapped)) {
        return false;
    }
    // A symbolic link in place of the file is not followed: whoever can write into a
    // folder must not make the test file or the log empty a file elsewhere.
    int descriptor = ::open(mapped, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        lastError = errno;
        return false;
    }
    reset_stream(stream, descriptor, mode, mapped);
    return true;
}

// A single write may take only part of the bytes, so the loop goes on with the rest: if 4096 of
// 10000 bytes are taken, the next round offers the remaining 5904. After a failure some of the
// bytes may already be in the file.
bool write_all(int descriptor, const unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            lastError = errno;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes out what a writing stream has buffered. Only for streams in a write mode: in a read mode
// bufferLength counts bytes that came from the file.
bool flush_stream(FileStream& stream)
{
    if (stream.bufferLength == 0) {
        return true;
    }
    bool written = write_all(static_cast<int>(stream.handle), stream.buffer,
                             static_cast<std::size_t>(stream.bufferLength));
    // The buffer is emptied after a failure as well. Part of it may have been written, and a
    // second flush, for example from stream_close, would write that part twice.
    stream.bufferLength = 0;
    if (!written) {
        stream.errorFlag = true;
    }
    return written;
}

// One read from the file; -1 after a failure, 0 at the end.
ssize_t read_some(FileStream& stream, unsigned char* bytes, std::size_t count)
{
    if (injected_failure(FaultOp::Read, stream.path)) {
        return -1;
    }
    // Only an interrupted read is repeated. A count smaller than asked for is passed on as it is,
    // so callers must loop if they need more.
    for (;;) {
        ssize_t got = ::read(static_cast<int>(stream.handle), bytes, count);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            lastError = errno;
            return -1;
        }
    }
}

bool is_reading(const FileStream& stream)
{
    return stream.mode == StreamMode::BinaryRead || stream.mode == StreamMode::TextRead;
}

}  // namespace

void platform_start()
{
    // A closed pipe on standard output must not end the run in the middle of a file:
    // console writes are not looked at, so their failure is harmless.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a write to a closed pipe comes back as an ordinary EPIPE error from
    // write.
    consoleIsTerminal = ::isatty(STDOUT_FILENO) == 1;
}

// --- File system ---

EntryKind query_entry(const char* path)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped) || injected_failure(FaultOp::Query, mapped)) {
        return EntryKind::Other;  // unknown counts as taken: nothing is ever overwritten
    }
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as a folder and a link to nothing
    // ends up as None. create_binary_new still answers Exists for such a dangling link, because
    // O_EXCL does not follow it.
    if (::stat(mapped, &status) == 0) {
        return S_ISDIR(status.st_mode) ? EntryKind::Directory : EntryKind::Other;
    }
    lastError = errno;
    if (errno == ENOENT) {
        return EntryKind::None;
    }
    // A part of the path in front of the last one is not a folder. For "a.txt\." the mapped
    // "a.txt/." is cut to "a.txt", and if that is a file the answer is Other. For "a.txt\b"
    // nothing can exist there, so the answer is None.
    if (errno == ENOTDIR) {
        // "name/." behind a plain file: the name is taken by that file.
        std::size_t length = std::strlen(mapped);
        if (length >= 2 && mapped[length - 1] == '.' && mapped[length - 2] == '/') {
            mapped[length - 2] = '\0';
            if (::stat(mapped, &status) == 0 && !S_ISDIR(status.st_mode)) {
                return EntryKind::Other;
            }
        }
        return EntryKind::None;
    }
    return EntryKind::Other;
}

// Creates only the last folder of the path; its parents must exist. A folder that is already there
// is a failure with EEXIST, not a success.
bool create_directory(const char* path)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped) || injected_failure(FaultOp::MakeDir, mapped)) {
        return false;
    }
    if (::mkdir(mapped, 0777) != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

bool delete_file(const char* path)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped) || injected_failure(FaultOp::Delete, mapped)) {
        return false;
    }
    // unlink removes a symbolic link itself and leaves the file it points to alone. It is not a
    // way to remove folders.
    if (::unlink(mapped) != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

// The text may sit in storage that the next strerror call reuses, so use or copy it before asking
// again.
const char* last_error_text() { return std::strerror(lastError); }

// --- Streams ---

bool open_binary_read(FileStream& stream, const char* path)
{
    return open_for_reading(stream, path, StreamMode::BinaryRead);
}

// The mode changes nothing about how bytes are fetched. Line ends and Ctrl-Z are handled in
// stream_read_line, whichever read mode is set, while stream_read delivers the raw bytes in both
// modes.
bool open_text_read(FileStream& stream, const char* path)
{
    return open_for_reading(stream, path, StreamMode::TextRead);
}

bool open_binary_write(FileStream& stream, const char* path)
{
    return open_for_writing(stream, path, StreamMode::BinaryWrite);
}

// In this mode stream_write puts a carriage return in front of each line feed. stream_copy refuses
// such a target, as it moves bytes unchanged.
bool open_text_write(FileStream& stream, const char* path)
{
    return open_for_writing(stream, path, StreamMode::TextWrite);
}

CreateOutcome create_binary_new(FileStream& stream, const char* path)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped) || injected_failure(FaultOp::Create, mapped)) {
        // An injected error may be EEXIST and then has to look like a real collision. A path that
        // is too long leaves ENAMETOOLONG and so gives Failed.
        return (lastError == EEXIST) ? CreateOutcome::Exists : CreateOutcome::Failed;
    }
    // O_EXCL makes the test for the name and the creation one step, so a file that appears after
    // an earlier query_entry is reported as Exists and not overwritten.
    int descriptor = ::open(mapped, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        lastError = errno;
        return (errno == EEXIST) ? CreateOutcome::Exists : CreateOutcome::Failed;
    }
    reset_stream(stream, descriptor, StreamMode::BinaryWrite, mapped);
    return CreateOutcome::Created;
}

bool stream_is_open(const FileStream& stream) { return stream.mode != StreamMode::Closed; }

// Works on reading streams only. It relies on bufferOffset being the file offset of buffer[0],
// with the system's file position at bufferOffset + bufferLength; each function that reads has to
// keep this true.
bool stream_seek(FileStream& stream, std::int64_t offset)
{
    if (injected_failure(FaultOp::Seek, stream.path)) {
        stream.errorFlag = true;
        return false;
    }
    if (!is_reading(stream) || offset < 0) {
        lastError = EINVAL;
        return false;
    }
    // A seek makes a stream usable again after the end, a read error or a Ctrl-Z. stream_refill
    // refuses to read while errorFlag is set.
    stream.endFlag = false;
    stream.errorFlag = false;
    stream.textEnded = false;
    // A target inside the buffer costs no system call. With bufferOffset 4096 and bufferLength
    // 100, offset 4150 gives position 54. Offset 4196 is allowed too: position 100 means the
    // buffer is used up, and the file already stands at 4196 for the next read.
    if (offset >= stream.bufferOffset && offset <= stream.bufferOffset + stream.bufferLength) {
        stream.bufferPosition = static_cast<std::int32_t>(offset - stream.bufferOffset);
        return true;
    }
    if (::lseek(static_cast<int>(stream.handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
        lastError = errno;
        return false;
    }
    stream.bufferOffset = offset;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    return true;
}

// Loads the next buffer and returns its first byte as already consumed, or -1 at the end or after
// a failure; endFlag and errorFlag tell which.
int stream_refill(FileStream& stream)
{
    if (!is_reading(stream) || stream.errorFlag) {
        return -1;
    }
    // Moves on by the whole buffer, not by the part that was read. Bytes still waiting would be
    // skipped, so call this only when bufferPosition has reached bufferLength.
    stream.bufferOffset += stream.bufferLength;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    ssize_t got = read_some(stream, stream.buffer, kStreamBufferSize);
    if (got < 0) {
        stream.errorFlag = true;
        return -1;
    }
    if (got == 0) {
        stream.endFlag = true;
        lastError = 0;  // the end of the file is no error of its own
        return -1;
    }
    stream.bufferLength = static_cast<std::int32_t>(got);
    // A read that fills the buffer puts this byte at index kStreamBufferSize, so the array needs
    // one byte more than that.
    stream.buffer[got] = 0;  // ends the bytes for stream_span_until
    stream.bufferPosition = 1;
    return stream.buffer[0];
}

// Counts the waiting bytes in front of the given byte without consuming them. With "abc;d"
// waiting, ";" gives 3 and "x" gives 5. A NUL in the data itself also ends the count, so the
// result does not prove that the byte was found; the caller has to look at what stands there.
std::int32_t stream_span_until(const FileStream& stream, unsigned char byte)
{
    if (stream.bufferPosition >= stream.bufferLength) {
        return 0;
    }
    // The NUL after the buffered bytes stops the search at their end at the latest.
    const char* begin = reinterpret_cast<const char*>(stream.buffer + stream.bufferPosition);
    const char* found = ::strchrnul(begin, byte);
    return static_cast<std::int32_t>(found - begin);
}

// Returns the number of bytes delivered. Fewer than count means the end or a failure, told apart
// by endFlag and errorFlag; the bytes delivered before that are valid. Buffered bytes go first,
// then large blocks bypass the buffer and small remainders go through it.
std::int64_t stream_read(FileStream& stream, unsigned char* bytes, std::int64_t count)
{
    std::int64_t delivered = 0;
    while (delivered < count) {
        std::int32_t waiting = stream.bufferLength - stream.bufferPosition;
        if (waiting > 0) {
            std::int64_t take = std::min<std::int64_t>(waiting, count - delivered);
            std::memcpy(bytes + delivered, stream.buffer + stream.bufferPosition,
                        static_cast<std::size_t>(take));
            stream.bufferPosition += static_cast<std::int32_t>(take);
            delivered += take;
            continue;
        }
        if (!is_reading(stream) || stream.errorFlag) {
            break;
        }
        if (count - delivered >= kStreamBufferSize) {
            // A large block goes straight into the caller's bytes.
            stream.bufferOffset += stream.bufferLength;
            stream.bufferLength = 0;
            stream.bufferPosition = 0;
            // One request is capped at 1 GiB; the loop asks again for the rest.
            std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(count - delivered, std::int64_t{1} << 30));
            ssize_t got = read_some(stream, bytes + delivered, want);
            if (got < 0) {
                stream.errorFlag = true;
                break;
            }
            if (got == 0) {
                stream.endFlag = true;
                lastError = 0;  // the end of the file is no error of its own
                break;
            }
            // The buffer is empty here, so bufferOffset alone must follow the file position.
            // Without this step a later stream_seek would compare its target with the wrong range.
            stream.bufferOffset += got;
            delivered += got;
            continue;
        }
        // The refill has already consumed the first byte, so it is stored here; the next round
        // copies the others from the buffer.
        int byte = stream_refill(stream);
        if (byte < 0) {
            break;
        }
        bytes[delivered++] = static_cast<unsigned char>(byte);
    }
    return delivered;
}

// Reads up to and including a line feed and returns the number of characters stored. The bytes
// "ab", CR, LF come back as "ab" and one line feed, so 3. A line longer than capacity - 1 is
// delivered in pieces over several calls. With a capacity of 2 or more, 0 means the text has ended
// or could not be read.
int stream_read_line(FileStream& stream, char* line, int capacity)
{
    int stored = 0;
    while (stored < capacity - 1 && !stream.textEnded) {
        int byte = stream_get(stream);
        if (byte < 0) {
            break;
        }
        if (byte == 0x1A) {
            stream.textEnded = true;  // Ctrl-Z ends a text file: nothing after it is read
            break;
        }
        // Only CR followed by LF becomes a single line feed. A lone CR is kept as a character,
        // also when it is the last byte of the file. In CR, CR, LF the first CR is stored and the
        // second is read again, now as part of the line end.
        if (byte == '\r') {
            int next = stream_get(stream);
            if (next == '\n') {
                byte = '\n';
            } else if (next >= 0) {
                --stream.bufferPosition;  // not part of a line end: read it again next
            }
        }
        line[stored++] = static_cast<char>(byte);
        if (byte == '\n') {
            break;
        }
    }
    if (capacity > 0) {
        line[stored] = '\0';
    }
    return stored;
}

namespace {

bool buffer_bytes(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    while (count > 0) {
        // The buffer is flushed only when it is full and more bytes are waiting, so the last bytes
        // stay in it until a later write or stream_close.
        if (stream.bufferLength == kStreamBufferSize && !flush_stream(stream)) {
            return false;
        }
        std::int64_t room = kStreamBufferSize - stream.bufferLength;
        std::int64_t take = std::min(room, count);
        std::memcpy(stream.buffer + stream.bufferLength, bytes, static_cast<std::size_t>(take));
        stream.bufferLength += static_cast<std::int32_t>(take);
        bytes += take;
        count -= take;
    }
    return true;
}

// The rest of a copy through the source's buffer, when the system cannot copy itself.
CopyOutcome copy_through_buffer(FileStream& source, FileStream& target, std::int64_t remaining)
{
    while (remaining > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kStreamBufferSize));
        // The source's buffer is mere scratch space here. Its bufferLength stays 0, so no later
        // read takes these bytes for waiting ones, and only bufferOffset follows the file.
        ssize_t got = read_some(source, source.buffer, want);
        if (got < 0) {
            source.errorFlag = true;
            return CopyOutcome::ReadShort;
        }
        if (got == 0) {
            source.endFlag = true;
            lastError = 0;  // the end of the file is no error of its own
            return CopyOutcome::ReadShort;
        }
        source.bufferOffset += got;
        if (!write_all(static_cast<int>(target.handle), source.buffer, static_cast<std::size_t>(got))) {
            target.errorFlag = true;
            return CopyOutcome::WriteFailed;
        }
        remaining -= got;
    }
    return CopyOutcome::Copied;
}

}  // namespace

// Copies count bytes from the source's current position in three stages: what the source has
// buffered, then the system's own copy, then reads and writes by hand if that is refused. The
// result names the side that failed; the target may hold part of the data by then.
CopyOutcome stream_copy(FileStream& source, FileStream& target, std::int64_t count)
{
    if (!is_reading(source) || injected_failure(FaultOp::Read, source.path)) {
        source.errorFlag = true;
        return CopyOutcome::ReadShort;
    }
    if (target.mode != StreamMode::BinaryWrite || injected_failure(FaultOp::Write, target.path)) {
        target.errorFlag = true;
        return CopyOutcome::WriteFailed;
    }
    std::int64_t remaining = count;
    std::int64_t waiting = source.bufferLength - source.bufferPosition;
    std::int64_t take = std::min(waiting, remaining);
    if (take > 0) {
        if (!buffer_bytes(target, source.buffer + source.bufferPosition, take)) {
            return CopyOutcome::WriteFailed;
        }
        source.bufferPosition += static_cast<std::int32_t>(take);
        remaining -= take;
    }
    // A small copy can end here with its bytes still in the target's buffer, so a write error may
    // only show at a later flush or at stream_close.
    if (remaining == 0) {
        return CopyOutcome::Copied;
    }
    // The system copy writes straight to the descriptor. Bytes left in the target's buffer would
    // land behind the copied ones, so they have to go out first.
    if (!flush_stream(target)) {
        return CopyOutcome::WriteFailed;
    }
    // The file positions now stand where the copy goes on; the source's buffer is spent.
    source.bufferOffset += source.bufferLength;
    source.bufferLength = 0;
    source.bufferPosition = 0;
    while (remaining > 0) {
        // Null offsets make the call use and advance the file positions of both descriptors. That
        // is why the fallback can take over in the middle with nothing but the remaining count.
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::int64_t{1} << 30));
        ssize_t copied = ::copy_file_range(static_cast<int>(source.handle), nullptr, static_cast<int>(target.handle),
                                           nullptr, want, 0);
        if (copied > 0) {
            source.bufferOffset += copied;
            remaining -= copied;
        } else if (copied == 0) {
            source.endFlag = true;
            lastError = 0;  // the end of the file is no error of its own
            return CopyOutcome::ReadShort;
        } else if (errno != EINTR) {
            // Whatever the system could not copy, the plain way tells which side failed.
            return copy_through_buffer(source, target, remaining);
        }
    }
    return CopyOutcome::Copied;
}

bool stream_write(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    if (stream.mode != StreamMode::BinaryWrite && stream.mode != StreamMode::TextWrite) {
        lastError = EBADF;
        return false;
    }
    if (injected_failure(FaultOp::Write, stream.path)) {
        stream.errorFlag = true;
        return false;
    }
    bool text = stream.mode == StreamMode::TextWrite;
    // A large block skips the buffer. The flush must come first to keep the bytes in order, and
    // the block is not written if it fails.
    if (!text && count >= kStreamBufferSize) {
        return flush_stream(stream) &&
               write_all(static_cast<int>(stream.handle), bytes, static_cast<std::size_t>(count));
    }
    if (!text) {
        return buffer_bytes(stream, bytes, count);
    }
    for (std::int64_t index = 0; index < count; ++index) {
        // Room for two bytes, so that a line feed and its carriage return stay together.
        if (stream.bufferLength + 2 > kStreamBufferSize && !flush_stream(stream)) {
            return false;
        }
        if (text && bytes[index] == '\n') {
            stream.buffer[stream.bufferLength++] = '\r';
        }
        stream.buffer[stream.bufferLength++] = bytes[index];
    }
    return true;
}

// Returns false when buffered data could not be written or the close failed, so for a written file
// this result decides whether the data got out. Closing a closed stream does nothing and returns
// true.
bool stream_close(FileStream& stream)
{
    if (stream.mode == StreamMode::Closed) {
        return true;
    }
    bool closed = true;
    if (stream.mode == StreamMode::BinaryWrite || stream.mode == StreamMode::TextWrite) {
        closed = flush_stream(stream);
    }
    // The descriptor is closed even after a failed flush. The test of closed then keeps the flush
    // error in lastError, as it is the cause worth reporting.
    if (::close(static_cast<int>(stream.handle)) != 0 && closed) {
        lastError = errno;
        closed = false;
    }
    // Checked after the real close, so that an injected failure does not leave the descriptor
    // open.
    if (injected_failure(FaultOp::Close, stream.path)) {
        closed = false;
    }
    stream.handle = -1;
    stream.mode = StreamMode::Closed;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    return closed;
}

// Reports the size the system knows. Bytes waiting in the buffer of a writing stream are not
// counted until they are flushed.
bool stream_size(FileStream& stream, std::int64_t& size)
{
    if (injected_failure(FaultOp::Size, stream.path)) {
        return false;
    }
    struct stat status {};
    if (::fstat(static_cast<int>(stream.handle), &status) != 0) {
        lastError = errno;
        return false;
    }
    size = static_cast<std::int64_t>(status.st_size) + fault_size_bias(stream.path);
    return true;
}

// --- Directory search ---

namespace {

// Limits of one search: 262144 entries and 32 MiB of names, each name with its NUL. A folder that
// exceeds either one makes search_first fail instead of returning part of the list.
constexpr std::size_t kSnapshotEntries = 1 << 18;
constexpr std::size_t kSnapshotNameBytes = std::size_t{32} << 20;

// The name is kept as an offset into snapshotNames, so sorting moves only these small records and
// the names stay in place. The 32 MiB limit keeps offsets well within 32 bits.
struct SnapshotEntry {
    std::uint32_t nameOffset;
    bool isDirectory;
    std::int64_t size;
};

// Untouched parts of these cost no memory: pages are only used as names arrive.
SnapshotEntry snapshot[kSnapshotEntries];
char snapshotNames[kSnapshotNameBytes];
// There is a single snapshot for the whole program. Starting a second search ends the first, so
// searches cannot be nested; a caller that descends into folders must collect its entries
// beforehand.
std::size_t snapshotCount = 0;
std::size_t snapshotNext = 0;

unsigned char to_capital(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Takes "?" as exactly one character and "*" as any number, none included. Only the letters a to z
// are folded; other bytes must be equal.
bool match_here(const char* pattern, const char* name)
{
    // Iterative matching with one remembered star: linear in practice, never recursive.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' ||
                   (*pattern != '\0' && to_capital(static_cast<unsigned char>(*pattern)) ==
                                            to_capital(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            // On a mismatch the last star swallows one character more and matching resumes behind
            // it. For "*ab" and "aab" the first try fails at the second "a"; the star then takes
            // one "a" and the rest matches.
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars: "abc*" matches "abc",
    // "abc?" does not.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

void fill_entry(std::size_t index, DirectoryEntry& entry)
{
    entry.name = snapshotNames + snapshot[index].nameOffset;
    entry.isDirectory = snapshot[index].isDirectory;
    entry.size = snapshot[index].size;
}

}  // namespace

// Adds the Windows rule that a closing ".*" also fits names without a dot. "*.*" does not match
// "README" at first, but shortened to "*" it does. A name that holds a dot gets no second try.
bool wildcard_match(const char* pattern, const char* name)
{
    if (match_here(pattern, name)) {
        return true;
    }
    std::size_t patternLength = std::strlen(pattern);
    if (std::strchr(name, '.') != nullptr || patternLength < 2 ||
        std::strcmp(pattern + patternLength - 2, ".*") != 0) {
        return false;
    }
    char shortened[kPathRoom];
    if (patternLength - 2 >= sizeof(shortened)) {
        return false;
    }
    std::memcpy(shortened, pattern, patternLength - 2);
    shortened[patternLength - 2] = '\0';
    return match_here(shortened, name);
}

// Orders names without regard to the case of a to z, with a plain byte comparison to break ties.
// So "a1" comes before "B", and "ABC" before "abc". Names that differ only in case never compare
// as equal, which keeps the sorted order definite.
int compare_entry_names(const char* first, const char* second)
{
    std::size_t index = 0;
    while (first[index] != '\0' && to_capital(static_cast<unsigned char>(first[index])) ==
                                       to_capital(static_cast<unsigned char>(second[index]))) {
        ++index;
    }
    int folded = to_capital(static_cast<unsigned char>(first[index])) -
                 to_capital(static_cast<unsigned char>(second[index]));
    if (folded != 0) {
        return folded;
    }
    return std::strcmp(first, second);
}

// Takes a folder and a pattern in one string, reads all matching entries at once and returns the
// first in sorted order. As the list is complete before the caller acts on it, files created or
// deleted during the walk do not disturb search_next. "." and ".." are listed like other names
// when the pattern fits them.
SearchOutcome search_first(const char* searchPath, DirectoryEntry& entry)
{
    search_end();
    char mapped[kPathRoom];
    if (!map_path(searchPath, mapped)) {
        return SearchOutcome::Failed;
    }
    if (injected_failure(FaultOp::Search, mapped)) {
        return SearchOutcome::Failed;
    }
    // Splits at the last separator: "in\*.txt" gives folder "in" and pattern "*.txt". Without a
    // separator the current folder is searched. For "\*.txt" the cut leaves an empty folder name,
    // hence the special case for the root.
    char* lastSeparator = std::strrchr(mapped, '/');
    const char* pattern = mapped;
    const char* folder = ".";
    if (lastSeparator != nullptr) {
        *lastSeparator = '\0';
        pattern = lastSeparator + 1;
        folder = (lastSeparator == mapped) ? "/" : mapped;
    }
    DIR* directory = ::opendir(folder);
    if (directory == nullptr) {
        lastError = errno;
        return (errno == ENOENT || errno == ENOTDIR) ? SearchOutcome::NoEntry : SearchOutcome::Failed;
    }
    std::size_t namesUsed = 0;
    bool overflow = false;
    // readdir returns null both at the end and on failure; only errno tells them apart. It is
    // cleared here and again after each stored entry, because the stat calls may have set it.
    errno = 0;
    while (struct dirent* item = ::readdir(directory)) {
        // A name holding "\" cannot be named through this layer, which takes "\" as a
        // separator: joined to its folder it would name another file, perhaps outside the
        // folder, which would then be split, archived and deleted. Such a name is not listed.
        if (std::strchr(item->d_name, '\\') != nullptr || !wildcard_match(pattern, item->d_name)) {
            continue;
        }
        std::size_t nameLength = std::strlen(item->d_name);
        if (snapshotCount == kSnapshotEntries || namesUsed + nameLength + 1 > kSnapshotNameBytes) {
            overflow = true;
            break;
        }
        struct stat status {};
        // The first call follows symbolic links, so a link to a folder is listed as a folder. A
        // dangling link falls back to the link itself and is listed as a file of size 0, as is an
        // entry that neither call can examine.
        bool known = ::fstatat(::dirfd(directory), item->d_name, &status, 0) == 0 ||
                     ::fstatat(::dirfd(directory), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        SnapshotEntry& slot = snapshot[snapshotCount++];
        slot.nameOffset = static_cast<std::uint32_t>(namesUsed);
        slot.isDirectory = known && S_ISDIR(status.st_mode);
        std::memcpy(snapshotNames + namesUsed, item->d_name, nameLength + 1);
        namesUsed += nameLength + 1;
        char entryPath[kPathRoom];
        std::size_t folderLength = std::strlen(folder);
        slot.size = known && S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
        // The joined path serves only the fault lookup. When it does not fit, the entry is still
        // listed with its real size.
        if (folderLength + 1 + nameLength < sizeof(entryPath)) {
            std::memcpy(entryPath, folder, folderLength);
            entryPath[folderLength] = '/';
            std::memcpy(entryPath + folderLength + 1, item->d_name, nameLength + 1);
            slot.size += fault_size_bias(entryPath);
        }
        errno = 0;
    }
    int readError = errno;
    (void)::closedir(directory);  // only read
    // A partial list is thrown away, so the caller cannot take it for the whole folder.
    if (overflow || readError != 0) {
        lastError = overflow ? E2BIG : readError;
        snapshotCount = 0;
        return SearchOutcome::Failed;
    }
    std::sort(snapshot, snapshot + snapshotCount, [](const SnapshotEntry& a, const SnapshotEntry& b) {
        return compare_entry_names(snapshotNames + a.nameOffset, snapshotNames + b.nameOffset) < 0;
    });
    if (snapshotCount == 0) {
        return SearchOutcome::NoEntry;
    }
    fill_entry(0, entry);
    snapshotNext = 1;
    return SearchOutcome::Entry;
}

// Returns the entries after the first. It gives false at the end of the list, and also after a
// failed search_first or after search_end, since the count is 0 then.
bool search_next(DirectoryEntry& entry)
{
    if (snapshotNext >= snapshotCount) {
        return false;
    }
    fill_entry(snapshotNext++, entry);
    return true;
}

void search_end()
{
    snapshotCount = 0;
    snapshotNext = 0;
}

// --- Console ---

namespace {

// The Unicode code point of each code page 850 byte from 0x80 on.
constexpr std::uint16_t kCodePage850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The length of the valid UTF-8 sequence at bytes, or 0 when there is none.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t count)
{
    // Needs at least one byte. An ASCII lead also gives 0 here, so the caller has to deal with
    // bytes below 0x80 first.
    unsigned char lead = bytes[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = (lead == 0xE0) ? 0xA0 : 0x80;  // no overlong forms
        high = (lead == 0xED) ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The second byte is limited so that 0xF0 starts no overlong form and 0xF4 does not go
        // beyond U+10FFFF.
        low = (lead == 0xF0) ? 0x90 : 0x80;
        high = (lead == 0xF4) ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end of the input is refused without
    // reading past it.
    if (length > count || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::size_t index = 2; index < length; ++index) {
        if (bytes[index] < 0x80 || bytes[index] > 0xBF) {
            return 0;
        }
    }
    return length;
}

void write_console_bytes(const char* bytes, std::size_t count)
{
    // Failures of console output are not looked at: the run goes on.
    (void)write_all(STDOUT_FILENO, reinterpret_cast<const unsigned char*>(bytes), count);
}

// The terminal settings and the descriptor they belong to, shared with the signal handler. A
// descriptor of -1 means there is nothing to restore.
struct termios savedTerminal {};
int terminalDescriptor = -1;

void restore_terminal()
{
    if (terminalDescriptor >= 0) {
        // Flushing drops what is left of the key press, such as the rest of an escape sequence.
        (void)::tcsetattr(terminalDescriptor, TCSAFLUSH, &savedTerminal);
    }
}

// Brings line input and echo back before a signal ends the run. The signal is then raised again
// with its default action, so the parent process sees the true cause of the end.
extern "C" void restore_terminal_and_reraise(int signalNumber)
{
    restore_terminal();
    (void)std::signal(signalNumber, SIG_DFL);
    (void)std::raise(signalNumber);
}

}  // namespace

// Passes ASCII and valid UTF-8 through and converts other bytes from code page 850. Byte pairs
// that happen to form valid UTF-8 are therefore left alone. It stops in front of a character that
// does not fit and returns the bytes written, so a character is not cut in half.
std::size_t console_bytes_to_utf8(const char* bytes, std::size_t count, char* out, std::size_t capacity)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t used = 0;
    std::size_t index = 0;
    while (index < count) {
        std::size_t valid = (in[index] < 0x80) ? 1 : utf8_sequence_length(in + index, count - index);
        if (valid > 0) {
            if (used + valid > capacity) {
                break;
            }
            std::memcpy(out + used, in + index, valid);
            used += valid;
            index += valid;
            continue;
        }
        // The index cannot be negative, as bytes below 0x80 were handled above. Byte 0x82 gives
        // U+00E9, written as C3 A9; a lone 0xC4 gives U+2500, written as E2 94 80.
        std::uint16_t code = kCodePage850[in[index] - 0x80];
        std::size_t need = (code < 0x800) ? 2 : 3;
        if (used + need > capacity) {
            break;
        }
        if (need == 2) {
            out[used++] = static_cast<char>(0xC0 | (code >> 6));
        } else {
            out[used++] = static_cast<char>(0xE0 | (code >> 12));
            out[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        ++index;
    }
    return used;
}

// Converts only for a terminal. Output redirected to a file or pipe keeps its bytes exactly as
// they were passed in.
void console_write(const char* bytes, std::size_t count)
{
    if (!consoleIsTerminal) {
        write_console_bytes(bytes, count);
        return;
    }
    // Each byte grows to at most three; convert piece by piece through a fixed buffer.
    char converted[3 * 512];
    while (count > 0) {
        std::size_t piece = std::min<std::size_t>(count, 512);
        // Keep a UTF-8 sequence whole: do not cut in front of a continuation byte.
        while (piece < count && piece > 1 &&
               (static_cast<unsigned char>(bytes[piece]) & 0xC0) == 0x80) {
            // If C3 stands at index 511 and A9 at 512, the piece shrinks to 511 and the pair goes
            // into the next one. It never shrinks below one byte, so the loop advances even
            // through a long run of continuation bytes.
            --piece;
        }
        std::size_t length = console_bytes_to_utf8(bytes, piece, converted, sizeof(converted));
        write_console_bytes(converted, length);
        bytes += piece;
        count -= piece;
    }
}

void console_wait_key()
{
    // Opens the terminal itself and not standard input, so a redirected input neither answers the
    // wait nor loses a byte to it.
    int descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return;  // no console to read: the wait ends at once
    }
    if (::tcgetpgrp(descriptor) != ::getpgrp() || ::tcgetattr(descriptor, &savedTerminal) != 0) {
        (void)::close(descriptor);  // a background job does not wait
        return;
    }
    // Set once savedTerminal is filled and before the handlers are installed, so a handler finds
    // valid settings to restore.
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
    // Without ICANON a key arrives at once and not only after Enter. ISIG is left as it is, so
    // Ctrl-C can still send a signal, which is why the handlers are needed.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // One byte is enough for the read to return, and there is no time limit.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(descriptor, TCSANOW, &raw) == 0) {
        unsigned char key = 0;
        // Waits again after an interrupting signal; the end of input or another error ends the
        // wait as a key would.
        while (::read(descriptor, &key, 1) < 0 && errno == EINTR) {
        }
    }
    // The terminal comes first and the old handlers second. A signal in between still runs the
    // restoring handler, and restoring twice does no harm.
    restore_terminal();
    for (int index = 0; index < 4; ++index) {
        (void)::sigaction(signals[index], &previous[index], nullptr);
    }
    terminalDescriptor = -1;
    (void)::close(descriptor);  // only read
}
