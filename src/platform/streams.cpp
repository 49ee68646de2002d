// The streams of the platform front, opened and asked: files of held folders (and the
// parameter file, by its path) opened for reading or writing, streams over bytes in memory
// for the tests, the locks, leases, identities and times of an open file, and the parked
// files that keep a material file open between its split and its archive step. Reading,
// writing and copying through a stream's buffer are in streams_io.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/front.h"

using front::fail_stream;
using front::is_reading;
using front::is_writing;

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

namespace {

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
    bool empty = how == WriteOpen::Truncate;
    if (!error.failed()) {
        error = front::gate_open_write_at(folder, name, empty ? WriteOpen::Keep : how, path, handle);
    }
    if (!error.failed() && empty) {
        // Only a plain file of this one name is emptied, as part of its open: a second name
        // of a file elsewhere (a hard link) keeps its bytes, and the open still proves that
        // the folder takes a file.
        Ownership what;
        int number = 0;
        if (os_file_ownership(handle, what, number) && what.type == EntryType::File && what.links == 1 &&
            !os_file_truncate(handle, number)) {
            int ignored = 0;
            (void)os_close(handle, ignored);  // nothing was written
            error = SysError{number};
        }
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

SysError stream_keep_read_only(const FileStream& source, FileStream& copy)
{
    if (!is_writing(copy) || copy.memory != nullptr || !stream_is_open(source)) {
        return SysError{EBADF};
    }
    if (source.memory != nullptr) {
        return kNoError;  // bytes in memory carry no mark
    }
    SysError error = front::gate_keep_read_only(source, copy);
    return error.failed() ? fail_stream(copy, error) : kNoError;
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

SysError stream_status(FileStream& stream, FileStatus& status)
{
    if (!stream_is_open(stream)) {
        return SysError{EBADF};
    }
    return front::gate_file_status(stream, status);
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
