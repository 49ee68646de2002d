// The thin calls of one operating system under the platform front, for the platform room
// alone. Each call does one thing of the system and nothing of the program: paths and
// names arrive with "/" as the separator, sizes and offsets are 64-bit, an open file,
// held folder or folder listing is an opaque handle, and a failed call stores the C
// library's error number (errno values, whatever the system) in its error argument and
// leaves it alone otherwise. The front buffers, maps paths, applies text mode and asks the
// failure injection. CMake chooses the files of one system: os_posix.cpp with os_linux.cpp,
// or the os_win32_*.cpp files, one a subject.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

using OsHandle = std::intptr_t;

// Once at the start: a closed standard output or a file size limit must not end the run.
void os_start();

// The program's arguments in the program's bytes, from where the system keeps them exactly;
// false where argv is that already.
bool os_program_arguments(int& count, const char* const*& values);

// The number of this process, as the system tells it.
unsigned long os_process_id();

// Seconds since 1970-01-01 00:00 UTC.
std::int64_t os_clock_seconds();
// Nanoseconds since 1970-01-01 00:00 UTC, as finely as the system's clock tells.
std::int64_t os_clock_nanoseconds();
// Milliseconds of the system's monotonic clock.
std::int64_t os_clock_milliseconds();
// Sleeps microseconds, 1 to 1,000,000.
void os_pause_microseconds(int microseconds);

// The local calendar time of seconds since 1970 (UTC), as the system's time zone gives it.
bool os_local_time(std::int64_t seconds, LocalTime& time);

// Whether the locale the process was started in writes its characters in UTF-8 (the
// character set of LC_CTYPE after setlocale(LC_CTYPE, "")); false where the system's
// console and files keep a code page of their own.
bool os_locale_is_utf8();

// --- Held folders ---

// Opens the folder at path as a held folder, each level reached without following a
// symbolic link that belongs to another account than the process's own or root's. Held;
// NotAFolder (no error) when the last level is something that is not a folder, or such a
// link; Failed with error otherwise (ENOENT: some level is missing).
HoldOutcome os_hold_folder(const char* path, OsHandle& folder, int& error);
// The same for the entry name of a held folder.
HoldOutcome os_hold_folder_at(OsHandle parent, const char* name, OsHandle& folder, int& error);
// Makes the folder name in a held folder: EEXIST when the name is taken.
bool os_make_folder_at(OsHandle parent, const char* name, int& error);
// The same for a folder whose entries no other account may change (Ownership); what is made
// in it gets the access it would get in parent.
bool os_make_private_folder_at(OsHandle parent, const char* name, int& error);
void os_release_folder(OsHandle folder);
bool os_folder_identity(OsHandle folder, FileIdentity& identity, int& error);
// The folder's identity and its times of change and modification (FolderStamp).
bool os_folder_stamp(OsHandle folder, FolderStamp& stamp, int& error);
// A watch over the entries of folders (FolderWatch): begun, read, ended.
bool os_watch_folders(OsHandle& watch, const OsHandle* folders, int count, int* watches, int& error);
bool os_watched_changes(OsHandle watch, const int* watches, int count, WatchedChange each, void* context);
void os_end_watch(OsHandle watch, const int* watches, int count);  // stops watching
void os_close_watch(OsHandle watch);
// The run's note on the folder itself (an extended attribute of its own name).
bool os_set_folder_note(OsHandle folder, const unsigned char* bytes, int count, int& error);
bool os_folder_note(OsHandle folder, unsigned char* bytes, int room, int& count, int& error);
bool os_remove_folder_note(OsHandle folder, int& error);

// The entries of a held folder: name is one entry, links not followed.
EntryKind os_query_at(OsHandle folder, const char* name, int& error);
bool os_identity_at(OsHandle folder, const char* name, FileIdentity& identity, int& error);
bool os_delete_at(OsHandle folder, const char* name, int& error);
bool os_remove_folder_at(OsHandle folder, const char* name, int& error);
// Gives the entry a new name, never replacing one: EEXIST when the new name is taken, EXDEV
// when the two folders lie on volumes the system moves nothing across.
bool os_rename_at(OsHandle fromFolder, const char* fromName, OsHandle toFolder, const char* toName, int& error);
// Opens a file for reading; a symbolic link in its place gives ELOOP, a folder EISDIR. A
// FIFO or device does not block the open.
bool os_open_read_at(OsHandle folder, const char* name, OsHandle& file, int& error);
// Creates a file that must not exist; any existing entry, a dangling link included, gives EEXIST.
bool os_create_new_at(OsHandle folder, const char* name, OsHandle& file, int& error);
// The same for a file no other account may read or write; on Windows the handle shares no
// deleting, so that no other open renames or deletes the file while it is held.
bool os_create_private_at(OsHandle folder, const char* name, OsHandle& file, int& error);
// Who may change the entry name of a held folder (a link not followed), a held folder, an
// open file (Ownership).
bool os_ownership_at(OsHandle folder, const char* name, Ownership& ownership, int& error);
bool os_folder_ownership(OsHandle folder, Ownership& ownership, int& error);
bool os_file_ownership(OsHandle file, Ownership& ownership, int& error);
// Opens a file for writing, creating it when missing, emptied (Truncate), kept (Keep) or
// written at its end (Append); a symbolic link in its place is refused.
bool os_open_write_at(OsHandle folder, const char* name, WriteOpen how, OsHandle& file, int& error);

// Puts the entries of a held folder on stable storage.
SyncOutcome os_sync_folder(OsHandle folder, int& error);
// Puts every file written on the volume of a held folder on stable storage in one call;
// NotNeeded where the system cannot, and each file is synced with os_sync_file instead.
SyncOutcome os_sync_volume(OsHandle folder, int& error);
// Whether os_sync_volume does the work of os_sync_file for every file of a volume.
bool os_volume_sync_available();

// Locks the held folder exclusively against every other process, whatever its account.
// Without wait, a lock that another holds fails at once with EWOULDBLOCK; with wait, the
// call returns when the lock is free and taken.
bool os_lock_folder(OsHandle folder, bool wait, int& error);
void os_unlock_folder(OsHandle folder);

// A listing of the names in a held folder, in the system's order.
bool os_directory_open_at(OsHandle folder, OsHandle& listing, int& error);
// The next name, "." and ".." included; false at the end (error set to 0) or after a
// failed read.
bool os_directory_next(OsHandle listing, const char*& name, int& error);
// Of the name just given: whether it is a directory (a link to one counts as one), its size
// when it is a plain file (0 otherwise or when the system cannot tell), and whether the name
// as given cannot name the entry again (DirectoryEntry::unrepresentable; never on Linux).
void os_directory_entry(OsHandle listing, const char* name, bool& isDirectory, std::int64_t& size,
                        bool& unrepresentable);
void os_directory_close(OsHandle listing);

// --- Files ---

// Opens a file by path for reading (the parameter file). A folder gives EISDIR.
bool os_open_read(const char* path, OsHandle& file, int& error);

// Reads up to count bytes at the file position: how many arrived, 0 at the end, -1 on failure.
std::int64_t os_read(OsHandle file, unsigned char* bytes, std::int64_t count, int& error);
// Writes all count bytes at the file position, or fails.
bool os_write(OsHandle file, const unsigned char* bytes, std::int64_t count, int& error);
// Sets the file position to an offset from the start.
bool os_seek(OsHandle file, std::int64_t offset, int& error);
bool os_close(OsHandle file, int& error);
// The size of the open file as it is now.
bool os_file_size(OsHandle file, std::int64_t& size, int& error);
// The later of the open file's last change of bytes and of entry, nanoseconds since 1970.
bool os_file_last_change(OsHandle file, std::int64_t& nanoseconds, int& error);
// A number that changes whenever the file's bytes or its entry change, as finely as the
// system tells: its times of change in nanoseconds (POSIX) or 100-nanosecond steps.
bool os_file_change_stamp(OsHandle file, std::int64_t& stamp, int& error);
bool os_file_identity(OsHandle file, FileIdentity& identity, int& error);
// The identity, size and change stamp of the open file, as one look tells them.
bool os_file_status(OsHandle file, FileStatus& status, int& error);
// Cuts the open file to length zero and puts its position at the start.
bool os_file_truncate(OsHandle file, int& error);
// An exclusive lock on the open file against other processes, released when it is closed.
// Without wait, one that another holds fails at once with EWOULDBLOCK.
bool os_lock_file(OsHandle file, bool wait, int& error);
// Copies up to count bytes from source's file position to target's, both moving on, without
// passing them through the program: how many were copied, 0 at the end of the source, -1
// when the system cannot (not supported for these files, or failed); the front then goes on
// the plain way, which tells which side failed.
std::int64_t os_copy_range(OsHandle source, OsHandle target, std::int64_t count, int& error);

// Gives copy, open for writing, the read-only attribute when source has it, where files carry
// one (Windows); nothing on POSIX systems.
bool os_keep_read_only(OsHandle source, OsHandle copy, int& error);

// Takes a read lease on a file open for reading. BeingWritten (error EAGAIN) when another
// open of the file may write it; Unavailable (error set) when the system gives no lease
// here. The handle may be replaced by another of the same file at the same position.
LeaseOutcome os_take_read_lease(OsHandle& file, int& error);
// Whether the lease os_take_read_lease gave on file is no longer held: a writer opened the
// file since, or the system cannot tell.
bool os_lease_broken(OsHandle file);

// Puts the bytes written to an open file on stable storage.
bool os_sync_file(OsHandle file, int& error);

// --- Stopping ---

// Makes SIGINT, SIGTERM and SIGHUP (and the console events of Windows) call handler with
// the signal's number instead of ending the process.
void os_stop_signals_catch(void (*handler)(int signal));
// Ends the process as signal would have ended it, had it not been caught.
[[noreturn]] void os_end_by_signal(int signal);
// The exit status a process ended by signal gets, as os_end_by_signal ends it.
long os_status_of_signal(int signal);

// --- Console ---

// What standard output is: a file or pipe that takes the bytes as they are, a terminal
// that shows UTF-8, or a Windows console window, which shows text through a call of its own.
enum class ConsoleForm { Bytes, Utf8, Window };
ConsoleForm os_console_form();
// Writes bytes to standard output at once: as they are to a file, a pipe or a terminal; to a
// console window (Windows alone has one) as the code page 850 characters they stand for,
// whatever the window's own code page. Failures are not told.
void os_console_write(const char* bytes, std::size_t count);
// Waits for one key press from the console itself, without echo; returns at once when there
// is no console to read or the program runs as a background job.
void os_wait_key();
