// The gates of the platform front: before each call to the system, the test build's
// failure injection is asked here and nowhere else; a call it fails gives the injected error
// as the system would give its own. In the product build the injection is an inline "no".
// Here too: the mapping of path texts and the paths of entries of held folders.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/front.h"

namespace front {

// The length is checked before the first byte is written, so mapped keeps its old content when the
// text is too long. path must be a terminated text, not null. The text "a\b/c" comes out as
// "a/b/c"; doubled separators and "." parts stay as they are.
SysError map_path(const char* path, char (&mapped)[kPathRoom])
{
    std::size_t length = std::strlen(path);
    // The terminator needs a byte too, so the longest text that fits has kPathRoom - 1 bytes; one
    // of exactly kPathRoom is refused.
    if (length >= kPathRoom) {
        return SysError{ENAMETOOLONG};
    }
    for (std::size_t index = 0; index < length; ++index) {
        mapped[index] = (path[index] == '\\') ? '/' : path[index];
    }
    mapped[length] = '\0';
    return kNoError;
}

// Both separators are refused, since map_path would turn a "\" into "/" and the name would then
// reach into another folder. Just the exact names "." and ".." are special: "..." and ".a" pass,
// while "a/b" and "a\b" do not. name must not be null.
bool is_entry_name(const char* name)
{
    return name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Builds the text from folder.path as it stands; the folder is not looked up again. path is
// written after both checks have passed, so an error leaves it unchanged. It must not share bytes
// with folder.path or name, because both are copied with memcpy.
SysError entry_path(const HeldFolder& folder, const char* name, char (&path)[kPathRoom])
{
    if (!is_entry_name(name)) {
        return SysError{EINVAL};
    }
    std::size_t folderLength = std::strlen(folder.path);
    std::size_t nameLength = std::strlen(name);
    // The 1 is the separator, and >= keeps a byte for the terminator. A folder "a/b" and a name
    // "cd" make 3 + 1 + 2 = 6 characters, which need a room of at least 7.
    if (folderLength + 1 + nameLength >= kPathRoom) {
        return SysError{ENAMETOOLONG};
    }
    std::memcpy(path, folder.path, folderLength);
    path[folderLength] = '/';
    // The extra byte is the terminator of name, which ends the joined path as well.
    std::memcpy(path + folderLength + 1, name, nameLength + 1);
    return kNoError;
}

// The gates for sizes and status pass their result through here for files and for bytes in memory
// alike, so a test can make either look larger than it is.
std::int64_t reported_size(std::int64_t size, const char* path) { return size + fault_size_bias(path); }

// error is written just when the answer is true; a caller may read it after that and not
// otherwise. The injected number is handed on unchanged, without the fallback to EIO that the
// system's own failures get.
bool injected(FaultOp op, const char* path, SysError& error)
{
    int errorNumber = 0;
    if (fault_fails(op, path, errorNumber)) {
        error = SysError{errorNumber};
        return true;
    }
    return false;
}

namespace {

// The system's answer as a value: kNoError when it succeeded.
SysError system_result(bool succeeded, int error) { return succeeded ? kNoError : SysError{error != 0 ? error : EIO}; }

}  // namespace

// --- Held folders ---

HoldGate gate_hold_folder(const char* path, OsHandle& folder)
{
    SysError error;
    if (injected(FaultOp::Query, path, error)) {
        return {HoldOutcome::Failed, error};
    }
    int number = 0;
    HoldOutcome outcome = os_hold_folder(path, folder, number);
    // A failure for which the system left no number becomes EIO, so that it still has an error to
    // report. Any other outcome comes back with kNoError, whatever number holds.
    return {outcome, outcome == HoldOutcome::Failed ? SysError{number != 0 ? number : EIO} : kNoError};
}

// The system finds the folder by parent and name; path goes to the failure injection alone. The
// caller must therefore pass a path that speaks of the same entry, or a test would fail the wrong
// one. This holds for the other gates that take both a name and a path. After an injected failure
// folder is untouched and there is nothing to close.
HoldGate gate_hold_folder_at(OsHandle parent, const char* name, const char* path, OsHandle& folder)
{
    SysError error;
    if (injected(FaultOp::Query, path, error)) {
        return {HoldOutcome::Failed, error};
    }
    int number = 0;
    HoldOutcome outcome = os_hold_folder_at(parent, name, folder, number);
    return {outcome, outcome == HoldOutcome::Failed ? SysError{number != 0 ? number : EIO} : kNoError};
}

SysError gate_make_folder_at(OsHandle parent, const char* name, const char* path)
{
    SysError error;
    if (injected(FaultOp::MakeDir, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_make_folder_at(parent, name, number);
    return system_result(succeeded, number);
}

// Asked as the same operation as gate_make_folder_at, so a failure set for MakeDir on a path meets
// both kinds of folder.
SysError gate_make_private_folder_at(OsHandle parent, const char* name, const char* path)
{
    SysError error;
    if (injected(FaultOp::MakeDir, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_make_private_folder_at(parent, name, number);
    return system_result(succeeded, number);
}

// Asking who owns an entry is asked of the failure injection as its identity is.
SysError gate_ownership_at(const HeldFolder& folder, const char* name, const char* path, Ownership& ownership)
{
    SysError error;
    if (injected(FaultOp::Identity, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_ownership_at(folder.handle, name, ownership, number);
    return system_result(succeeded, number);
}

// A held folder asked about itself has no entry name, so its own path stands for it in the failure
// injection.
SysError gate_folder_ownership(const HeldFolder& folder, Ownership& ownership)
{
    SysError error;
    if (injected(FaultOp::Identity, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_folder_ownership(folder.handle, ownership, number);
    return system_result(succeeded, number);
}

SysError gate_folder_identity(const HeldFolder& folder, FileIdentity& identity)
{
    SysError error;
    if (injected(FaultOp::Identity, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_folder_identity(folder.handle, identity, number);
    return system_result(succeeded, number);
}

// The stamp shares the Identity operation with the folder's identity and ownership: a test that
// fails Identity for this path can hit any of the three.
SysError gate_folder_stamp(const HeldFolder& folder, FolderStamp& stamp)
{
    SysError error;
    if (injected(FaultOp::Identity, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_folder_stamp(folder.handle, stamp, number);
    return system_result(succeeded, number);
}

// A folder's note is written and removed as a file is, and read as one.
SysError gate_set_folder_note(const HeldFolder& folder, const unsigned char* bytes, int count)
{
    SysError error;
    if (injected(FaultOp::Write, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_set_folder_note(folder.handle, bytes, count, number);
    return system_result(succeeded, number);
}

SysError gate_folder_note(const HeldFolder& folder, unsigned char* bytes, int room, int& count)
{
    // An injected failure returns before bytes and count are touched, so count must not be read
    // unless the result is kNoError.
    SysError error;
    if (injected(FaultOp::Read, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_folder_note(folder.handle, bytes, room, count, number);
    return system_result(succeeded, number);
}

// Asked as Delete with the folder's own path, whereas the gates that delete entries ask with the
// path of the entry.
SysError gate_remove_folder_note(const HeldFolder& folder)
{
    SysError error;
    if (injected(FaultOp::Delete, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_remove_folder_note(folder.handle, number);
    return system_result(succeeded, number);
}

// An injected EEXIST becomes a successful answer of kind Other, with no error in it. Every other
// injected number gives Failed, even ENOENT, so the injection cannot make an entry look absent
// through this gate.
QueryResult gate_query_at(const HeldFolder& folder, const char* name, const char* path)
{
    SysError error;
    if (injected(FaultOp::Query, path, error)) {
        // The tests make a name look taken with EEXIST.
        return (error.number == EEXIST) ? QueryResult{EntryKind::Other, kNoError} : QueryResult{EntryKind::Failed, error};
    }
    int number = 0;
    EntryKind kind = os_query_at(folder.handle, name, number);
    // The kind decides whether there was an error: number is looked at for Failed alone, and 0 is
    // then replaced by EIO.
    return {kind, kind == EntryKind::Failed ? SysError{number != 0 ? number : EIO} : kNoError};
}

SysError gate_identity_at(const HeldFolder& folder, const char* name, const char* path, FileIdentity& identity)
{
    SysError error;
    if (injected(FaultOp::Identity, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_identity_at(folder.handle, name, identity, number);
    return system_result(succeeded, number);
}

SysError gate_delete_at(const HeldFolder& folder, const char* name, const char* path)
{
    SysError error;
    if (injected(FaultOp::Delete, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_delete_at(folder.handle, name, number);
    return system_result(succeeded, number);
}

// Shares the Delete operation with gate_delete_at; the path is what tells a file from a folder for
// the failure injection.
SysError gate_remove_folder_at(const HeldFolder& folder, const char* name, const char* path)
{
    SysError error;
    if (injected(FaultOp::Delete, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_remove_folder_at(folder.handle, name, number);
    return system_result(succeeded, number);
}

// Two entries take part but one path is asked of the failure injection, so a test can fail the
// rename by that path alone. The caller chooses which side it names. An injected failure leaves
// both entries as they were.
SysError gate_rename_at(const HeldFolder& from, const char* fromName, const HeldFolder& to, const char* toName,
                        const char* path)
{
    SysError error;
    if (injected(FaultOp::Rename, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_rename_at(from.handle, fromName, to.handle, toName, number);
    return system_result(succeeded, number);
}

// On an injected failure the system is not asked, so file keeps the caller's value and no
// descriptor was opened that would need closing.
SysError gate_open_read_at(const HeldFolder& folder, const char* name, const char* path, OsHandle& file)
{
    SysError error;
    if (injected(FaultOp::OpenRead, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_open_read_at(folder.handle, name, file, number);
    return system_result(succeeded, number);
}

SysError gate_create_new_at(const HeldFolder& folder, const char* name, const char* path, OsHandle& file)
{
    SysError error;
    if (injected(FaultOp::Create, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_create_new_at(folder.handle, name, file, number);
    return system_result(succeeded, number);
}

// Asked as Create, like gate_create_new_at, so the failure injection does not tell a private file
// from an ordinary one.
SysError gate_create_private_at(const HeldFolder& folder, const char* name, const char* path, OsHandle& file)
{
    SysError error;
    if (injected(FaultOp::Create, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_create_private_at(folder.handle, name, file, number);
    return system_result(succeeded, number);
}

// how goes to the system but not to the failure injection: a failure set for OpenWrite meets the
// path in whichever way it is opened.
SysError gate_open_write_at(const HeldFolder& folder, const char* name, WriteOpen how, const char* path,
                            OsHandle& file)
{
    SysError error;
    if (injected(FaultOp::OpenWrite, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_open_write_at(folder.handle, name, how, file, number);
    return system_result(succeeded, number);
}

// The result keeps the system's outcome instead of folding it into an error, so a caller must look
// at the outcome: kNoError comes with every outcome but Failed.
SyncResult gate_sync_folder(const HeldFolder& folder)
{
    SysError error;
    if (injected(FaultOp::SyncFolder, folder.path, error)) {
        return {SyncOutcome::Failed, error};
    }
    int number = 0;
    SyncOutcome outcome = os_sync_folder(folder.handle, number);
    return {outcome, outcome == SyncOutcome::Failed ? SysError{number != 0 ? number : EIO} : kNoError};
}

// Has an operation of its own, so a test can fail the volume's sync while those of folders and
// files go through.
SyncResult gate_sync_volume(const HeldFolder& folder)
{
    SysError error;
    if (injected(FaultOp::SyncVolume, folder.path, error)) {
        return {SyncOutcome::Failed, error};
    }
    int number = 0;
    SyncOutcome outcome = os_sync_volume(folder.handle, number);
    return {outcome, outcome == SyncOutcome::Failed ? SysError{number != 0 ? number : EIO} : kNoError};
}

// An injected failure comes back at once, even with wait set, because the system is not asked.
SysError gate_lock_folder(const HeldFolder& folder, bool wait)
{
    SysError error;
    if (injected(FaultOp::Lock, folder.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_lock_folder(folder.handle, wait, number);
    return system_result(succeeded, number);
}

// The listing is opened from the held handle; path serves the failure injection alone.
SysError gate_directory_open_at(const HeldFolder& folder, const char* path, OsHandle& listing)
{
    SysError error;
    if (injected(FaultOp::Search, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_directory_open_at(folder.handle, listing, number);
    return system_result(succeeded, number);
}

SysError gate_open_read(const char* path, OsHandle& file)
{
    SysError error;
    if (injected(FaultOp::OpenRead, path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_open_read(path, file, number);
    return system_result(succeeded, number);
}

// --- Streams ---

namespace {

// A read at the position of the file, or of the bytes of a memory stream.
std::int64_t source_read(FileStream& stream, unsigned char* bytes, std::int64_t count, int& error)
{
    // A null memory marks a stream over a real file; its position is then the system's matter and
    // memoryPosition is not used.
    if (stream.memory == nullptr) {
        return os_read(stream.handle, bytes, count, error);
    }
    // Takes what is left, but no more than count. With memorySize 10, position 8 and count 4, 2
    // bytes are taken; at position 12 the rest is -2 and becomes 0. count must not be negative,
    // since std::clamp needs its lower bound not to exceed the upper.
    std::int64_t take = std::clamp<std::int64_t>(stream.memorySize - stream.memoryPosition, 0, count);
    if (take <= 0) {
        return 0;  // past the end, where a seek may have gone
    }
    std::memcpy(bytes, stream.memory + stream.memoryPosition, static_cast<std::size_t>(take));
    stream.memoryPosition += take;
    return take;
}

}  // namespace

// Returns the bytes read, 0 at the end of memory, or -1 for an injected failure. error is set for
// negative results and left alone otherwise. A short count is no failure. An injected failure
// leaves the position where it was, since nothing is read.
std::int64_t gate_read(FileStream& stream, unsigned char* bytes, std::int64_t count, SysError& error)
{
    if (injected(FaultOp::Read, stream.path, error)) {
        return -1;
    }
    int number = 0;
    std::int64_t got = source_read(stream, bytes, count, number);
    if (got < 0) {
        error = SysError{number != 0 ? number : EIO};
    }
    return got;
}

SysError gate_close(const FileStream& stream)
{
    SysError injectedError;
    // The answer is kept rather than returned at once, unlike in the other gates: an early return
    // here would leave the descriptor open.
    bool isInjected = injected(FaultOp::Close, stream.path, injectedError);
    int number = 0;
    // A memory stream has no descriptor, so its close succeeds without the system. The stream is
    // const and keeps its old handle value, so the caller must not use or close it again.
    bool closed = (stream.memory != nullptr) || os_close(stream.handle, number);
    // The injected error goes before the system's own, should both have failed.
    if (isInjected) {
        return injectedError;
    }
    return system_result(closed, number);
}

SysError gate_file_size(const FileStream& stream, std::int64_t& size)
{
    SysError error;
    if (injected(FaultOp::Size, stream.path, error)) {
        return error;
    }
    if (stream.memory != nullptr) {
        size = stream.memorySize;
    } else {
        int number = 0;
        if (!os_file_size(stream.handle, size, number)) {
            return SysError{number != 0 ? number : EIO};
        }
    }
    // Reached by both branches, after the size is known; a failed question to the system has
    // returned before it.
    size = reported_size(size, stream.path);
    return kNoError;
}

// A look at an open file is asked of the failure injection as its size is.
SysError gate_file_status(const FileStream& stream, FileStatus& status)
{
    SysError error;
    if (injected(FaultOp::Size, stream.path, error)) {
        return error;
    }
    if (stream.memory != nullptr) {
        // Cleared first, so that nothing from an earlier use of status remains beside the size.
        status = FileStatus{};
        status.size = stream.memorySize;  // bytes in memory: no identity, no change
    } else {
        int number = 0;
        if (!os_file_status(stream.handle, status, number)) {
            return SysError{number != 0 ? number : EIO};
        }
    }
    status.size = reported_size(status.size, stream.path);
    return kNoError;
}

// Shares the Size operation with the size, the status and the change stamp, so a test failing Size
// for a path can hit each of these questions.
SysError gate_last_change(const FileStream& stream, std::int64_t& nanoseconds)
{
    SysError error;
    if (injected(FaultOp::Size, stream.path, error)) {
        return error;
    }
    if (stream.memory != nullptr) {
        nanoseconds = 0;  // bytes in memory changed long ago
        return kNoError;
    }
    int number = 0;
    bool succeeded = os_file_last_change(stream.handle, nanoseconds, number);
    return system_result(succeeded, number);
}

SysError gate_stream_ownership(const FileStream& stream, Ownership& ownership)
{
    SysError error;
    if (injected(FaultOp::Identity, stream.path, error)) {
        return error;
    }
    if (stream.memory != nullptr) {
        // The values go by position and must follow the order of the members of Ownership; a
        // change there has to be carried over here.
        ownership = Ownership{EntryType::File, true, false, false, 1};  // bytes of the run's own
        return kNoError;
    }
    int number = 0;
    bool succeeded = os_file_ownership(stream.handle, ownership, number);
    return system_result(succeeded, number);
}

SysError gate_stream_identity(const FileStream& stream, FileIdentity& identity)
{
    SysError error;
    if (injected(FaultOp::Identity, stream.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_file_identity(stream.handle, identity, number);
    return system_result(succeeded, number);
}

SysError gate_truncate(const FileStream& stream)
{
    SysError error;
    if (injected(FaultOp::Write, stream.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_file_truncate(stream.handle, number);
    return system_result(succeeded, number);
}

// Marking a copy read-only is a write of the copy's own, as cutting a file is.
SysError gate_keep_read_only(const FileStream& source, FileStream& copy)
{
    SysError error;
    // The path of the copy is asked, not that of the source, since the copy is the file being
    // changed.
    if (injected(FaultOp::Write, copy.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_keep_read_only(source.handle, copy.handle, number);
    return system_result(succeeded, number);
}

SysError gate_lock_file(const FileStream& stream, bool wait)
{
    SysError error;
    if (injected(FaultOp::Lock, stream.path, error)) {
        return error;
    }
    int number = 0;
    bool succeeded = os_lock_file(stream.handle, wait, number);
    return system_result(succeeded, number);
}

// error is set for each outcome except Held. An injected EAGAIN stands for a file that someone is
// writing, any other injected number for a lease that cannot be had; the injection cannot produce
// Held.
LeaseOutcome gate_take_read_lease(FileStream& stream, SysError& error)
{
    if (injected(FaultOp::Lease, stream.path, error)) {
        return (error.number == EAGAIN) ? LeaseOutcome::BeingWritten : LeaseOutcome::Unavailable;
    }
    int number = 0;
    LeaseOutcome outcome = os_take_read_lease(stream.handle, number);
    if (outcome != LeaseOutcome::Held) {
        error = SysError{number != 0 ? number : EIO};
    }
    return outcome;
}

// An injected failure counts as a broken lease and its number is dropped. The system is then not
// asked.
bool gate_lease_broken(const FileStream& stream)
{
    SysError error;
    return injected(FaultOp::Lease, stream.path, error) || os_lease_broken(stream.handle);
}

// While frozen, each reading is 0, so the time between two such readings is 0 as well. The other
// two clocks do not follow the freeze; they can just be set ahead.
std::int64_t gate_clock_milliseconds() { return fault_clock_frozen() ? 0 : os_clock_milliseconds(); }

std::int64_t gate_clock_seconds() { return os_clock_seconds() + fault_clock_ahead_seconds(); }

// Moved by the same amount as the clock of seconds, so the two stay in step: 2 seconds ahead adds
// 2000000000 here.
std::int64_t gate_clock_nanoseconds() { return os_clock_nanoseconds() + fault_clock_ahead_seconds() * 1000000000; }

SysError gate_sync_file(const FileStream& stream)
{
    SysError error;
    if (injected(FaultOp::SyncFile, stream.path, error)) {
        return error;
    }
    // Asked after the injection, so a failing file sync can be tested on systems with a volume
    // sync too. On those, kNoError does not yet mean the bytes are stable: the caller has to let
    // gate_sync_volume follow.
    if (os_volume_sync_available()) {
        return kNoError;  // the volume's sync puts it on stable storage with the others
    }
    int number = 0;
    bool succeeded = os_sync_file(stream.handle, number);
    return system_result(succeeded, number);
}

// Takes the handle, memory and path singly instead of a stream or a parked file, so it depends on
// neither type. With memory given, handle is not looked at.
SysError gate_change_stamp(std::intptr_t handle, const unsigned char* memory, const char* path, std::int64_t& stamp)
{
    SysError error;
    if (injected(FaultOp::Size, path, error)) {
        return error;
    }
    if (memory != nullptr) {
        stamp = 0;  // bytes in memory do not change
        return kNoError;
    }
    int number = 0;
    bool succeeded = os_file_change_stamp(handle, stamp, number);
    return system_result(succeeded, number);
}

// Answers as gate_file_size does for a stream, with the same growth for tests, so parking a file
// under the same path does not change how its size is reported.
SysError gate_parked_size(const ParkedFile& parked, std::int64_t& size)
{
    SysError error;
    if (injected(FaultOp::Size, parked.path, error)) {
        return error;
    }
    if (parked.memory != nullptr) {
        size = parked.memorySize;
    } else {
        int number = 0;
        if (!os_file_size(parked.handle, size, number)) {
            return SysError{number != 0 ? number : EIO};
        }
    }
    size = reported_size(size, parked.path);
    return kNoError;
}

// The injection is asked before the memory check, so a test's error takes the place of EBADF. In
// both cases identity is left unwritten.
SysError gate_parked_identity(const ParkedFile& parked, FileIdentity& identity)
{
    SysError error;
    if (injected(FaultOp::Identity, parked.path, error)) {
        return error;
    }
    if (parked.memory != nullptr) {
        return SysError{EBADF};  // bytes in memory have no identity
    }
    int number = 0;
    bool succeeded = os_file_identity(parked.handle, identity, number);
    return system_result(succeeded, number);
}

bool gate_parked_lease_broken(const ParkedFile& parked)
{
    SysError error;
    // For bytes in memory the system is not asked, as there is no file another process could open;
    // just the injection can report such a lease as broken.
    return injected(FaultOp::Lease, parked.path, error) || (parked.memory == nullptr && os_lease_broken(parked.handle));
}

}  // namespace front
