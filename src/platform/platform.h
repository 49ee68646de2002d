// The operating system layer: the only place that knows the platform. Everything the
// program does with files, folders and the console goes through these functions, in the
// program's own types: byte-string names, 64-bit sizes and offsets, small outcome enums,
// and errors as values. It is made by a portable front (files.cpp, streams.cpp,
// search.cpp, console.cpp over the failure gates of gates.cpp) over the thin calls of one
// system (os.h).
//
// The folders a run works in are held open (HeldFolder) from their preparation on, and
// every entry in them is named by the held folder and a bare name: a folder renamed away
// or replaced by a link while the run holds it redirects nothing. Only two calls take a path
// as text: the hold of a folder and the open of the parameter file; such a path may use "\"
// as well as "/" as separators, and the layer maps "\" to "/". Streams read and write through
// their own buffer, so reading one byte costs no system call. In the test build any one call
// can be made to fail (fault_injection.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The fuzzing and test builds may make the buffer small (FVS_STREAM_BUFFER_SIZE), so
// that short inputs reach its edge; the product always has 64 KiB.
#if defined(FVS_STREAM_BUFFER_SIZE)
inline constexpr int kStreamBufferSize = FVS_STREAM_BUFFER_SIZE;
#else
inline constexpr int kStreamBufferSize = 64 * 1024;
#endif
static_assert(kStreamBufferSize >= 16, "a buffer holds a few bytes at least");

// The room of a path as the layer keeps it: a folder text of the program and a name.
inline constexpr int kPlatformPathRoom = 1024;

// An error of the system: the C library's error number (errno values on every system), 0
// for none. Every call that can fail gives its own, so that nothing a later call does can
// change what a failure's lines tell.
struct [[nodiscard]] SysError {
    int number = 0;
    constexpr bool failed() const { return number != 0; }
};
inline constexpr SysError kNoError{};

// The standard library's text for the error, as strerror gives it.
const char* error_text(SysError error);

// Called once at the start of the program.
void platform_start();

// The program's arguments as the program's bytes. On Windows they are taken from the wide
// command line and held in ISO-8859-1, each character outside it given as "?", which names
// no file: no code page turns an argument into the name of another file. Elsewhere the
// arguments are argv as the system gave them.
struct ProgramArguments {
    int count;
    const char* const* values;
};
ProgramArguments program_arguments(int argc, char** argv);

// The number of this process, taken once: the part of the temporary names that keeps two
// runs apart.
unsigned long process_number();

// Seconds since 1970-01-01 00:00 UTC, now.
std::int64_t clock_seconds();
// Nanoseconds since 1970-01-01 00:00 UTC, now, as finely as the system's clock tells: the
// clock the times of change of files are given in (stream_last_change).
std::int64_t clock_nanoseconds();

// Milliseconds of a clock that only goes forward, from a start of its own: for spans of
// time within a run, which a change of the system's time does not bend.
std::int64_t clock_milliseconds();

// Waits microseconds (1 to 1,000,000; 0 or less returns at once; Windows waits whole
// milliseconds, rounded up). A stop does not cut it short: it is for waits of a few
// milliseconds.
void pause_microseconds(int microseconds);

// A calendar time as the system's time zone gives it.
struct LocalTime {
    int year;
    int month;  // 1 to 12
    int day;
    int hour;
    int minute;
    int second;
};
// The local time of seconds since 1970 (UTC); false when the system cannot tell it.
[[nodiscard]] bool local_time(std::int64_t seconds, LocalTime& time);

// How the system holds the characters of file and folder names: as UTF-8 on Linux; on
// Windows one byte each, the character of that code in ISO-8859-1.
enum class NameEncoding { Utf8, Latin1 };
#if defined(_WIN32)
inline constexpr NameEncoding kSystemNameEncoding = NameEncoding::Latin1;
#else
inline constexpr NameEncoding kSystemNameEncoding = NameEncoding::Utf8;
#endif

// Whether the system's other programs read a name with rules of their own that change some
// names (Windows, whose Win32 calls drop a trailing dot or blank of a name and take CON, NUL,
// COM1 and the other device names, alone or before a dot, for devices): a file or folder the
// tool made or took under such a name would not be the one they open. The tool itself reaches
// every name exactly.
#if defined(_WIN32)
inline constexpr bool kSystemHasDosNameRules = true;
#else
inline constexpr bool kSystemHasDosNameRules = false;
#endif

// How the system compares the names of one folder: byte for byte (Linux), or without regard
// to letter case (Windows, whose file systems take "A.xml" and "a.xml" for one name).
#if defined(_WIN32)
inline constexpr bool kSystemFoldsNameCase = true;
#else
inline constexpr bool kSystemFoldsNameCase = false;
#endif

// Whether the system reads manual pages (man): the program's manual is installed there;
// elsewhere README.md ships beside the executable.
#if defined(_WIN32)
inline constexpr bool kSystemHasManualPages = false;
#else
inline constexpr bool kSystemHasManualPages = true;
#endif

// --- Identities ---

// The identity of a file or folder: the volume it lies on and its number there. Two names
// name the same entry exactly when their identities are equal, however they are written.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t objectHigh = 0;  // the upper half of a 128-bit file number, where the system has one
    std::uint64_t object = 0;
};

inline bool same_identity(const FileIdentity& first, const FileIdentity& second)
{
    return first.volume == second.volume && first.objectHigh == second.objectHigh && first.object == second.object;
}

// The same number on its volume: for two entries met in one held folder, the same file, even
// when the identity of one was noted before its volume was mounted anew (a disk moved, an
// image after a power cut), which may give the volume another number.
inline bool same_object(const FileIdentity& first, const FileIdentity& second)
{
    return first.objectHigh == second.objectHigh && first.object == second.object;
}

// --- Held folders ---

// A folder held open by the run. Its path is the folder's text as the program gave it,
// mapped ("\" to "/") and without a trailing separator; what the layer names in failure
// injection and, where the system names entries only by path, what it joins names to.
struct HeldFolder {
    std::intptr_t handle = -1;
    char path[kPlatformPathRoom] = {};
};

bool folder_is_held(const HeldFolder& folder);

// How a folder came to be held: it was there, or it was made (its last level only); or it
// is not held because its name is taken by something that is not a folder (a file, or a
// symbolic link that belongs to another account than the run's own or root's), or because
// of error.
enum class HoldOutcome { Held, Created, NotAFolder, Failed };
struct HoldResult {
    HoldOutcome outcome;
    SysError error;
};

// Holds the folder at path (relative to the working folder, or absolute), each level
// reached without following a symbolic link that another account than the run's own or
// root's owns. With create, a missing last level is made first (its parent must exist); a
// folder that another run makes at the same moment counts as made.
HoldResult hold_folder(HeldFolder& folder, const char* path, bool create);
// The same for the entry name of a held folder.
HoldResult hold_folder_at(HeldFolder& folder, const HeldFolder& parent, const char* name, bool create);
// Lets go of a held folder; nothing when none is held.
void release_folder(HeldFolder& folder);

[[nodiscard]] SysError folder_identity(const HeldFolder& folder, FileIdentity& identity);

// When a folder's entries last changed, as finely as the system tells: its identity and the
// times of its last change of entries (ctime: every create, delete or rename in it sets it,
// and no program can set it back) and of its last modification (mtime), in nanoseconds since
// 1970. ENOSYS where the system keeps no such times.
struct FolderStamp {
    FileIdentity identity;
    std::int64_t changed = 0;
    std::int64_t modified = 0;
};
[[nodiscard]] SysError folder_stamp(const HeldFolder& folder, FolderStamp& stamp);

// A watch over the entries of held folders: the names made, removed and renamed in or out of
// each while it watches, for a run that must know that nothing but itself changed them.
// Unavailable where the system gives no such watch (Windows here).
inline constexpr int kWatchedFoldersMax = 8;
struct FolderWatch {
    std::intptr_t handle = -1;
    int watches[kWatchedFoldersMax] = {};
    int count = 0;
};
[[nodiscard]] SysError watch_folders(FolderWatch& watch, const HeldFolder* const* folders, int count);
// Calls each(context, index, name) for every change of an entry seen since the watch began,
// index the folder's place in the watch; false when changes were lost or cannot be told (too
// many at once, the folder itself moved or removed, a failed read).
using WatchedChange = void (*)(void* context, int index, const char* name);
[[nodiscard]] bool watched_changes(FolderWatch& watch, WatchedChange each, void* context);
// Ends the watch: no change after it is seen. Its handle is closed at the next watch, or by
// the process's end: the system frees an ended watch in the background, and a close before it
// has done so waits for it (on Linux at times a grace period of the kernel's, some 13 ms); a
// process that ends right after gives it half a millisecond first.
void end_watch(FolderWatch& watch);

// A note of the run's own kept on a held folder itself, not as an entry of it (an extended
// attribute): no listing of the folder shows it and no search finds it. At most
// kFolderNoteMax bytes. ENOSYS where the system keeps no such notes (Windows here), or the
// file system gives none; a folder without a note gives ENODATA.
inline constexpr int kFolderNoteMax = 3072;
[[nodiscard]] SysError set_folder_note(const HeldFolder& folder, const unsigned char* bytes, int count);
[[nodiscard]] SysError folder_note(const HeldFolder& folder, unsigned char* bytes, int room, int& count);
[[nodiscard]] SysError remove_folder_note(const HeldFolder& folder);

// --- Entries of a held folder ---
//
// A name is one entry of the folder: no separator, not "." or "..". A symbolic link in
// the folder is never followed by these calls: it is an entry of its own.

// The existence query: no entry, a directory, another entry (a file, a link, even one
// that points nowhere), or a failure (error set): a name too long, no access, an I/O error.
enum class EntryKind { None, Directory, Other, Failed };
struct QueryResult {
    EntryKind kind;
    SysError error;
};
QueryResult query_entry_at(const HeldFolder& folder, const char* name);

// The identity of the entry itself, a link not followed.
[[nodiscard]] SysError identity_at(const HeldFolder& folder, const char* name, FileIdentity& identity);

// A byte of a name as the system compares the names of one folder: itself where names are
// compared byte for byte; where letter case is not told apart (kSystemFoldsNameCase), a letter's
// capital as NTFS folds ISO-8859-1: a to z, and the letters from 0xE0 to 0xFE but the division
// sign 0xF7 (the capitals of 0xB5 and 0xFF lie outside ISO-8859-1).
unsigned char entry_name_fold(unsigned char byte);
// Whether two names name one entry of a folder: equal byte by byte once folded. Two names the
// run plans in one folder must not be the same name.
bool same_entry_name(const char* first, const char* second);

// --- Who may change an entry ---
//
// What the run must know of an entry it did not make itself before it trusts it: what the
// entry is, whether it belongs to the run's own account or to root (on Windows: the run's
// account, SYSTEM or the Administrators), whether any other account may change it (a file's
// bytes, a folder's entries), whether a folder keeps other accounts from renaming or deleting
// entries they do not own (the sticky bit; never on Windows), and how many names a file has.

struct FileStream;

enum class EntryType : unsigned char { File, Folder, Link, Other };  // Other: a FIFO, a device, a socket
struct Ownership {
    EntryType type = EntryType::Other;
    bool ownAccount = false;
    bool othersMayWrite = true;
    bool sticky = false;
    std::uint64_t links = 0;
};

// Of the entry itself, a link not followed.
[[nodiscard]] SysError ownership_at(const HeldFolder& folder, const char* name, Ownership& ownership);
[[nodiscard]] SysError folder_ownership(const HeldFolder& folder, Ownership& ownership);
[[nodiscard]] SysError stream_ownership(const FileStream& stream, Ownership& ownership);

// An entry only the run's own account (or root) may change.
inline bool is_own_entry(const Ownership& ownership) { return ownership.ownAccount && !ownership.othersMayWrite; }
// A folder in which no other account may rename, replace or delete an entry of the run's
// account: one only the run's account (or root) may change, or a sticky one.
inline bool keeps_own_entries(const Ownership& folder)
{
    return folder.type == EntryType::Folder && (is_own_entry(folder) || folder.sticky);
}

// Deletes a file of the folder.
[[nodiscard]] SysError delete_at(const HeldFolder& folder, const char* name);
// Removes an empty folder of the folder.
[[nodiscard]] SysError remove_folder_at(const HeldFolder& folder, const char* name);

// Gives an entry a new name, in the same folder or another one on the same volume, never
// replacing an entry: Exists when an entry of any kind, a dangling link included, has the
// new name. OtherVolume when the system moves no entry across the two folders' volumes.
enum class RenameOutcome { Renamed, Exists, OtherVolume, Failed };
struct RenameResult {
    RenameOutcome outcome;
    SysError error;
};
RenameResult rename_at(const HeldFolder& from, const char* fromName, const HeldFolder& to, const char* toName);

// Puts the entries of a held folder (names created, renamed and deleted in it) on stable
// storage; puts every file written on the folder's volume on stable storage. NotNeeded
// where the system does that by itself, or does it file by file (stream_sync).
enum class SyncOutcome { Synced, NotNeeded, Failed };
struct SyncResult {
    SyncOutcome outcome;
    SysError error;
};
SyncResult sync_folder(const HeldFolder& folder);
SyncResult sync_volume(const HeldFolder& folder);

// A lock on a held folder that one process at a time can hold, whatever account runs it:
// runs that work on the same folder take turns. Released when the process ends, however it
// ends. Busy when another process holds it; Unavailable when the system cannot lock this
// folder (a file system without locks).
enum class LockOutcome { Locked, Busy, Unavailable };
struct LockResult {
    LockOutcome outcome;
    SysError error;
};
LockResult lock_held_folder(const HeldFolder& folder, bool wait);
void unlock_held_folder(const HeldFolder& folder);

// --- Streams ---

enum class StreamMode : unsigned char { Closed, BinaryRead, TextRead, BinaryWrite, TextWrite };

// A buffered file stream. Its fields belong to the layer; the program only passes it on.
struct FileStream {
    std::intptr_t handle = -1;
    StreamMode mode = StreamMode::Closed;
    bool errorFlag = false;         // a read or write failed: the stream's error indicator
    SysError error = {};            // the failure the indicator tells of
    bool textEnded = false;         // text reading: a Ctrl-Z byte ended the file
    std::int64_t bufferOffset = 0;  // file offset of buffer[0] (reading)
    std::int32_t bufferLength = 0;  // bytes valid in buffer (reading) or waiting (writing)
    std::int32_t bufferPosition = 0;
    char path[288] = {};  // the path as opened (its tail when longer), for failure injection
    const unsigned char* memory = nullptr;  // a stream over bytes in memory instead of a file
    std::int64_t memorySize = 0;
    std::int64_t memoryPosition = 0;
    unsigned char buffer[kStreamBufferSize];
};

// Opens a file by its path for text reading: the parameter file, named on the command line
// and read before any folder is held. A folder gives EISDIR.
[[nodiscard]] SysError open_text_read(FileStream& stream, const char* path);

// Opens a material file of a held folder for binary reading. A symbolic link in its place
// is refused (ELOOP): whoever can deliver into a folder must not make the program read a
// file elsewhere. A FIFO or device does not block the open.
[[nodiscard]] SysError open_source_at(FileStream& stream, const HeldFolder& folder, const char* name);

// Creates a file that must not exist yet: an existing entry of any kind, a dangling link
// included, is never emptied and gives Exists.
enum class CreateOutcome { Created, Exists, Failed };
struct CreateResult {
    CreateOutcome outcome;
    SysError error;
};
CreateResult create_new_at(FileStream& stream, const HeldFolder& folder, const char* name);
// The same for a file of the run's own bookkeeping (a journal): no other account may read or
// write it, and on Windows no other open may delete or rename it while the stream holds it.
CreateResult create_private_at(FileStream& stream, const HeldFolder& folder, const char* name);
// Makes a folder of the run's own bookkeeping (a staging folder) in a held folder, never
// taking one that is there: Exists when an entry of any kind has the name. No other account
// may change its entries; what is made inside it keeps the access it would have had in the
// held folder itself.
CreateResult make_private_folder_at(const HeldFolder& folder, const char* name);

// Opens a file of a held folder for writing in text mode, creating it when missing; a
// symbolic link in its place is refused. With truncate it is emptied at once; without, it
// keeps its bytes and the stream writes at its end.
enum class WriteOpen { Truncate, Keep, Append };
[[nodiscard]] SysError open_text_write_at(FileStream& stream, const HeldFolder& folder, const char* name,
                                          WriteOpen how);

// An exclusive lock on a stream's file against other processes, held until the stream is
// closed: Busy when another process holds it; with wait, returns when it is taken.
LockResult lock_stream(FileStream& stream, bool wait);
// Cuts a writing stream's file to length zero.
[[nodiscard]] SysError stream_truncate(FileStream& stream);

// A reading stream over size bytes in memory instead of a file, for the tests and the
// fuzz targets: it reads, seeks and buffers as a file stream does, and its failures are
// injected under the name given as path. The bytes must outlive the stream.
void open_binary_memory(FileStream& stream, const unsigned char* bytes, std::int64_t size, const char* path);
void open_text_memory(FileStream& stream, const unsigned char* bytes, std::int64_t size, const char* path);

bool stream_is_open(const FileStream& stream);

// A read lease on a stream open for reading: the promise that no other process has the file
// open for writing, kept until the stream is closed. BeingWritten when one has it open now;
// Unavailable when the system gives no leases here (not the file's owner, a network file
// system), and the file is then read as it is.
enum class LeaseOutcome { Held, BeingWritten, Unavailable };
LeaseOutcome take_read_lease(FileStream& stream);
// Whether a lease that take_read_lease gave has been broken since: another process opened
// the file for writing. A lease that cannot be asked about counts as broken.
bool read_lease_broken(FileStream& stream);

// The identity of the file an open stream reads or writes, whatever its names are now.
[[nodiscard]] SysError stream_identity(const FileStream& stream, FileIdentity& identity);

// What one look at an open file tells: its identity, its size as it is now, and a number that
// changes whenever its bytes or its entry change, as finely as the system tells the times of
// change: a file rewritten at the same size, by a writer no lease reveals, gets another one.
struct FileStatus {
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t changeStamp = 0;
};
[[nodiscard]] SysError stream_status(FileStream& stream, FileStatus& status);

// When the open file last changed, its bytes or its entry (the later of the two), in
// nanoseconds since 1970-01-01 00:00 UTC, as finely as the file system keeps its times.
[[nodiscard]] SysError stream_last_change(const FileStream& stream, std::int64_t& nanoseconds);

// Seek a reading stream to an offset from the start. A seek inside the buffered range
// costs nothing. Clears the error indicator, and a failed seek does not set it: the seek's
// own result tells its failure.
[[nodiscard]] SysError stream_seek(FileStream& stream, std::int64_t offset);

// Refills the buffer and returns the next byte, or -1 at the end of the file or after a
// failed read (stream_error tells which).
int stream_refill(FileStream& stream);

// One byte: 0 to 255, or -1 at the end of the file or after a failed read.
inline int stream_get(FileStream& stream)
{
    if (stream.bufferPosition < stream.bufferLength) {
        return stream.buffer[stream.bufferPosition++];
    }
    return stream_refill(stream);
}

inline bool stream_error(const FileStream& stream) { return stream.errorFlag; }

// The offset of the next byte stream_get would give.
inline std::int64_t stream_position(const FileStream& stream) { return stream.bufferOffset + stream.bufferPosition; }

// The bytes already in the buffer and not yet read, and the passing over some of them: a
// reader that can tell from the bytes themselves that they do not matter to it moves past
// them without taking each one through stream_get.
inline const unsigned char* stream_buffered(const FileStream& stream, std::int32_t& count)
{
    count = stream.bufferLength - stream.bufferPosition;
    return stream.buffer + stream.bufferPosition;
}

inline void stream_pass_buffered(FileStream& stream, std::int32_t count) { stream.bufferPosition += count; }

// Makes room after offset in a reading stream's buffer, so that a reader that goes on from
// there and comes back to offset finds it still buffered instead of reading it again: when
// offset is buffered with less than half a buffer after it, the bytes from offset on move to
// the front and the rest is filled from the file. The position stays where it is. A failed
// read here leaves the buffer shorter and is met again by the next read.
void stream_keep_from(FileStream& stream, std::int64_t offset);

// Reads up to count bytes; returns how many arrived. Fewer means the end of the file
// or a failed read (stream_error tells which).
std::int64_t stream_read(FileStream& stream, unsigned char* bytes, std::int64_t count);

// Text reading, as fgets does it: at most capacity - 1 bytes, up to and including a line
// feed, then a NUL. CR LF arrives as LF and a Ctrl-Z byte ends the file. Returns the
// number of bytes stored; 0 when nothing more could be read.
int stream_read_line(FileStream& stream, char* line, int capacity);

// Writes all count bytes or fails. In text mode every LF is written as CR LF.
[[nodiscard]] SysError stream_write(FileStream& stream, const unsigned char* bytes, std::int64_t count);

// Copies count bytes from the source's position on to the end of target: what the source
// has buffered first, then as the system copies between files without passing the bytes
// through the program. ReadShort when a read failed or the source ended before count
// bytes (stream_error(source) tells which); WriteFailed when writing failed.
enum class CopyOutcome { Copied, ReadShort, WriteFailed };
struct CopyResult {
    CopyOutcome outcome;
    SysError error;  // 0 when the source ended before count bytes
};
CopyResult stream_copy(FileStream& source, FileStream& target, std::int64_t count);

// Gives copy, a file written as a copy of source, the read-only mark of source where the
// system keeps one on a file (on Windows the read-only attribute), so that an archive copy
// made by copying is as read-only as the material file it stands for, as one renamed into the
// archive is. Nothing elsewhere, and nothing for a source in memory: a POSIX copy's mode is
// the tool's own. Writing continues through copy as before. Asked of the failure injection as
// a write of copy.
[[nodiscard]] SysError stream_keep_read_only(const FileStream& source, FileStream& copy);

// Hands what is waiting in a writing stream's buffer to the file, so that a crash after it
// loses none of it.
[[nodiscard]] SysError stream_flush(FileStream& stream);

// Hands what is waiting to the system and puts the file's bytes on stable storage, or,
// where sync_volume does that for a whole volume at once, leaves that to sync_volume of the
// file's folder. Called before the close of a file that must survive a power cut. A stream
// open for reading is synced too: the bytes another process wrote to the file (a material
// file before it becomes the archive copy). On Windows that needs the right to write the
// file, which the read lease asks for: a file the run may only read fails with EACCES.
[[nodiscard]] SysError stream_sync(FileStream& stream);

// Flushes what is waiting and closes. The stream is closed afterwards in any case.
[[nodiscard]] SysError stream_close(FileStream& stream);

// The size of the open file, as it is now.
[[nodiscard]] SysError stream_size(FileStream& stream, std::int64_t& size);

// One entry of a folder: its bare name, whether it is a directory, its size in bytes, and
// whether the name cannot be handled: on Windows, where the program's bytes are ISO-8859-1,
// a name that holds a character outside it (each such character is given as "?", so that
// the name can be shown) or one that Windows allows in no name (listed from a file system of
// another system). Such a name names no entry when it is given back: it is passed over and
// told, never opened. Never set on Linux, where a name is bytes.
struct DirectoryEntry {
    const char* name;
    bool isDirectory;
    std::int64_t size;
    bool unrepresentable = false;
};

// --- Parked files ---

// A file kept open without a stream of its own: a material file waiting for its archive
// step keeps its lease and its identity this way while the streams serve the next files.
struct ParkedFile {
    std::intptr_t handle = -1;
    char path[288] = {};
    const unsigned char* memory = nullptr;  // a parked stream over bytes in memory
    std::int64_t memorySize = 0;
};

bool file_is_parked(const ParkedFile& parked);
// Closes the stream but keeps its file open in parked (a reading stream only).
void park_stream(FileStream& stream, ParkedFile& parked);
// A reading stream again over the parked file, from its start; parked holds nothing after.
void unpark_stream(ParkedFile& parked, FileStream& stream);
[[nodiscard]] SysError parked_size(const ParkedFile& parked, std::int64_t& size);
// A number that changes whenever the parked file's bytes or entry change (FileStatus's).
[[nodiscard]] SysError parked_change_stamp(const ParkedFile& parked, std::int64_t& stamp);
[[nodiscard]] SysError parked_identity(const ParkedFile& parked, FileIdentity& identity);
// Whether the lease taken on the stream before it was parked has been broken since.
bool parked_lease_broken(const ParkedFile& parked);
void close_parked(ParkedFile& parked);

// --- Folder listings ---

// The entries of a held folder one by one, in the system's order, without a snapshot: for
// a pass over a folder of any size in little memory. The entries "." and ".." are left out.
struct FolderListing {
    std::intptr_t listing = -1;
    char path[kPlatformPathRoom] = {};
};
[[nodiscard]] SysError list_folder(FolderListing& listing, const HeldFolder& folder);
// The next entry; false at the end, or after a failure (error set). The name stays valid
// until the next call.
bool list_next(FolderListing& listing, DirectoryEntry& entry, SysError& error);
// The next entry's name alone, without asking the system what the entry is (on Linux no
// status query per entry: a folder of 100,000 names is read in its listing's time).
bool list_next_name(FolderListing& listing, const char*& name, SysError& error);
void list_end(FolderListing& listing);

// --- Stopping ---

// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break, the console's
// close and shutdown) do not end the process at once: the run asks stop_requested at its
// safe points and ends cleanly. A second such signal ends it at once.
void stop_signals_catch();
bool stop_requested();
// Ends the process as the signal that asked for the stop would have ended it.
[[noreturn]] void stop_end();
// The exit status stop_end will give the process, for the record of the run.
long stop_exit_status();

// --- Directory search ---

// Starts a search over a held folder with a wildcard pattern. The matching entries are
// taken as a snapshot when the search starts, sorted as the Windows file system lists
// them, and the first is given. NoEntry when nothing matches; Failed when the folder
// cannot be read.
enum class SearchOutcome { Entry, NoEntry, Failed };
struct SearchResult {
    SearchOutcome outcome;
    SysError error;
};
SearchResult search_first_at(const HeldFolder& folder, const char* pattern, DirectoryEntry& entry);
// The next entry of the snapshot; false at the end.
[[nodiscard]] bool search_next(DirectoryEntry& entry);
void search_end();

// The platform's wildcard matching, exposed for its tests: ASCII letters without regard
// to case, "*" any run, "?" exactly one character, and a name without a dot also matches
// a pattern ending in ".*" when it matches the pattern without it.
bool wildcard_match(const char* pattern, const char* name);

// The order of a search: ASCII letters compared as capitals, ties bytewise. Negative,
// zero or positive as for strcmp.
int compare_entry_names(const char* first, const char* second);

// --- Console ---

// The characters the console takes: code page 850 bytes (a file or a pipe; a Windows
// console window, which shows them as the characters they stand for), or UTF-8 (a terminal,
// and on Linux a file or a pipe when the locale's character set is UTF-8).
enum class ConsoleCharset { CodePage850, Utf8 };
ConsoleCharset console_charset();

// Writes code page 850 bytes to the console at once, nothing held back: as they are, as
// UTF-8 where the console takes UTF-8, in a Windows console window as the characters they
// stand for, whatever the window's own code page.
void console_write(const char* bytes, std::size_t count);

// Writes UTF-8 text at once to a console that takes UTF-8 (console_charset() Utf8), as it is.
void console_write_utf8(const char* bytes, std::size_t count);

// The console's line break: the system's own line end for text output.
#if defined(_WIN32)
inline constexpr const char* kConsoleLineBreak = "\r\n";
#else
inline constexpr const char* kConsoleLineBreak = "\n";
#endif

// Waits for one key press from the console itself, without echo. Returns at once when
// there is no console to read, or when the program runs as a background job. On Windows a
// stop (Ctrl-C, Ctrl-Break, the console's close) ends the wait at once, as a key does.
void console_wait_key();

// The Unicode character of a code page 850 byte.
std::uint16_t code_page_850_character(unsigned char byte);

// The UTF-8 form of code page 850 bytes, each byte its code page 850 character. Writes at
// most capacity bytes, whole characters only, and returns how many; exposed for its tests.
std::size_t console_bytes_to_utf8(const char* bytes, std::size_t count, char* out, std::size_t capacity);

// The UTF-16 form of console bytes for a console window, as the Windows file writes them
// there: every byte is taken as its code page 850 character. Writes at most capacity units
// and returns how many; exposed for its tests.
std::size_t console_bytes_to_utf16(const char* bytes, std::size_t count, std::uint16_t* out, std::size_t capacity);
