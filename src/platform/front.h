// What the files of the platform front share, for the platform room alone: the mapping of
// path texts, the paths of entries of held folders, and the gates (gates.cpp), the one
// place that asks the test build's failure injection before the system is asked. A gate
// fails as the system would: with the injected error instead of the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fault_injection.h"
#include "platform/os.h"
#include "platform/platform.h"

namespace front {

constexpr std::size_t kPathRoom = kPlatformPathRoom;

// Copies path into mapped with every "\" turned into "/"; ENAMETOOLONG when it does not fit.
SysError map_path(const char* path, char (&mapped)[kPathRoom]);

// Whether name names one entry of a folder: not empty, no separator, not "." or "..".
bool is_entry_name(const char* name);

// The path of the entry name of a held folder, as the failure injection and the messages of
// the layer see it; EINVAL when name is not one entry, ENAMETOOLONG when it does not fit.
SysError entry_path(const HeldFolder& folder, const char* name, char (&path)[kPathRoom]);

// ASCII letters as capitals, every other byte as it is: the case-blind comparison of the
// wildcards and of the search order. (The program's core folds keys the same way; the
// platform cannot use the program's rooms, so it keeps its own.)
inline unsigned char to_capital(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The size of a file as the system tells it, grown as the test build asks.
std::int64_t reported_size(std::int64_t size, const char* path);

// Puts a stream into its state just after an open of handle (or of memory, handle -1).
void attach_stream(FileStream& stream, OsHandle handle, StreamMode mode, const char* path);

inline bool is_reading(const FileStream& stream)
{
    return stream.mode == StreamMode::BinaryRead || stream.mode == StreamMode::TextRead;
}

inline bool is_writing(const FileStream& stream)
{
    return stream.mode == StreamMode::BinaryWrite || stream.mode == StreamMode::TextWrite;
}

// The stream's error indicator set by a failure, which comes back as the value.
inline SysError fail_stream(FileStream& stream, SysError error)
{
    stream.errorFlag = true;
    stream.error = error;
    return error;
}

// --- The gates: each asks the failure injection, then the system ---

struct HoldGate {
    HoldOutcome outcome;
    SysError error;
};
HoldGate gate_hold_folder(const char* path, OsHandle& folder);
HoldGate gate_hold_folder_at(OsHandle parent, const char* name, const char* path, OsHandle& folder);
SysError gate_make_folder_at(OsHandle parent, const char* name, const char* path);
SysError gate_make_private_folder_at(OsHandle parent, const char* name, const char* path);
SysError gate_ownership_at(const HeldFolder& folder, const char* name, const char* path, Ownership& ownership);
SysError gate_folder_ownership(const HeldFolder& folder, Ownership& ownership);
SysError gate_folder_identity(const HeldFolder& folder, FileIdentity& identity);
SysError gate_folder_stamp(const HeldFolder& folder, FolderStamp& stamp);
SysError gate_set_folder_note(const HeldFolder& folder, const unsigned char* bytes, int count);
SysError gate_folder_note(const HeldFolder& folder, unsigned char* bytes, int room, int& count);
SysError gate_remove_folder_note(const HeldFolder& folder);
std::int64_t gate_clock_milliseconds();
std::int64_t gate_clock_seconds();
std::int64_t gate_clock_nanoseconds();
QueryResult gate_query_at(const HeldFolder& folder, const char* name, const char* path);
SysError gate_identity_at(const HeldFolder& folder, const char* name, const char* path, FileIdentity& identity);
SysError gate_delete_at(const HeldFolder& folder, const char* name, const char* path);
SysError gate_remove_folder_at(const HeldFolder& folder, const char* name, const char* path);
SysError gate_rename_at(const HeldFolder& from, const char* fromName, const HeldFolder& to, const char* toName,
                        const char* path);
SysError gate_open_read_at(const HeldFolder& folder, const char* name, const char* path, OsHandle& file);
SysError gate_create_new_at(const HeldFolder& folder, const char* name, const char* path, OsHandle& file);
SysError gate_create_private_at(const HeldFolder& folder, const char* name, const char* path, OsHandle& file);
SysError gate_open_write_at(const HeldFolder& folder, const char* name, WriteOpen how, const char* path,
                            OsHandle& file);
SyncResult gate_sync_folder(const HeldFolder& folder);
SyncResult gate_sync_volume(const HeldFolder& folder);
SysError gate_lock_folder(const HeldFolder& folder, bool wait);
SysError gate_directory_open_at(const HeldFolder& folder, const char* path, OsHandle& listing);

// The parameter file, by its path.
SysError gate_open_read(const char* path, OsHandle& file);

// The file operations of streams. A seek and a write are asked at the stream calls
// themselves, where the rules count them (a seek inside the buffer, one stream_write).
bool injected(FaultOp op, const char* path, SysError& error);
std::int64_t gate_read(FileStream& stream, unsigned char* bytes, std::int64_t count, SysError& error);
// The descriptor is closed even when the close is to fail: the failure is the close's result.
SysError gate_close(const FileStream& stream);
SysError gate_file_size(const FileStream& stream, std::int64_t& size);
SysError gate_file_status(const FileStream& stream, FileStatus& status);
SysError gate_last_change(const FileStream& stream, std::int64_t& nanoseconds);
SysError gate_stream_ownership(const FileStream& stream, Ownership& ownership);
SysError gate_stream_identity(const FileStream& stream, FileIdentity& identity);
SysError gate_truncate(const FileStream& stream);
SysError gate_keep_read_only(const FileStream& source, FileStream& copy);
SysError gate_lock_file(const FileStream& stream, bool wait);
LeaseOutcome gate_take_read_lease(FileStream& stream, SysError& error);
bool gate_lease_broken(const FileStream& stream);
SysError gate_sync_file(const FileStream& stream);

// The same for a parked file.
SysError gate_parked_size(const ParkedFile& parked, std::int64_t& size);
SysError gate_change_stamp(std::intptr_t handle, const unsigned char* memory, const char* path, std::int64_t& stamp);
SysError gate_parked_identity(const ParkedFile& parked, FileIdentity& identity);
bool gate_parked_lease_broken(const ParkedFile& parked);

}  // namespace front
