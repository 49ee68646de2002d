// The thin calls of one operating system under the platform front (platform.cpp), for the
// platform room alone. Each call does one thing of the system and nothing of the program:
// paths arrive with "/" as the separator, sizes and offsets are 64-bit, an open file or
// folder listing is an opaque handle, and a failed call stores the C library's error
// number (errno values, whatever the system) in its error argument and leaves it alone
// otherwise. The front buffers, maps paths, applies text mode and asks the failure
// injection; a file of this interface per operating system is chosen in CMake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

using OsHandle = std::intptr_t;

// Once at the start: a closed standard output or a file size limit must not end the run.
void os_start();

// --- Files ---

// Opens a file for reading. A folder gives EISDIR. A FIFO or device does not block the open.
bool os_open_read(const char* path, OsHandle& handle, int& error);
// Opens a file for reading as os_open_read does, but a symbolic link in its place is not
// followed and gives ELOOP.
bool os_open_read_nofollow(const char* path, OsHandle& handle, int& error);
// Creates a file or empties an existing one; a symbolic link in its place is not followed.
bool os_open_write_truncate_nofollow(const char* path, OsHandle& handle, int& error);
// Creates a file that must not exist; any existing entry, a dangling link included, gives EEXIST.
bool os_create_new(const char* path, OsHandle& handle, int& error);

// Reads up to count bytes at the file position: how many arrived, 0 at the end, -1 on failure.
std::int64_t os_read(OsHandle handle, unsigned char* bytes, std::int64_t count, int& error);
// Writes all count bytes at the file position, or fails.
bool os_write(OsHandle handle, const unsigned char* bytes, std::int64_t count, int& error);
// Sets the file position to an offset from the start.
bool os_seek(OsHandle handle, std::int64_t offset, int& error);
bool os_close(OsHandle handle, int& error);
// The size of the open file as it is now.
bool os_file_size(OsHandle handle, std::int64_t& size, int& error);
// Copies up to count bytes from source's file position to target's, both moving on, without
// passing them through the program: how many were copied, 0 at the end of the source, -1
// when the system cannot (not supported for these files, or failed); the front then goes on
// the plain way, which tells which side failed.
std::int64_t os_copy_range(OsHandle source, OsHandle target, std::int64_t count, int& error);

// Takes a read lease on a file open for reading. BeingWritten (error EAGAIN) when another
// open of the file may write it; Unavailable (error set) when the system gives no lease
// here. The handle may be replaced by another of the same file at the same position.
LeaseOutcome os_take_read_lease(OsHandle& handle, int& error);
// Whether the lease os_take_read_lease gave on handle is no longer held: a writer opened the
// file since, or the system cannot tell.
bool os_lease_broken(OsHandle handle);
// The volume and the number on it of the file open under handle.
bool os_handle_identity(OsHandle handle, std::uint64_t& volume, std::uint64_t& object, int& error);

// Puts the bytes written to an open file on stable storage.
bool os_sync_file(OsHandle handle, int& error);
// Whether os_sync_volume puts every file written on a volume on stable storage in one call.
// Where it does not, each file is synced with os_sync_file before it is closed.
bool os_volume_sync_available();
// Puts every file written on the volume that holds folder on stable storage.
bool os_sync_volume(const char* folder, int& error);

// --- File system ---

// Gives the file from the name to, which must not exist: an existing entry of any kind, a
// dangling link included, gives EEXIST and is left as it is.
bool os_rename_new(const char* from, const char* to, int& error);
// Puts the entries of folder (names created, renamed and deleted) on stable storage.
bool os_sync_folder(const char* folder, int& error);
// The number of this process, as the system tells it.
unsigned long os_process_id();

// No entry, a directory, or another entry. A failed query is no entry (error tells why),
// except where the system itself says that the name is taken by a file.
EntryKind os_query(const char* path, int& error);
bool os_make_directory(const char* path, int& error);
// The volume and the number on it of what path names, through symbolic links.
bool os_identity(const char* path, std::uint64_t& volume, std::uint64_t& object, int& error);
bool os_delete(const char* path, int& error);

// Opens a folder as a handle that can carry a lock between processes.
bool os_open_folder(const char* folder, OsHandle& handle, int& error);
// Locks the folder under handle exclusively against every other process. Without wait, a
// lock that another holds fails at once with EWOULDBLOCK; with wait, the call returns when
// the lock is free and taken.
bool os_lock_folder(OsHandle handle, bool wait, int& error);
// Releases the lock, if held, and closes the handle.
void os_close_folder(OsHandle handle);

// A listing of the names in one folder, in the system's order. Opening fails with ENOENT
// or ENOTDIR when there is no such folder.
bool os_directory_open(const char* folder, OsHandle& listing, int& error);
// The next name, "." and ".." included; false at the end (error set to 0) or after a
// failed read.
bool os_directory_next(OsHandle listing, const char*& name, int& error);
// Of the name just given: whether it is a directory, and its size when it is a plain file
// (0 otherwise or when the system cannot tell).
void os_directory_entry(OsHandle listing, const char* name, bool& isDirectory, std::int64_t& size);
void os_directory_close(OsHandle listing);

// --- Console ---

// What standard output is: a file or pipe that takes the bytes as they are, a terminal
// that shows UTF-8, or a console window that takes UTF-16 text through its own call.
enum class ConsoleForm { Bytes, Utf8, Utf16 };
ConsoleForm os_console_form();
// Writes bytes to standard output at once; failures are not told.
void os_console_write(const char* bytes, std::size_t count);
// Writes UTF-16 text to the console window at once (ConsoleForm::Utf16); failures are not told.
void os_console_write_utf16(const std::uint16_t* units, std::size_t count);
// Waits for one key press from the console itself, without echo; returns at once when there
// is no console to read or the program runs as a background job.
void os_wait_key();
