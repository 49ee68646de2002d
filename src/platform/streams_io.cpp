// Reading and writing the streams of the platform front: each stream reads and writes through
// a buffer of its own, so that one byte costs no system call, in text mode as Windows gives it
// (CR LF written for LF, CR LF read as LF, Ctrl-Z the end); a copy between two streams goes
// past the buffer where the system copies between files itself. A failure sets the stream's
// error indicator and comes back as a value.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/front.h"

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

}  // namespace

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
