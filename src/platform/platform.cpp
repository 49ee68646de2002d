// The platform front: what every operating system needs the same, over the thin calls of
// one system (os.h, a file per system chosen in CMake). Here "\" becomes "/" in every path,
// streams buffer, text mode writes CR LF and ends at Ctrl-Z, the directory search takes a
// sorted, case-blind snapshot, console bytes become UTF-8 on a terminal and UTF-16 in a
// console window, and the test build's failure injection is asked, in one place, before
// the system is.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/os.h"

namespace {

constexpr std::size_t kPathRoom = 1024;

int lastError = 0;
ConsoleForm consoleForm = ConsoleForm::Bytes;

// Copies path into mapped with every "\" turned into "/"; false when it does not fit.
bool map_path(const char* path, char (&mapped)[kPathRoom])
{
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

// ASCII letters as capitals, every other byte as it is: the case-blind comparison of the
// wildcards and of the search order. (run_settings.cpp folds keys the same way; the
// platform cannot use the program's rooms, so it keeps its own.)
unsigned char to_capital(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// --- The one gate to the system ---
//
// The test build asks the failure injection here before each call to the system; a failed
// call, real or injected, leaves its error number as the latest. The Seek and Write rules
// count the stream calls themselves (a seek inside the buffer, one stream_write), so those
// two are asked at the stream functions, through the same injected_failure.

// True when the test build wants this call to fail; its error is then the latest one.
bool injected_failure(FaultOp op, const char* path)
{
    int errorNumber = 0;
    if (fault_fails(op, path, errorNumber)) {
        lastError = errorNumber;
        return true;
    }
    return false;
}

// The size of a file as the system tells it, grown as the test build asks.
std::int64_t reported_size(std::int64_t size, const char* path) { return size + fault_size_bias(path); }

bool gate_open_read(const char* path, OsHandle& handle)
{
    return !injected_failure(FaultOp::OpenRead, path) && os_open_read(path, handle, lastError);
}

bool gate_open_write(const char* path, OsHandle& handle)
{
    return !injected_failure(FaultOp::OpenWrite, path) && os_open_write_truncate_nofollow(path, handle, lastError);
}

bool gate_open_source(const char* path, OsHandle& handle)
{
    return !injected_failure(FaultOp::OpenRead, path) && os_open_read_nofollow(path, handle, lastError);
}

bool gate_create_new(const char* path, OsHandle& handle)
{
    return !injected_failure(FaultOp::Create, path) && os_create_new(path, handle, lastError);
}

// A read at the position of the file, or of the bytes of a memory stream.
std::int64_t source_read(FileStream& stream, unsigned char* bytes, std::int64_t count, int& error)
{
    if (stream.memory == nullptr) {
        return os_read(stream.handle, bytes, count, error);
    }
    std::int64_t take = std::clamp<std::int64_t>(stream.memorySize - stream.memoryPosition, 0, count);
    if (take == 0) {
        return 0;  // past the end, where a seek may have gone
    }
    std::memcpy(bytes, stream.memory + stream.memoryPosition, static_cast<std::size_t>(take));
    stream.memoryPosition += take;
    return take;
}

// One read from the file; -1 after a failure, 0 at the end.
std::int64_t gate_read(FileStream& stream, unsigned char* bytes, std::int64_t count)
{
    if (injected_failure(FaultOp::Read, stream.path)) {
        return -1;
    }
    return source_read(stream, bytes, count, lastError);
}

// The descriptor is closed even when the close is to fail: the failure is the close's result.
bool gate_close(const FileStream& stream)
{
    bool injected = injected_failure(FaultOp::Close, stream.path);
    int error = 0;
    bool closed = (stream.memory != nullptr) || os_close(stream.handle, error);
    if (!closed && !injected) {
        lastError = error;
    }
    return closed && !injected;
}

bool gate_file_size(const FileStream& stream, std::int64_t& size)
{
    if (injected_failure(FaultOp::Size, stream.path)) {
        return false;
    }
    if (stream.memory != nullptr) {
        size = stream.memorySize;
    } else if (!os_file_size(stream.handle, size, lastError)) {
        return false;
    }
    size = reported_size(size, stream.path);
    return true;
}

EntryKind gate_query(const char* path)
{
    if (injected_failure(FaultOp::Query, path)) {
        // A failed query is no entry; the tests make a name look taken with EEXIST.
        return (lastError == EEXIST) ? EntryKind::Other : EntryKind::None;
    }
    return os_query(path, lastError);
}

bool gate_identity(const char* path, FileIdentity& identity)
{
    return !injected_failure(FaultOp::Identity, path) &&
           os_identity(path, identity.volume, identity.object, lastError);
}

bool gate_stream_identity(const FileStream& stream, FileIdentity& identity)
{
    return !injected_failure(FaultOp::Identity, stream.path) &&
           os_handle_identity(stream.handle, identity.volume, identity.object, lastError);
}

LeaseOutcome gate_take_read_lease(FileStream& stream)
{
    if (injected_failure(FaultOp::Lease, stream.path)) {
        return (lastError == EAGAIN) ? LeaseOutcome::BeingWritten : LeaseOutcome::Unavailable;
    }
    return os_take_read_lease(stream.handle, lastError);
}

bool gate_lease_broken(const FileStream& stream)
{
    return injected_failure(FaultOp::Lease, stream.path) || os_lease_broken(stream.handle);
}

// Busy keeps the folder open for the wait; Unavailable closes it.
LockOutcome gate_lock_folder(FolderLock& lock, bool wait)
{
    if (!injected_failure(FaultOp::Lock, nullptr) && os_lock_folder(lock.handle, wait, lastError)) {
        return LockOutcome::Locked;
    }
    if ((lastError == EWOULDBLOCK || lastError == EAGAIN) && !wait) {  // one value on Linux, two on Windows
        return LockOutcome::Busy;
    }
    os_close_folder(lock.handle);
    lock.handle = -1;
    return LockOutcome::Unavailable;
}

bool gate_make_directory(const char* path)
{
    return !injected_failure(FaultOp::MakeDir, path) && os_make_directory(path, lastError);
}

bool gate_delete(const char* path)
{
    return !injected_failure(FaultOp::Delete, path) && os_delete(path, lastError);
}

bool gate_rename_new(const char* from, const char* to)
{
    return !injected_failure(FaultOp::Rename, from) && os_rename_new(from, to, lastError);
}

bool gate_sync_file(const FileStream& stream)
{
    if (injected_failure(FaultOp::SyncFile, stream.path)) {
        return false;
    }
    return os_volume_sync_available() || os_sync_file(stream.handle, lastError);
}

bool gate_sync_volume(const char* folder)
{
    if (injected_failure(FaultOp::SyncVolume, folder)) {
        return false;
    }
    return !os_volume_sync_available() || os_sync_volume(folder, lastError);
}

bool gate_sync_folder(const char* folder)
{
    return !injected_failure(FaultOp::SyncFolder, folder) && os_sync_folder(folder, lastError);
}

bool gate_directory_open(const char* searchPath, const char* folder, OsHandle& listing)
{
    return !injected_failure(FaultOp::Search, searchPath) && os_directory_open(folder, listing, lastError);
}

// --- Streams ---

void remember_path(FileStream& stream, const char* mapped)
{
    std::size_t length = std::strlen(mapped);
    std::size_t room = sizeof(stream.path) - 1;
    const char* tail = (length > room) ? mapped + (length - room) : mapped;
    std::size_t copied = std::min(length, room);
    std::memcpy(stream.path, tail, copied);
    stream.path[copied] = '\0';
}

void reset_stream(FileStream& stream, OsHandle handle, StreamMode mode, const char* mapped)
{
    stream.handle = handle;
    stream.mode = mode;
    stream.errorFlag = false;
    stream.textEnded = false;
    stream.bufferOffset = 0;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    stream.memory = nullptr;
    stream.memorySize = 0;
    stream.memoryPosition = 0;
    remember_path(stream, mapped);
}

void open_memory(FileStream& stream, const unsigned char* bytes, std::int64_t size, const char* path,
                 StreamMode mode)
{
    reset_stream(stream, -1, mode, path);
    stream.memory = bytes;
    stream.memorySize = size;
}

bool open_for_reading(FileStream& stream, const char* path, StreamMode mode)
{
    char mapped[kPathRoom];
    OsHandle handle = -1;
    if (!map_path(path, mapped) || !gate_open_read(mapped, handle)) {
        return false;
    }
    reset_stream(stream, handle, mode, mapped);
    return true;
}

bool open_for_writing(FileStream& stream, const char* path, StreamMode mode)
{
    char mapped[kPathRoom];
    OsHandle handle = -1;
    if (!map_path(path, mapped) || !gate_open_write(mapped, handle)) {
        return false;
    }
    reset_stream(stream, handle, mode, mapped);
    return true;
}

bool is_reading(const FileStream& stream)
{
    return stream.mode == StreamMode::BinaryRead || stream.mode == StreamMode::TextRead;
}

bool is_writing(const FileStream& stream)
{
    return stream.mode == StreamMode::BinaryWrite || stream.mode == StreamMode::TextWrite;
}

// Writes bytes straight to the file; a failure is the stream's error.
bool write_through(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    if (!os_write(stream.handle, bytes, count, lastError)) {
        stream.errorFlag = true;
        return false;
    }
    return true;
}

bool flush_stream(FileStream& stream)
{
    if (stream.bufferLength == 0) {
        return true;
    }
    std::int64_t waiting = stream.bufferLength;
    stream.bufferLength = 0;
    return write_through(stream, stream.buffer, waiting);
}

bool buffer_bytes(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    while (count > 0) {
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

// The buffered bytes are spent: the next read starts at the file position.
void drop_read_buffer(FileStream& stream)
{
    stream.bufferOffset += stream.bufferLength;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
}

}  // namespace

void platform_start()
{
    os_start();
    consoleForm = os_console_form();
}

// --- File system ---

EntryKind query_entry(const char* path)
{
    char mapped[kPathRoom];
    if (!map_path(path, mapped)) {
        return EntryKind::None;
    }
    return gate_query(mapped);
}

bool query_identity(const char* path, FileIdentity& identity)
{
    char mapped[kPathRoom];
    return map_path(path, mapped) && gate_identity(mapped, identity);
}

bool create_directory(const char* path)
{
    char mapped[kPathRoom];
    return map_path(path, mapped) && gate_make_directory(mapped);
}

bool delete_file(const char* path)
{
    char mapped[kPathRoom];
    return map_path(path, mapped) && gate_delete(mapped);
}

LockOutcome lock_folder(FolderLock& lock, const char* folder)
{
    unlock_folder(lock);
    char mapped[kPathRoom];
    OsHandle handle = -1;
    if (!map_path(folder, mapped) || !os_open_folder(mapped, handle, lastError)) {
        return LockOutcome::Unavailable;
    }
    lock.handle = handle;
    return gate_lock_folder(lock, false);
}

LockOutcome wait_for_folder_lock(FolderLock& lock)
{
    if (lock.handle < 0) {
        lastError = EBADF;
        return LockOutcome::Unavailable;
    }
    return gate_lock_folder(lock, true);
}

void unlock_folder(FolderLock& lock)
{
    if (lock.handle >= 0) {
        os_close_folder(lock.handle);
        lock.handle = -1;
    }
}

RenameOutcome rename_new(const char* from, const char* to)
{
    char mappedFrom[kPathRoom];
    char mappedTo[kPathRoom];
    if (!map_path(from, mappedFrom) || !map_path(to, mappedTo)) {
        return RenameOutcome::Failed;
    }
    if (gate_rename_new(mappedFrom, mappedTo)) {
        return RenameOutcome::Renamed;
    }
    return (lastError == EEXIST) ? RenameOutcome::Exists : RenameOutcome::Failed;
}

bool sync_volume(const char* folderPath)
{
    char mapped[kPathRoom];
    return map_path(folderPath, mapped) && gate_sync_volume(mapped);
}

bool sync_folder(const char* folderPath)
{
    char mapped[kPathRoom];
    return map_path(folderPath, mapped) && gate_sync_folder(mapped);
}

unsigned long process_number() { return os_process_id(); }

int last_error_number() { return lastError; }

const char* last_error_text() { return std::strerror(lastError); }

// --- Streams ---

bool open_binary_read(FileStream& stream, const char* path)
{
    return open_for_reading(stream, path, StreamMode::BinaryRead);
}

bool open_text_read(FileStream& stream, const char* path)
{
    return open_for_reading(stream, path, StreamMode::TextRead);
}

bool open_source_read(FileStream& stream, const char* path)
{
    char mapped[kPathRoom];
    OsHandle handle = -1;
    if (!map_path(path, mapped) || !gate_open_source(mapped, handle)) {
        return false;
    }
    reset_stream(stream, handle, StreamMode::BinaryRead, mapped);
    return true;
}

bool open_binary_write(FileStream& stream, const char* path)
{
    return open_for_writing(stream, path, StreamMode::BinaryWrite);
}

bool open_text_write(FileStream& stream, const char* path)
{
    return open_for_writing(stream, path, StreamMode::TextWrite);
}

CreateOutcome create_binary_new(FileStream& stream, const char* path)
{
    char mapped[kPathRoom];
    OsHandle handle = -1;
    if (!map_path(path, mapped) || !gate_create_new(mapped, handle)) {
        return (lastError == EEXIST) ? CreateOutcome::Exists : CreateOutcome::Failed;
    }
    reset_stream(stream, handle, StreamMode::BinaryWrite, mapped);
    return CreateOutcome::Created;
}

void open_binary_memory(FileStream& stream, const unsigned char* bytes, std::int64_t size, const char* path)
{
    open_memory(stream, bytes, size, path, StreamMode::BinaryRead);
}

void open_text_memory(FileStream& stream, const unsigned char* bytes, std::int64_t size, const char* path)
{
    open_memory(stream, bytes, size, path, StreamMode::TextRead);
}

bool stream_is_open(const FileStream& stream) { return stream.mode != StreamMode::Closed; }

LeaseOutcome take_read_lease(FileStream& stream)
{
    if (!is_reading(stream)) {
        lastError = EBADF;
        return LeaseOutcome::Unavailable;
    }
    return gate_take_read_lease(stream);
}

bool read_lease_broken(FileStream& stream) { return !is_reading(stream) || gate_lease_broken(stream); }

bool stream_identity(const FileStream& stream, FileIdentity& identity)
{
    if (!stream_is_open(stream)) {
        lastError = EBADF;
        return false;
    }
    return gate_stream_identity(stream, identity);
}

bool stream_seek(FileStream& stream, std::int64_t offset)
{
    if (!is_reading(stream) || offset < 0) {
        lastError = EINVAL;
        return false;
    }
    stream.errorFlag = false;
    stream.textEnded = false;
    if (injected_failure(FaultOp::Seek, stream.path)) {
        return false;
    }
    if (offset >= stream.bufferOffset && offset <= stream.bufferOffset + stream.bufferLength) {
        stream.bufferPosition = static_cast<std::int32_t>(offset - stream.bufferOffset);
        return true;
    }
    if (stream.memory != nullptr) {
        stream.memoryPosition = offset;
    } else if (!os_seek(stream.handle, offset, lastError)) {
        return false;
    }
    stream.bufferOffset = offset;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    return true;
}

int stream_refill(FileStream& stream)
{
    if (!is_reading(stream) || stream.errorFlag) {
        return -1;
    }
    drop_read_buffer(stream);
    std::int64_t got = gate_read(stream, stream.buffer, kStreamBufferSize);
    if (got < 0) {
        stream.errorFlag = true;
        return -1;
    }
    if (got == 0) {
        lastError = 0;  // the end of the file is no error of its own
        return -1;
    }
    stream.bufferLength = static_cast<std::int32_t>(got);
    stream.bufferPosition = 1;
    return stream.buffer[0];
}

void stream_keep_from(FileStream& stream, std::int64_t offset)
{
    std::int64_t shift = offset - stream.bufferOffset;
    if (!is_reading(stream) || stream.errorFlag || shift < kStreamBufferSize / 2 || shift > stream.bufferLength) {
        return;  // not buffered, or room enough after it
    }
    std::int32_t kept = stream.bufferLength - static_cast<std::int32_t>(shift);
    std::memmove(stream.buffer, stream.buffer + shift, static_cast<std::size_t>(kept));
    stream.bufferOffset = offset;
    stream.bufferPosition -= static_cast<std::int32_t>(std::min<std::int64_t>(shift, stream.bufferPosition));
    stream.bufferLength = kept;
    // The file's position stands after the buffered bytes, where the fill goes on. Not a
    // read of the stream's own: a failure here is left for the next read to meet and report,
    // and the failure injection counts only those reads.
    int ignoredError = 0;
    std::int64_t got = source_read(stream, stream.buffer + kept, kStreamBufferSize - kept, ignoredError);
    if (got > 0) {
        stream.bufferLength = kept + static_cast<std::int32_t>(got);
    }
}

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
            drop_read_buffer(stream);
            std::int64_t got = gate_read(stream, bytes + delivered, count - delivered);
            if (got < 0) {
                stream.errorFlag = true;
                break;
            }
            if (got == 0) {
                lastError = 0;  // the end of the file is no error of its own
                break;
            }
            stream.bufferOffset += got;
            delivered += got;
            continue;
        }
        int byte = stream_refill(stream);
        if (byte < 0) {
            break;
        }
        bytes[delivered++] = static_cast<unsigned char>(byte);
    }
    return delivered;
}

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

// The rest of a copy through the source's buffer, when the system cannot copy itself.
CopyOutcome copy_through_buffer(FileStream& source, FileStream& target, std::int64_t remaining)
{
    while (remaining > 0) {
        std::int64_t got = gate_read(source, source.buffer, std::min<std::int64_t>(remaining, kStreamBufferSize));
        if (got < 0) {
            source.errorFlag = true;
            return CopyOutcome::ReadShort;
        }
        if (got == 0) {
            lastError = 0;  // the end of the file is no error of its own
            return CopyOutcome::ReadShort;
        }
        source.bufferOffset += got;
        if (!write_through(target, source.buffer, got)) {
            return CopyOutcome::WriteFailed;
        }
        remaining -= got;
    }
    return CopyOutcome::Copied;
}

}  // namespace

CopyOutcome stream_copy(FileStream& source, FileStream& target, std::int64_t count)
{
    // One copy counts as one read of the source and one write of the target.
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
    if (remaining == 0) {
        return CopyOutcome::Copied;
    }
    if (!flush_stream(target)) {
        return CopyOutcome::WriteFailed;
    }
    // The file positions now stand where the copy goes on; the source's buffer is spent.
    drop_read_buffer(source);
    if (source.memory != nullptr) {
        return copy_through_buffer(source, target, remaining);
    }
    while (remaining > 0) {
        int error = 0;
        std::int64_t copied = os_copy_range(source.handle, target.handle, remaining, error);
        if (copied < 0) {
            // Whatever the system could not copy, the plain way tells which side failed.
            return copy_through_buffer(source, target, remaining);
        }
        if (copied == 0) {
            lastError = 0;  // the end of the file is no error of its own
            return CopyOutcome::ReadShort;
        }
        source.bufferOffset += copied;
        remaining -= copied;
    }
    return CopyOutcome::Copied;
}

bool stream_write(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    if (!is_writing(stream)) {
        lastError = EBADF;
        return false;
    }
    if (injected_failure(FaultOp::Write, stream.path)) {
        stream.errorFlag = true;
        return false;
    }
    if (stream.mode == StreamMode::BinaryWrite) {
        if (count >= kStreamBufferSize) {
            return flush_stream(stream) && write_through(stream, bytes, count);
        }
        return buffer_bytes(stream, bytes, count);
    }
    for (std::int64_t index = 0; index < count; ++index) {
        // Room for two bytes, so that a line feed and its carriage return stay together.
        if (stream.bufferLength + 2 > kStreamBufferSize && !flush_stream(stream)) {
            return false;
        }
        if (bytes[index] == '\n') {
            stream.buffer[stream.bufferLength++] = '\r';
        }
        stream.buffer[stream.bufferLength++] = bytes[index];
    }
    return true;
}

bool stream_flush(FileStream& stream)
{
    if (!is_writing(stream)) {
        lastError = EBADF;
        return false;
    }
    return flush_stream(stream);
}

bool stream_sync(FileStream& stream)
{
    if (!is_writing(stream)) {
        lastError = EBADF;
        return false;
    }
    if (!flush_stream(stream)) {
        return false;
    }
    if (!gate_sync_file(stream)) {
        stream.errorFlag = true;
        return false;
    }
    return true;
}

bool stream_close(FileStream& stream)
{
    if (stream.mode == StreamMode::Closed) {
        return true;
    }
    bool flushed = !is_writing(stream) || flush_stream(stream);
    int flushError = lastError;
    bool closed = gate_close(stream);
    if (!flushed) {
        lastError = flushError;  // the first failure is the one told
    }
    stream.handle = -1;
    stream.mode = StreamMode::Closed;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    return flushed && closed;
}

bool stream_size(FileStream& stream, std::int64_t& size) { return gate_file_size(stream, size); }

// --- Directory search ---

namespace {

constexpr std::size_t kSnapshotEntries = 1 << 18;
constexpr std::size_t kSnapshotNameBytes = std::size_t{32} << 20;

struct SnapshotEntry {
    std::uint32_t nameOffset;
    bool isDirectory;
    std::int64_t size;
};

// Untouched parts of these cost no memory: pages are only used as names arrive.
SnapshotEntry snapshot[kSnapshotEntries];
char snapshotNames[kSnapshotNameBytes];
std::size_t snapshotCount = 0;
std::size_t snapshotNext = 0;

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
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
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

// Takes the names of the listing that match pattern into the snapshot; false when it fails
// or the snapshot is full (lastError tells which).
bool take_snapshot(OsHandle listing, const char* folder, const char* pattern)
{
    std::size_t namesUsed = 0;
    const char* name = nullptr;
    int readError = 0;
    while (os_directory_next(listing, name, readError)) {
        // A name holding "\" cannot be named through this layer, which takes "\" as a
        // separator: joined to its folder it would name another file, perhaps outside the
        // folder, which would then be split, archived and deleted. Such a name is not listed.
        if (std::strchr(name, '\\') != nullptr || !wildcard_match(pattern, name)) {
            continue;
        }
        std::size_t nameLength = std::strlen(name);
        if (snapshotCount == kSnapshotEntries || namesUsed + nameLength + 1 > kSnapshotNameBytes) {
            lastError = E2BIG;
            return false;
        }
        SnapshotEntry& slot = snapshot[snapshotCount++];
        slot.nameOffset = static_cast<std::uint32_t>(namesUsed);
        os_directory_entry(listing, name, slot.isDirectory, slot.size);
        std::memcpy(snapshotNames + namesUsed, name, nameLength + 1);
        namesUsed += nameLength + 1;
        char entryPath[kPathRoom];
        std::size_t folderLength = std::strlen(folder);
        if (folderLength + 1 + nameLength < sizeof(entryPath)) {
            std::memcpy(entryPath, folder, folderLength);
            entryPath[folderLength] = '/';
            std::memcpy(entryPath + folderLength + 1, name, nameLength + 1);
            slot.size = reported_size(slot.size, entryPath);
        }
    }
    if (readError != 0) {
        lastError = readError;
        return false;
    }
    return true;
}

}  // namespace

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

SearchOutcome search_first(const char* searchPath, DirectoryEntry& entry)
{
    search_end();
    char mapped[kPathRoom];
    if (!map_path(searchPath, mapped)) {
        return SearchOutcome::Failed;
    }
    char folderPart[kPathRoom];
    std::memcpy(folderPart, mapped, std::strlen(mapped) + 1);
    char* lastSeparator = std::strrchr(folderPart, '/');
    const char* pattern = mapped;
    const char* folder = ".";
    if (lastSeparator != nullptr) {
        *lastSeparator = '\0';
        pattern = mapped + (lastSeparator - folderPart) + 1;
        folder = (lastSeparator == folderPart) ? "/" : folderPart;
    }
    OsHandle listing = -1;
    if (!gate_directory_open(mapped, folder, listing)) {
        return (lastError == ENOENT || lastError == ENOTDIR) ? SearchOutcome::NoEntry : SearchOutcome::Failed;
    }
    bool taken = take_snapshot(listing, folder, pattern);
    os_directory_close(listing);
    if (!taken) {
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
    unsigned char lead = bytes[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = (lead == 0xE0) ? 0xA0 : 0x80;  // no overlong forms
        high = (lead == 0xED) ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = (lead == 0xF0) ? 0x90 : 0x80;
        high = (lead == 0xF4) ? 0x8F : 0xBF;
    } else {
        return 0;
    }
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

}  // namespace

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

std::size_t console_bytes_to_utf16(const char* bytes, std::size_t count, std::uint16_t* out, std::size_t capacity)
{
    std::size_t used = std::min(count, capacity);
    for (std::size_t index = 0; index < used; ++index) {
        auto byte = static_cast<unsigned char>(bytes[index]);
        out[index] = (byte < 0x80) ? byte : kCodePage850[byte - 0x80];
    }
    return used;
}

void console_write(const char* bytes, std::size_t count)
{
    if (consoleForm == ConsoleForm::Bytes) {
        os_console_write(bytes, count);
        return;
    }
    if (consoleForm == ConsoleForm::Utf16) {
        std::uint16_t units[512];
        while (count > 0) {
            std::size_t length = console_bytes_to_utf16(bytes, count, units, 512);
            os_console_write_utf16(units, length);
            bytes += length;
            count -= length;
        }
        return;
    }
    // Each byte grows to at most three; convert piece by piece through a fixed buffer.
    char converted[3 * 512];
    while (count > 0) {
        std::size_t piece = std::min<std::size_t>(count, 512);
        // Keep a UTF-8 sequence whole: do not cut in front of a continuation byte.
        while (piece < count && piece > 1 &&
               (static_cast<unsigned char>(bytes[piece]) & 0xC0) == 0x80) {
            --piece;
        }
        std::size_t length = console_bytes_to_utf8(bytes, piece, converted, sizeof(converted));
        os_console_write(converted, length);
        bytes += piece;
        count -= piece;
    }
}

void console_wait_key() { os_wait_key(); }
