// The streams of the platform front: files of held folders (and the parameter file, by its
// path) read and written through a buffer of their own, text mode as Windows gives it (CR
// LF written for LF, CR LF read as LF, Ctrl-Z the end), streams over bytes in memory for
// the tests, leases, locks and identities of open files. A failure sets the stream's error
// indicator where a stream has one and comes back as a value.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/front.h"

namespace front {

void attach_stream(FileStream& stream, OsHandle handle, StreamMode mode, const char* path)
{
    stream.handle = handle;
    stream.mode = mode;
    stream.errorFlag = false;
    stream.error = kNoError;
    stream.textEnded = false;
    stream.bufferOffset = 0;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    stream.memory = nullptr;
    stream.memorySize = 0;
    stream.memoryPosition = 0;
    // The path's tail when it is longer than the room: the end names the file.
    std::size_t length = std::strlen(path);
    std::size_t room = sizeof(stream.path) - 1;
    const char* tail = (length > room) ? path + (length - room) : path;
    std::size_t copied = std::min(length, room);
    std::memcpy(stream.path, tail, copied);
    stream.path[copied] = '\0';
}

}  // namespace front

using front::fail_stream;
using front::is_reading;
using front::is_writing;

namespace {

// Writes bytes straight to the file; a failure is the stream's error.
SysError write_through(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    int number = 0;
    if (!os_write(stream.handle, bytes, count, number)) {
        return fail_stream(stream, SysError{number != 0 ? number : EIO});
    }
    return kNoError;
}

SysError flush_stream(FileStream& stream)
{
    if (stream.bufferLength == 0) {
        return kNoError;
    }
    std::int64_t waiting = stream.bufferLength;
    stream.bufferLength = 0;
    return write_through(stream, stream.buffer, waiting);
}

SysError buffer_bytes(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    while (count > 0) {
        if (stream.bufferLength == kStreamBufferSize) {
            SysError error = flush_stream(stream);
            if (error.failed()) {
                return error;
            }
        }
        std::int64_t room = kStreamBufferSize - stream.bufferLength;
        std::int64_t take = std::min(room, count);
        std::memcpy(stream.buffer + stream.bufferLength, bytes, static_cast<std::size_t>(take));
        stream.bufferLength += static_cast<std::int32_t>(take);
        bytes += take;
        count -= take;
    }
    return kNoError;
}

// The buffered bytes are spent: the next read starts at the file position.
void drop_read_buffer(FileStream& stream)
{
    stream.bufferOffset += stream.bufferLength;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
}

void open_memory(FileStream& stream, const unsigned char* bytes, std::int64_t size, const char* path,
                 StreamMode mode)
{
    front::attach_stream(stream, -1, mode, path);
    stream.memory = bytes;
    stream.memorySize = size;
}

}  // namespace

// --- Opening ---

SysError open_text_read(FileStream& stream, const char* path)
{
    char mapped[front::kPathRoom];
    SysError error = front::map_path(path, mapped);
    OsHandle handle = -1;
    if (!error.failed()) {
        error = front::gate_open_read(mapped, handle);
    }
    if (!error.failed()) {
        front::attach_stream(stream, handle, StreamMode::TextRead, mapped);
    }
    return error;
}

SysError open_source_at(FileStream& stream, const HeldFolder& folder, const char* name)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    OsHandle handle = -1;
    if (!error.failed()) {
        error = front::gate_open_read_at(folder, name, path, handle);
    }
    if (!error.failed()) {
        front::attach_stream(stream, handle, StreamMode::BinaryRead, path);
    }
    return error;
}

namespace {

CreateResult create_at(FileStream& stream, const HeldFolder& folder, const char* name, bool own)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    OsHandle handle = -1;
    if (!error.failed()) {
        error = own ? front::gate_create_private_at(folder, name, path, handle)
                    : front::gate_create_new_at(folder, name, path, handle);
    }
    if (error.failed()) {
        return {error.number == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed, error};
    }
    front::attach_stream(stream, handle, StreamMode::BinaryWrite, path);
    return {CreateOutcome::Created, kNoError};
}

}  // namespace

CreateResult create_new_at(FileStream& stream, const HeldFolder& folder, const char* name)
{
    return create_at(stream, folder, name, false);
}

CreateResult create_private_at(FileStream& stream, const HeldFolder& folder, const char* name)
{
    return create_at(stream, folder, name, true);
}

SysError open_text_write_at(FileStream& stream, const HeldFolder& folder, const char* name, WriteOpen how)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    OsHandle handle = -1;
    if (!error.failed()) {
        error = front::gate_open_write_at(folder, name, how, path, handle);
    }
    if (!error.failed()) {
        front::attach_stream(stream, handle, StreamMode::TextWrite, path);
    }
    return error;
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

// --- Of an open file ---

LockResult lock_stream(FileStream& stream, bool wait)
{
    if (!stream_is_open(stream) || stream.memory != nullptr) {
        return {LockOutcome::Unavailable, SysError{EBADF}};
    }
    SysError error = front::gate_lock_file(stream, wait);
    if (!error.failed()) {
        return {LockOutcome::Locked, kNoError};
    }
    bool busy = !wait && (error.number == EWOULDBLOCK || error.number == EAGAIN);
    return {busy ? LockOutcome::Busy : LockOutcome::Unavailable, error};
}

SysError stream_truncate(FileStream& stream)
{
    if (!is_writing(stream) || stream.memory != nullptr) {
        return SysError{EBADF};
    }
    stream.bufferLength = 0;
    SysError error = front::gate_truncate(stream);
    return error.failed() ? fail_stream(stream, error) : kNoError;
}

LeaseOutcome take_read_lease(FileStream& stream)
{
    if (!is_reading(stream) || stream.memory != nullptr) {
        return LeaseOutcome::Unavailable;  // no file of its own to lease
    }
    SysError ignored;  // a lease that cannot be had is no failure of the stream: it is read as it is
    return front::gate_take_read_lease(stream, ignored);
}

bool read_lease_broken(FileStream& stream) { return !is_reading(stream) || front::gate_lease_broken(stream); }

SysError stream_identity(const FileStream& stream, FileIdentity& identity)
{
    if (!stream_is_open(stream)) {
        return SysError{EBADF};
    }
    return front::gate_stream_identity(stream, identity);
}

SysError stream_last_change(const FileStream& stream, std::int64_t& nanoseconds)
{
    if (!stream_is_open(stream)) {
        return SysError{EBADF};
    }
    return front::gate_last_change(stream, nanoseconds);
}

SysError stream_ownership(const FileStream& stream, Ownership& ownership)
{
    if (!stream_is_open(stream)) {
        return SysError{EBADF};
    }
    return front::gate_stream_ownership(stream, ownership);
}

SysError stream_size(FileStream& stream, std::int64_t& size) { return front::gate_file_size(stream, size); }

SysError stream_change_stamp(const FileStream& stream, std::int64_t& stamp)
{
    if (!stream_is_open(stream)) {
        return SysError{EBADF};
    }
    return front::gate_change_stamp(stream.handle, stream.memory, stream.path, stamp);
}

// --- Reading ---

SysError stream_seek(FileStream& stream, std::int64_t offset)
{
    if (!is_reading(stream) || offset < 0) {
        return SysError{EINVAL};
    }
    stream.errorFlag = false;
    stream.error = kNoError;
    stream.textEnded = false;
    SysError error;
    if (front::injected(FaultOp::Seek, stream.path, error)) {
        return error;
    }
    if (offset >= stream.bufferOffset && offset <= stream.bufferOffset + stream.bufferLength) {
        stream.bufferPosition = static_cast<std::int32_t>(offset - stream.bufferOffset);
        return kNoError;
    }
    if (stream.memory != nullptr) {
        stream.memoryPosition = offset;
    } else {
        int number = 0;
        if (!os_seek(stream.handle, offset, number)) {
            return SysError{number != 0 ? number : EIO};
        }
    }
    stream.bufferOffset = offset;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    return kNoError;
}

int stream_refill(FileStream& stream)
{
    if (!is_reading(stream) || stream.errorFlag) {
        return -1;
    }
    drop_read_buffer(stream);
    SysError error;
    std::int64_t got = front::gate_read(stream, stream.buffer, kStreamBufferSize, error);
    if (got < 0) {
        (void)fail_stream(stream, error);
        return -1;
    }
    if (got == 0) {
        return -1;  // the end of the file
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
    std::int64_t got = 0;
    if (stream.memory != nullptr) {
        got = std::clamp<std::int64_t>(stream.memorySize - stream.memoryPosition, 0, kStreamBufferSize - kept);
        std::memcpy(stream.buffer + kept, stream.memory + stream.memoryPosition, static_cast<std::size_t>(got));
        stream.memoryPosition += got;
    } else {
        int ignoredError = 0;
        got = os_read(stream.handle, stream.buffer + kept, kStreamBufferSize - kept, ignoredError);
    }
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
            std::memcpy(bytes + delivered, stream.buffer + stream.bufferPosition, static_cast<std::size_t>(take));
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
            SysError error;
            std::int64_t got = front::gate_read(stream, bytes + delivered, count - delivered, error);
            if (got < 0) {
                (void)fail_stream(stream, error);
                break;
            }
            if (got == 0) {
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

// --- Writing ---

namespace {

// The rest of a copy through the source's buffer, when the system cannot copy itself.
CopyResult copy_through_buffer(FileStream& source, FileStream& target, std::int64_t remaining)
{
    while (remaining > 0) {
        SysError error;
        std::int64_t got =
            front::gate_read(source, source.buffer, std::min<std::int64_t>(remaining, kStreamBufferSize), error);
        if (got < 0) {
            return {CopyOutcome::ReadShort, fail_stream(source, error)};
        }
        if (got == 0) {
            return {CopyOutcome::ReadShort, kNoError};
        }
        source.bufferOffset += got;
        error = write_through(target, source.buffer, got);
        if (error.failed()) {
            return {CopyOutcome::WriteFailed, error};
        }
        remaining -= got;
    }
    return {CopyOutcome::Copied, kNoError};
}

}  // namespace

CopyResult stream_copy(FileStream& source, FileStream& target, std::int64_t count)
{
    // One copy counts as one read of the source and one write of the target.
    SysError error;
    if (!is_reading(source) || front::injected(FaultOp::Read, source.path, error)) {
        return {CopyOutcome::ReadShort, fail_stream(source, error.failed() ? error : SysError{EBADF})};
    }
    if (target.mode != StreamMode::BinaryWrite || front::injected(FaultOp::Write, target.path, error)) {
        return {CopyOutcome::WriteFailed, fail_stream(target, error.failed() ? error : SysError{EBADF})};
    }
    std::int64_t remaining = count;
    std::int64_t waiting = source.bufferLength - source.bufferPosition;
    std::int64_t take = std::min(waiting, remaining);
    if (take > 0) {
        error = buffer_bytes(target, source.buffer + source.bufferPosition, take);
        if (error.failed()) {
            return {CopyOutcome::WriteFailed, error};
        }
        source.bufferPosition += static_cast<std::int32_t>(take);
        remaining -= take;
    }
    if (remaining == 0) {
        return {CopyOutcome::Copied, kNoError};
    }
    error = flush_stream(target);
    if (error.failed()) {
        return {CopyOutcome::WriteFailed, error};
    }
    // The file positions now stand where the copy goes on; the source's buffer is spent.
    drop_read_buffer(source);
    if (source.memory != nullptr) {
        return copy_through_buffer(source, target, remaining);
    }
    while (remaining > 0) {
        int number = 0;
        std::int64_t copied = os_copy_range(source.handle, target.handle, remaining, number);
        if (copied < 0) {
            // Whatever the system could not copy, the plain way tells which side failed.
            return copy_through_buffer(source, target, remaining);
        }
        if (copied == 0) {
            return {CopyOutcome::ReadShort, kNoError};
        }
        source.bufferOffset += copied;
        remaining -= copied;
    }
    return {CopyOutcome::Copied, kNoError};
}

SysError stream_write(FileStream& stream, const unsigned char* bytes, std::int64_t count)
{
    if (!is_writing(stream)) {
        return SysError{EBADF};
    }
    SysError error;
    if (front::injected(FaultOp::Write, stream.path, error)) {
        return fail_stream(stream, error);
    }
    if (stream.mode == StreamMode::BinaryWrite) {
        if (count >= kStreamBufferSize) {
            error = flush_stream(stream);
            return error.failed() ? error : write_through(stream, bytes, count);
        }
        return buffer_bytes(stream, bytes, count);
    }
    for (std::int64_t index = 0; index < count; ++index) {
        // Room for two bytes, so that a line feed and its carriage return stay together.
        if (stream.bufferLength + 2 > kStreamBufferSize) {
            error = flush_stream(stream);
            if (error.failed()) {
                return error;
            }
        }
        if (bytes[index] == '\n') {
            stream.buffer[stream.bufferLength++] = '\r';
        }
        stream.buffer[stream.bufferLength++] = bytes[index];
    }
    return kNoError;
}

SysError stream_flush(FileStream& stream)
{
    if (!is_writing(stream)) {
        return SysError{EBADF};
    }
    return flush_stream(stream);
}

SysError stream_sync(FileStream& stream)
{
    if (!is_writing(stream) && !is_reading(stream)) {
        return SysError{EBADF};
    }
    if (stream.memory != nullptr) {
        return kNoError;  // bytes in memory are no file to put on stable storage
    }
    SysError error = is_writing(stream) ? flush_stream(stream) : kNoError;
    if (error.failed()) {
        return error;
    }
    error = front::gate_sync_file(stream);
    return error.failed() ? fail_stream(stream, error) : kNoError;
}

SysError stream_close(FileStream& stream)
{
    if (stream.mode == StreamMode::Closed) {
        return kNoError;
    }
    SysError flushed = is_writing(stream) ? flush_stream(stream) : kNoError;
    SysError closed = front::gate_close(stream);
    stream.handle = -1;
    stream.mode = StreamMode::Closed;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
    if (flushed.failed()) {
        return flushed;  // the first failure is the one told
    }
    return closed;
}

// --- Parked files ---

bool file_is_parked(const ParkedFile& parked) { return parked.handle >= 0 || parked.memory != nullptr; }

void park_stream(FileStream& stream, ParkedFile& parked)
{
    parked.handle = stream.handle;
    std::memcpy(parked.path, stream.path, sizeof(parked.path));
    parked.memory = stream.memory;
    parked.memorySize = stream.memorySize;
    stream.handle = -1;
    stream.mode = StreamMode::Closed;
    stream.memory = nullptr;
    stream.bufferLength = 0;
    stream.bufferPosition = 0;
}

void unpark_stream(ParkedFile& parked, FileStream& stream)
{
    front::attach_stream(stream, parked.handle, StreamMode::BinaryRead, parked.path);
    stream.memory = parked.memory;
    stream.memorySize = parked.memorySize;
    // The file's own position is wherever the reading left it: the stream starts anew at 0.
    stream.bufferOffset = -1;
    (void)stream_seek(stream, 0);  // a seek that fails is met again by the first read
    parked.handle = -1;
    parked.memory = nullptr;
}

SysError parked_size(const ParkedFile& parked, std::int64_t& size) { return front::gate_parked_size(parked, size); }

SysError parked_change_stamp(const ParkedFile& parked, std::int64_t& stamp)
{
    return front::gate_change_stamp(parked.handle, parked.memory, parked.path, stamp);
}

SysError parked_identity(const ParkedFile& parked, FileIdentity& identity)
{
    return front::gate_parked_identity(parked, identity);
}

bool parked_lease_broken(const ParkedFile& parked) { return front::gate_parked_lease_broken(parked); }

void close_parked(ParkedFile& parked)
{
    if (parked.handle >= 0) {
        int ignored = 0;
        (void)os_close(parked.handle, ignored);  // only read: its closing changes nothing
    }
    parked.handle = -1;
    parked.memory = nullptr;
}
