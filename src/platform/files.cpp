// The file system of the platform front: folders held open from their preparation on, and
// the entries of a held folder named by the folder and a bare name, so that nothing renamed
// or replaced in a shared folder during the run can redirect a call. Every call goes
// through its gate (gates.cpp); failures come back as values.
#include <cerrno>
#include <cstring>

#include "platform/front.h"

namespace {

unsigned long processNumber = 0;

// path without its trailing separators ("a/b/" is "a/b"; "/" stays "/").
void trim_separators(char* path)
{
    std::size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/') {
        path[--length] = '\0';
    }
}

// Splits path into its parent and its last level, in place: "a/b/c" gives "a/b" and "c",
// "c" gives "." and "c", "/c" gives "/" and "c". False when there is no last level to make.
bool split_last_level(char* path, const char*& parent, const char*& last)
{
    char* separator = std::strrchr(path, '/');
    if (separator == nullptr) {
        parent = ".";
        last = path;
    } else if (separator == path) {
        parent = "/";
        last = path + 1;
        if (*last != '\0') {
            std::memmove(path + 2, path + 1, std::strlen(path + 1) + 1);  // room for the NUL after "/"
            path[1] = '\0';
            parent = path;
            last = path + 2;
        }
    } else {
        *separator = '\0';
        parent = path;
        last = separator + 1;
    }
    return front::is_entry_name(last);
}

void keep_folder_path(HeldFolder& folder, const char* path, OsHandle handle)
{
    folder.handle = handle;
    std::size_t length = std::strlen(path);
    std::memcpy(folder.path, path, length + 1);  // path fits: it came through map_path
}

}  // namespace

unsigned char entry_name_fold(unsigned char byte)
{
    if (!kSystemFoldsNameCase) {
        return byte;
    }
    bool small = (byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7);
    return small ? static_cast<unsigned char>(byte - 0x20) : byte;
}

bool same_entry_name(const char* first, const char* second)
{
    std::size_t index = 0;
    for (; first[index] != '\0' && second[index] != '\0'; ++index) {
        if (entry_name_fold(static_cast<unsigned char>(first[index])) !=
            entry_name_fold(static_cast<unsigned char>(second[index]))) {
            return false;
        }
    }
    return first[index] == second[index];
}

void platform_start()
{
    os_start();
    processNumber = os_process_id();
}

ProgramArguments program_arguments(int argc, char** argv)
{
    int count = 0;
    const char* const* values = nullptr;
    if (os_program_arguments(count, values)) {
        return ProgramArguments{count, values};
    }
    return ProgramArguments{argc, argv};
}

unsigned long process_number() { return processNumber != 0 ? processNumber : os_process_id(); }

std::int64_t clock_seconds() { return front::gate_clock_seconds(); }

std::int64_t clock_nanoseconds() { return front::gate_clock_nanoseconds(); }

std::int64_t clock_milliseconds() { return front::gate_clock_milliseconds(); }

void pause_microseconds(int microseconds)
{
    if (microseconds > 0) {
        os_pause_microseconds(microseconds > 1000000 ? 1000000 : microseconds);
    }
}

bool local_time(std::int64_t seconds, LocalTime& time) { return os_local_time(seconds, time); }

const char* error_text(SysError error) { return std::strerror(error.number); }

// --- Held folders ---

bool folder_is_held(const HeldFolder& folder) { return folder.handle >= 0; }

HoldResult hold_folder(HeldFolder& folder, const char* path, bool create)
{
    release_folder(folder);
    char mapped[front::kPathRoom];
    SysError error = front::map_path(path, mapped);
    if (error.failed()) {
        return {HoldOutcome::Failed, error};
    }
    trim_separators(mapped);
    if (mapped[0] == '\0') {
        return {HoldOutcome::Failed, SysError{ENOENT}};
    }
    OsHandle handle = -1;
    front::HoldGate held = front::gate_hold_folder(mapped, handle);
    if (held.outcome == HoldOutcome::Held) {
        keep_folder_path(folder, mapped, handle);
        return {HoldOutcome::Held, kNoError};
    }
    // A name that leads nowhere, missing or a loop of links, is where the folder is to be made.
    bool leadsNowhere = held.error.number == ENOENT || held.error.number == ELOOP;
    if (held.outcome != HoldOutcome::Failed || !leadsNowhere || !create) {
        return {held.outcome, held.error};
    }
    // Missing: its last level is made in its parent, which must be there.
    char parentPath[front::kPathRoom];
    std::memcpy(parentPath, mapped, std::strlen(mapped) + 1);
    const char* parent = nullptr;
    const char* last = nullptr;
    if (!split_last_level(parentPath, parent, last)) {
        return {HoldOutcome::Failed, held.error};
    }
    HeldFolder parentFolder;
    HoldResult parentHeld = hold_folder(parentFolder, parent, false);
    if (parentHeld.outcome != HoldOutcome::Held) {
        // A parent that is a file or another account's link: the folder cannot be made there.
        return {HoldOutcome::Failed, parentHeld.outcome == HoldOutcome::NotAFolder ? SysError{ENOTDIR}
                                                                                   : parentHeld.error};
    }
    HoldResult made = hold_folder_at(folder, parentFolder, last, true);
    release_folder(parentFolder);
    if (folder_is_held(folder)) {
        keep_folder_path(folder, mapped, folder.handle);  // named as the program named it
    }
    return made;
}

HoldResult hold_folder_at(HeldFolder& folder, const HeldFolder& parent, const char* name, bool create)
{
    release_folder(folder);
    char path[front::kPathRoom];
    SysError error = front::entry_path(parent, name, path);
    if (error.failed()) {
        return {HoldOutcome::Failed, error};
    }
    OsHandle handle = -1;
    front::HoldGate held = front::gate_hold_folder_at(parent.handle, name, path, handle);
    HoldOutcome madeOutcome = HoldOutcome::Held;
    bool leadsNowhere = held.error.number == ENOENT || held.error.number == ELOOP;
    if (held.outcome == HoldOutcome::Failed && leadsNowhere && create) {
        error = front::gate_make_folder_at(parent.handle, name, path);
        // Made by another run at the same moment: it is there, which is what was asked.
        if (error.failed() && error.number != EEXIST) {
            return {HoldOutcome::Failed, error};
        }
        madeOutcome = error.failed() ? HoldOutcome::Held : HoldOutcome::Created;
        held = front::gate_hold_folder_at(parent.handle, name, path, handle);
        // Taken, and still no folder: a link that leads nowhere holds the name, and the
        // creation's own failure tells why the folder is not there.
        if (held.outcome == HoldOutcome::Failed && error.failed()) {
            return {HoldOutcome::Failed, error};
        }
    }
    if (held.outcome != HoldOutcome::Held) {
        return {held.outcome, held.error};
    }
    keep_folder_path(folder, path, handle);
    return {madeOutcome, kNoError};
}

void release_folder(HeldFolder& folder)
{
    if (folder_is_held(folder)) {
        os_release_folder(folder.handle);
    }
    folder.handle = -1;
    folder.path[0] = '\0';
}

SysError folder_identity(const HeldFolder& folder, FileIdentity& identity)
{
    return front::gate_folder_identity(folder, identity);
}

namespace {

OsHandle endedWatch = -1;  // the last watch ended, closed at the next one

void close_ended_watch()
{
    if (endedWatch >= 0) {
        os_close_watch(endedWatch);
        endedWatch = -1;
    }
}

}  // namespace

SysError watch_folders(FolderWatch& watch, const HeldFolder* const* folders, int count)
{
    end_watch(watch);
    close_ended_watch();
    if (count < 0 || count > kWatchedFoldersMax) {
        return SysError{EINVAL};
    }
    OsHandle handles[kWatchedFoldersMax];
    for (int index = 0; index < count; ++index) {
        if (!folder_is_held(*folders[index])) {
            return SysError{EBADF};
        }
        handles[index] = folders[index]->handle;
    }
    SysError error;
    if (front::injected(FaultOp::Search, folders[0]->path, error)) {
        return error;
    }
    int number = 0;
    OsHandle handle = -1;
    if (!os_watch_folders(handle, handles, count, watch.watches, number)) {
        return SysError{number != 0 ? number : EIO};
    }
    watch.handle = handle;
    watch.count = count;
    return kNoError;
}

bool watched_changes(FolderWatch& watch, WatchedChange each, void* context)
{
    return watch.handle >= 0 && os_watched_changes(watch.handle, watch.watches, watch.count, each, context);
}

void end_watch(FolderWatch& watch)
{
    if (watch.handle >= 0) {
        os_end_watch(watch.handle, watch.watches, watch.count);
        close_ended_watch();
        endedWatch = watch.handle;
    }
    watch.handle = -1;
    watch.count = 0;
}

SysError set_folder_note(const HeldFolder& folder, const unsigned char* bytes, int count)
{
    if (!folder_is_held(folder) || count < 0 || count > kFolderNoteMax) {
        return SysError{EINVAL};
    }
    return front::gate_set_folder_note(folder, bytes, count);
}

SysError folder_note(const HeldFolder& folder, unsigned char* bytes, int room, int& count)
{
    count = 0;
    if (!folder_is_held(folder)) {
        return SysError{EBADF};
    }
    return front::gate_folder_note(folder, bytes, room, count);
}

SysError remove_folder_note(const HeldFolder& folder)
{
    if (!folder_is_held(folder)) {
        return SysError{EBADF};
    }
    return front::gate_remove_folder_note(folder);
}

SysError folder_stamp(const HeldFolder& folder, FolderStamp& stamp)
{
    if (!folder_is_held(folder)) {
        return SysError{EBADF};
    }
    return front::gate_folder_stamp(folder, stamp);
}

// --- Entries of a held folder ---

QueryResult query_entry_at(const HeldFolder& folder, const char* name)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    if (error.failed()) {
        return {EntryKind::Failed, error};
    }
    return front::gate_query_at(folder, name, path);
}

SysError identity_at(const HeldFolder& folder, const char* name, FileIdentity& identity)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    return error.failed() ? error : front::gate_identity_at(folder, name, path, identity);
}

SysError ownership_at(const HeldFolder& folder, const char* name, Ownership& ownership)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    return error.failed() ? error : front::gate_ownership_at(folder, name, path, ownership);
}

SysError folder_ownership(const HeldFolder& folder, Ownership& ownership)
{
    if (!folder_is_held(folder)) {
        return SysError{EBADF};
    }
    return front::gate_folder_ownership(folder, ownership);
}

CreateResult make_private_folder_at(const HeldFolder& folder, const char* name)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    if (!error.failed()) {
        error = front::gate_make_private_folder_at(folder.handle, name, path);
    }
    if (error.failed()) {
        return {error.number == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed, error};
    }
    return {CreateOutcome::Created, kNoError};
}

SysError delete_at(const HeldFolder& folder, const char* name)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    return error.failed() ? error : front::gate_delete_at(folder, name, path);
}

SysError remove_folder_at(const HeldFolder& folder, const char* name)
{
    char path[front::kPathRoom];
    SysError error = front::entry_path(folder, name, path);
    return error.failed() ? error : front::gate_remove_folder_at(folder, name, path);
}

RenameResult rename_at(const HeldFolder& from, const char* fromName, const HeldFolder& to, const char* toName)
{
    char fromPath[front::kPathRoom];
    char toPath[front::kPathRoom];
    SysError error = front::entry_path(from, fromName, fromPath);
    if (!error.failed()) {
        error = front::entry_path(to, toName, toPath);
    }
    if (!error.failed()) {
        error = front::gate_rename_at(from, fromName, to, toName, fromPath);
    }
    if (!error.failed()) {
        return {RenameOutcome::Renamed, kNoError};
    }
    if (error.number == EEXIST) {
        return {RenameOutcome::Exists, error};
    }
    return {error.number == EXDEV ? RenameOutcome::OtherVolume : RenameOutcome::Failed, error};
}

SyncResult sync_folder(const HeldFolder& folder) { return front::gate_sync_folder(folder); }

SyncResult sync_volume(const HeldFolder& folder) { return front::gate_sync_volume(folder); }

LockResult lock_held_folder(const HeldFolder& folder, bool wait)
{
    if (!folder_is_held(folder)) {
        return {LockOutcome::Unavailable, SysError{EBADF}};  // no folder to lock or to wait on
    }
    SysError error = front::gate_lock_folder(folder, wait);
    if (!error.failed()) {
        return {LockOutcome::Locked, kNoError};
    }
    // One value on Linux, two on Windows.
    bool busy = !wait && (error.number == EWOULDBLOCK || error.number == EAGAIN);
    return {busy ? LockOutcome::Busy : LockOutcome::Unavailable, error};
}

void unlock_held_folder(const HeldFolder& folder)
{
    if (folder_is_held(folder)) {
        os_unlock_folder(folder.handle);
    }
}
