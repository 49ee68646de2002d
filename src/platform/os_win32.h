// What the Windows files of the platform share (os_win32_*.cpp), for them alone and for the
// Windows test programs (tests/windows), which hand the system paths in the very form the
// layer does: the handles as the files keep them, the wide \\?\ path of a program path or of
// an entry of a held folder, a held folder's record, and the few things every file asks of
// an open entry. The system headers are the MinGW-w64 ones; the rules that need no system
// call are in os_win32_rules.h.
#pragma once

#include <cstddef>
#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/os.h"
#include "platform/os_win32_rules.h"

namespace win32 {

static_assert(sizeof(wchar_t) == sizeof(std::uint16_t), "UTF-16 units are the system's characters");

// Every sharing: what the layer leaves open to other processes wherever it does not mean to
// keep them out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handle_of(OsHandle file) { return reinterpret_cast<HANDLE>(file); }
inline OsHandle os_handle_of(HANDLE file) { return reinterpret_cast<OsHandle>(file); }

// The C library's error for the latest Win32 failure.
inline int system_error() { return error_number_of(::GetLastError()); }

inline void close_quietly(HANDLE handle)
{
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
        (void)::CloseHandle(handle);  // only held to ask or to pin, or already failed: nothing to tell
    }
}

// The attributes a file's basic information (FILE_BASIC_INFO) may set; the others (a folder's,
// a reparse point's, compression) are the file system's own.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// --- Paths (os_win32_paths.cpp) ---

// A path as the system takes it: UTF-16 in \\?\ form, NUL-terminated.
struct WidePath {
    std::size_t length = 0;
    std::uint16_t units[kPathRoom];

    const wchar_t* text() const { return reinterpret_cast<const wchar_t*>(units); }
    wchar_t* text() { return reinterpret_cast<wchar_t*>(units); }
};

constexpr DWORD kWideRoom = static_cast<DWORD>(kPathRoom);

// The empty path: the base of a path that needs none, the levels of a folder itself.
inline constexpr std::uint16_t kEmptyPath[1] = {0};

// The rooms in which a call forms the paths it hands the system, too large for the stack: one,
// and the second of a rename or a listing's pattern. A call uses them only until it returns.
extern WidePath entryRoom;
extern WidePath secondEntryRoom;

// The folder a relative path of the program starts from: the working folder, or for "D:x" the
// current folder of that drive; nullptr with error set when the system cannot tell it.
const WidePath* base_of(const std::uint16_t* path, int& error);

// The path of the program (its bytes, "/" or "\" between levels, relative to the working
// folder unless absolute) as the system takes it.
bool system_path(const char* path, WidePath& out, int& error);

// folder followed by "\" and count units.
bool join(const WidePath& folder, const std::uint16_t* units, std::size_t count, WidePath& out, int& error);

// The path of the entry name (the program's bytes) of the folder at folder.
bool entry_path(const WidePath& folder, const char* name, WidePath& out, int& error);

// --- Open entries (os_win32_entries.cpp) ---

// Whether the entry is a link the program never follows as a file: a symbolic link or a
// junction. Every other reparse point (a cloud placeholder, a deduplicated file) is an
// ordinary file or folder whose filter gives its contents.
bool is_link(const FILE_ATTRIBUTE_TAG_INFO& tag);

// The attributes and reparse tag of an open entry.
bool tag_of(HANDLE file, FILE_ATTRIBUTE_TAG_INFO& tag, int& error);

// The identity of an open file or folder: its volume's serial number and its file number.
bool identity_of_handle(HANDLE file, FileIdentity& identity, int& error);

// A new file at path for writing, shared as share, with the security of attributes (none:
// the folder's inherited); a file that must not exist, so any entry of the name fails it.
bool create_new(const WidePath& path, DWORD share, SECURITY_ATTRIBUTES* attributes, OsHandle& file, int& error);

// --- Held folders (os_win32_folders.cpp) ---

// A held folder: a handle of the folder opened without delete sharing, so that it cannot be
// renamed or removed while the run holds it, and the folder's path in \\?\ form as the walk
// reached it, with no link left in it, to which the names of its entries are joined. Its
// OsHandle is the address of its record.
struct HeldRecord {
    bool inUse = false;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE lockMutex = nullptr;  // the folder's lock, while held
    WidePath path;
};

inline HeldRecord& record_of(OsHandle folder) { return *reinterpret_cast<HeldRecord*>(folder); }

// --- Who may change an entry (os_win32_access.cpp) ---

// Whether an owner is one whose entries the run trusts as its own: the account the process
// runs as, SYSTEM or the Administrators.
bool is_trusted_owner(PSID owner);

}  // namespace win32
