// The operating system layer: the only place that knows the platform. Everything the
// program does with files, folders and the console goes through these functions, in the
// program's own types: byte-string paths, 64-bit sizes and offsets, plain flags. It is
// made by a portable front (platform.cpp) over the thin calls of one system (os.h).
//
// Paths may use "\" as well as "/" as separators; the layer maps "\" to "/" in every path
// it is given. Streams read and write through their own buffer, so reading one byte costs
// no system call. In the test build any one call can be made to fail (fault_injection.h).
//
// An error is what the messages print before the program's own failure lines: the C
// library's error number (an errno value, on every system) of the latest failed call of
// this layer, and its text as strerror gives it.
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

enum class StreamMode : unsigned char { Closed, BinaryRead, TextRead, BinaryWrite, TextWrite };

// A buffered file stream. Its fields belong to the layer; the program only passes it on.
struct FileStream {
    std::intptr_t handle = -1;
    StreamMode mode = StreamMode::Closed;
    bool errorFlag = false;       // a read or write failed: the stream's error indicator
    bool textEnded = false;       // text reading: a Ctrl-Z byte ended the file
    std::int64_t bufferOffset = 0;  // file offset of buffer[0] (reading)
    std::int32_t bufferLength = 0;  // bytes valid in buffer (reading) or waiting (writing)
    std::int32_t bufferPosition = 0;
    char path[288] = {};  // the path as opened (its tail when longer), for failure injection
    const unsigned char* memory = nullptr;  // a stream over bytes in memory instead of a file
    std::int64_t memorySize = 0;
    std::int64_t memoryPosition = 0;
    unsigned char buffer[kStreamBufferSize];
};

// Called once at the start of the program.
void platform_start();

// --- File system ---

enum class EntryKind { None, Directory, Other };

// The existence query: no entry, a directory, or an entry that is not a directory. A query
// that fails (a name too long, no access, a loop of links) is no entry: the name is not
// taken, and the exclusive creation that follows fails with its own error. A path that
// ends in a separator and "." behind a plain file counts as that file: Other.
EntryKind query_entry(const char* path);

// Creates one directory level; the parent must exist.
[[nodiscard]] bool create_directory(const char* path);

// Deletes a file.
[[nodiscard]] bool delete_file(const char* path);

// Gives a file its final name: from becomes to, which must not exist. An entry of any kind
// under to, a dangling link included, is never replaced and gives Exists.
enum class RenameOutcome { Renamed, Exists, Failed };
[[nodiscard]] RenameOutcome rename_new(const char* from, const char* to);

// Puts every file written into folderPath's volume on stable storage. Where the system
// cannot do that in one call, stream_sync has put each file there already, and this
// succeeds without a call of its own.
[[nodiscard]] bool sync_volume(const char* folderPath);

// Puts the entries of a folder, the names created, renamed and deleted in it, on stable
// storage. (Where the system keeps them there by itself, this is a success at once.)
[[nodiscard]] bool sync_folder(const char* folderPath);

// The number of this process: the part of the temporary names that keeps two runs apart.
unsigned long process_number();

// The error number of the latest failed call of this layer, and the standard library's
// text for it.
int last_error_number();
const char* last_error_text();

// The identity of a file or folder: the volume it lies on and its number there. Two paths
// name the same entry exactly when their identities are equal, however they are written.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t object = 0;
};

inline bool same_identity(const FileIdentity& first, const FileIdentity& second)
{
    return first.volume == second.volume && first.object == second.object;
}

// The identity of what path names, through symbolic links; false when there is none.
[[nodiscard]] bool query_identity(const char* path, FileIdentity& identity);

// A lock on a folder that one process at a time can hold: runs that work on the same folder
// take turns. Released when the process ends, however it ends.
struct FolderLock {
    std::intptr_t handle = -1;
};

// Locked; Busy when another process holds the lock; Unavailable when the system cannot lock
// this folder (no such folder, or a file system without locks).
enum class LockOutcome { Locked, Busy, Unavailable };
[[nodiscard]] LockOutcome lock_folder(FolderLock& lock, const char* folder);
// After Busy: waits until the holder releases the lock, then holds it.
[[nodiscard]] LockOutcome wait_for_folder_lock(FolderLock& lock);
// Releases a lock that is held; nothing when none is.
void unlock_folder(FolderLock& lock);

// --- Streams ---

[[nodiscard]] bool open_binary_read(FileStream& stream, const char* path);
[[nodiscard]] bool open_text_read(FileStream& stream, const char* path);
// Opens a material file for binary reading; a symbolic link in its place is not followed
// but refused: whoever can deliver into a folder must not make the program read a file
// elsewhere.
[[nodiscard]] bool open_source_read(FileStream& stream, const char* path);
// Create the file or empty an existing one.
[[nodiscard]] bool open_binary_write(FileStream& stream, const char* path);
[[nodiscard]] bool open_text_write(FileStream& stream, const char* path);

// Create a file that must not exist yet: an existing entry of any kind, a dangling link
// included, is never emptied and gives Exists.
enum class CreateOutcome { Created, Exists, Failed };
[[nodiscard]] CreateOutcome create_binary_new(FileStream& stream, const char* path);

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
[[nodiscard]] LeaseOutcome take_read_lease(FileStream& stream);
// Whether a lease that take_read_lease gave has been broken since: another process opened
// the file for writing. A lease that cannot be asked about counts as broken.
[[nodiscard]] bool read_lease_broken(FileStream& stream);

// The identity of the file an open stream reads or writes, whatever its path names now.
[[nodiscard]] bool stream_identity(const FileStream& stream, FileIdentity& identity);

// Seek a reading stream to an offset from the start. A seek inside the buffered range
// costs nothing. Clears the error indicator, and a failed seek does not set it: the seek's
// own result tells its failure.
[[nodiscard]] bool stream_seek(FileStream& stream, std::int64_t offset);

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
[[nodiscard]] bool stream_write(FileStream& stream, const unsigned char* bytes, std::int64_t count);

// Copies count bytes from the source's position on to the end of target: what the source
// has buffered first, then as the system copies between files without passing the bytes
// through the program. ReadShort when a read failed or the source ended before count
// bytes (stream_error(source) tells which); WriteFailed when writing failed.
enum class CopyOutcome { Copied, ReadShort, WriteFailed };
[[nodiscard]] CopyOutcome stream_copy(FileStream& source, FileStream& target, std::int64_t count);

// Hands what is waiting in a writing stream's buffer to the file, so that a crash after it
// loses none of it.
[[nodiscard]] bool stream_flush(FileStream& stream);

// Hands what is waiting to the system and puts the file's bytes on stable storage, or,
// where sync_volume does that for a whole volume at once, leaves that to sync_volume of the
// file's folder. Called before the close of a file that must survive a power cut.
[[nodiscard]] bool stream_sync(FileStream& stream);

// Flushes what is waiting and closes; false when anything of that failed. The stream is
// closed afterwards in any case.
[[nodiscard]] bool stream_close(FileStream& stream);

// The size of the open file, as it is now.
[[nodiscard]] bool stream_size(FileStream& stream, std::int64_t& size);

// --- Directory search ---

// One entry of a search: its bare name, whether it is a directory, its size in bytes.
struct DirectoryEntry {
    const char* name;
    bool isDirectory;
    std::int64_t size;
};

// Starts a search over the folder part of searchPath with the wildcard pattern after its
// last separator. The matching entries are taken as a snapshot when the search starts,
// sorted as the Windows file system lists them, and the first is given. Names holding "\"
// are not listed: they could not be opened under their own name. NoEntry when
// nothing matches or the folder does not exist; Failed when the folder cannot be read
// or holds more matching entries than the snapshot can keep (last_error_text tells).
enum class SearchOutcome { Entry, NoEntry, Failed };
[[nodiscard]] SearchOutcome search_first(const char* searchPath, DirectoryEntry& entry);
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

// Writes bytes to the console at once, nothing held back. The bytes are code page 850
// letters; on a terminal they are shown as UTF-8, in a Windows console window as the
// characters they stand for, whatever the window's own code page.
void console_write(const char* bytes, std::size_t count);

// The console's line break: the system's own line end for text output.
#if defined(_WIN32)
inline constexpr const char* kConsoleLineBreak = "\r\n";
#else
inline constexpr const char* kConsoleLineBreak = "\n";
#endif

// Waits for one key press from the console itself, without echo. Returns at once when
// there is no console to read, or when the program runs as a background job.
void console_wait_key();

// The UTF-8 form in which a terminal shows console bytes: valid UTF-8 passes unchanged,
// every other byte is taken as its code page 850 character. Writes at most capacity bytes
// and returns how many; exposed for its tests.
std::size_t console_bytes_to_utf8(const char* bytes, std::size_t count, char* out, std::size_t capacity);

// The UTF-16 form of console bytes for a console window: every byte is taken as its code
// page 850 character. Writes at most capacity units and returns how many; exposed for its
// tests.
std::size_t console_bytes_to_utf16(const char* bytes, std::size_t count, std::uint16_t* out, std::size_t capacity);
