// The rules of the Windows layer that need no system call, for the os_win32_*.cpp files and
// the Windows test programs: the exact conversion between the program's bytes (ISO-8859-1)
// and UTF-16, the \\?\ form in which a path reaches the system, the decision whether to wait
// for a key, the answer to a console event, who may change an entry by its access list, the C
// library's error for a Win32 error, and the name of a folder's lock. The file includes no
// system header, so that the Linux unit tests check these rules as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace win32 {

// The longest path the system takes in its \\?\ form, in UTF-16 units, and the room for one
// with its terminating NUL.
inline constexpr std::size_t kLongestPath = 32767;
inline constexpr std::size_t kPathRoom = kLongestPath + 1;

// --- Names ---

// The UTF-16 of the program's bytes: every byte is the ISO-8859-1 character of its value, so
// every text of the program has exactly one form and no code page takes part. Writes count
// units.
void utf16_from_bytes(const char* bytes, std::size_t count, std::uint16_t* units);

// The program's bytes of a name the system gives in UTF-16: a unit up to 0xFF is its own
// byte. A character outside ISO-8859-1 (a surrogate pair is one character, and so is a lone
// surrogate) becomes one "?". unrepresentable is set when the name cannot be given back to the
// system as it is: it held such a character, or one that Windows allows in no name (the
// controls and " * / : < > ? \ |, which only a file system of another system lists).
// Returns the number of bytes, at most room - 1, and stores a NUL after them.
std::size_t name_from_utf16(const std::uint16_t* units, std::size_t count, char* bytes, std::size_t room,
                            bool& unrepresentable);

// --- Paths ---

// Whether path, relative to the working folder unless absolute, needs the base folder of
// extended_path: a relative path, one from the root of the current drive ("/x"), or one
// relative to a drive's own current folder ("D:x", whose base is that drive's folder).
bool path_needs_base(const std::uint16_t* path);

// The \\?\ form of path: absolute, its "." and ".." resolved and "/" turned into "\", so that
// the system takes it as it is, without the 260-character bound and without dropping a
// trailing blank or dot from a name. base is an absolute path as the system gives the working
// folder ("C:\x", "\\server\share\x" or either in \\?\ form), used when path_needs_base says
// so. A path already in \\?\ or \\.\ form passes with only its separators turned. The result
// is NUL-terminated; returns its length, or 0 when it does not fit in room or path has no
// absolute form (a share without its name, a base that is no absolute path).
std::size_t extended_path(const std::uint16_t* base, const std::uint16_t* path, std::uint16_t* out,
                          std::size_t room);

// The same for the program's bytes.
std::size_t extended_path(const std::uint16_t* base, const char* path, std::uint16_t* out, std::size_t room);

// --- The key wait ---

// What the system tells about the console at the end of a run.
struct KeyWaitFacts {
    bool inputIsConsole;   // standard input is a console
    bool stationVisible;   // the process's window station is visible (WSF_VISIBLE), as far as it can be asked
    bool consoleWindow;    // the console has a window
};

// Whether anybody can press the key the closing line asks for: only at a console whose window
// can be seen. A task that runs whether the user is logged on or not gets a console in an
// invisible window station; one started without a console window has none to show.
bool key_wait_possible(const KeyWaitFacts& facts);

// --- Console events ---

// The events the console sends a program, with the numbers of wincon.h (os_win32_console.cpp
// checks each against the header).
enum ConsoleEvent : unsigned long {
    CtrlCEvent = 0,
    CtrlBreakEvent = 1,
    CloseEvent = 2,
    LogoffEvent = 5,
    ShutdownEvent = 6,
};

// What the program does with a console event: whether the event is its own (the handler
// answers TRUE) or goes on to the next handler, the system's, which ends the process; whether
// the run is asked to stop at its next safe point; whether the wait for a key ends; and whether
// the handler keeps the system from ending the process until the program ends by itself
// (after the close and shutdown events the system ends it as soon as the handler returns).
struct EventAnswer {
    bool own;
    bool stop;
    bool endKeyWait;
    bool holdUntilEnd;
};

// The answer to event, while the run catches its stops (stopsCaught) or once its closing line
// waits for a key (keyWaiting). Ctrl-C, Ctrl-Break, the close and the shutdown stop a run; at
// the key wait nothing is left to stop, and the same events end the wait at once, so that the
// program ends with the run's code. A logoff is no stop: it is "a signal that the system sends
// to all console processes when a user is logging off", any user, and a program running as a
// service (a scheduled task under another account) must not end when somebody else does. It
// goes on to the system's own handler, which for a program run as a service "does not call
// ExitProcess when processing the CTRL_LOGOFF_EVENT"; an interactive program is ended by its
// own user's logoff anyway.
EventAnswer answer_console_event(unsigned long event, bool stopsCaught, bool keyWaiting);

// --- Who may change an entry ---

// The numbers of winnt.h for the entries of an access list (os_win32_access.cpp checks each
// against the header): the types that allow and deny, and the flags of inheritance.
enum AceType : std::uint8_t {
    AccessAllowedAce = 0x0,
    AccessDeniedAce = 0x1,
    AccessDeniedObjectAce = 0x6,
    AccessDeniedCallbackAce = 0xA,
    AccessDeniedCallbackObjectAce = 0xC,
};
enum AceFlag : std::uint8_t {
    ObjectInheritAce = 0x01,
    ContainerInheritAce = 0x02,
    InheritOnlyAce = 0x08,
    InheritedAce = 0x10,
};

// The rights by which an account changes an entry: its bytes or its entries (writing,
// appending, adding a file or a folder, deleting one), its extended attributes and
// attributes, the entry itself (deleting or renaming it), its access list and its owner, and
// the generic rights that hold them.
inline constexpr std::uint32_t kChangingRights = 0x00000002 /* FILE_WRITE_DATA, FILE_ADD_FILE */ |
                                                 0x00000004 /* FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY */ |
                                                 0x00000010 /* FILE_WRITE_EA */ | 0x00000040 /* FILE_DELETE_CHILD */ |
                                                 0x00000100 /* FILE_WRITE_ATTRIBUTES */ | 0x00010000 /* DELETE */ |
                                                 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ |
                                                 0x10000000 /* GENERIC_ALL */ | 0x40000000 /* GENERIC_WRITE */;

// Whom an entry of an access list names: an account whose entries the run trusts as its own
// (the run's account, SYSTEM, the Administrators), whoever owns the entry (OWNER RIGHTS, and
// CREATOR OWNER, which stands for the owner where it is met), or any other.
enum class Trustee : unsigned char { Own, Owner, Other };

// One entry of an access list as the system gives it: its type and flags, the rights it
// grants or denies, and whom it names (Other for a type whose trustee is not read here).
struct AccessEntry {
    std::uint8_t type;
    std::uint8_t flags;
    std::uint32_t mask;
    Trustee trustee;
};

// Whether the entry lets an account other than the run's own change what the list guards:
// a grant of a changing right to another account, or to the owner when the owner is not one of
// the run's (ownerIsOwn). A denial only takes rights away, and an entry for what is made inside
// alone (inherit-only) guards nothing here; an allowing entry of any other type (with a
// condition, for an object type, compound) counts as a grant to another, since whom it
// reaches is not read.
bool lets_others_change(const AccessEntry& entry, bool ownerIsOwn);

// The flags an entry of a folder's access list gets in the list of a private folder made in
// that folder (a staging folder), so that what is made inside inherits it as it would inherit
// it in the folder itself, while the private folder itself is guarded by its own entries alone:
// an entry that reaches what is made inside (object or container inherit) is carried as
// inherit-only and explicit; false for one that reaches nothing inside, which is not carried.
bool carried_to_private_folder(std::uint8_t flags, std::uint8_t& carried);

// --- Errors ---

// The Win32 errors the layer tells by their own meaning, with the numbers of winerror.h
// (os_win32_files.cpp checks each against the header that has it).
enum SystemError : unsigned long {
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    NotEnoughMemory = 8,
    OutOfMemory = 14,
    InvalidDrive = 15,
    NotSameDevice = 17,
    WriteProtect = 19,
    SharingViolation = 32,
    LockViolation = 33,
    HandleDiskFull = 39,
    NotSupported = 50,
    BadNetPath = 53,
    NetworkAccessDenied = 65,
    BadNetName = 67,
    FileExists = 80,
    InvalidParameter = 87,
    DiskFull = 112,
    InvalidName = 123,
    NegativeSeek = 131,
    DirNotEmpty = 145,
    PathBusy = 148,
    BadPathName = 161,
    Busy = 170,
    AlreadyExists = 183,
    FilenameExcedRange = 206,
    FileTooLarge = 223,
    Directory = 267,
    DeletePending = 303,
    DirectoryNotSupported = 336,
    UserMappedFile = 1224,
    DiskQuotaExceeded = 1295,
    PrivilegeNotHeld = 1314,
    CantAccessFile = 1920,
    CantResolveFilename = 1921,
};

// The C library's error number of the same meaning as a Win32 error; EIO for the failures of
// the device, the network and the file system's own structures, and for any error not named.
int error_number_of(unsigned long systemError);

// --- The folder lock ---

// The room for the name of a folder's lock, with its NUL.
inline constexpr std::size_t kLockNameRoom = 96;

// The name of the named mutex that is the lock of the folder with identity, in the global
// namespace that every session of the machine shares: one name however the folder is
// reached, since it is made from the folder's volume and file number alone.
void folder_lock_name(const FileIdentity& identity, std::uint16_t (&name)[kLockNameRoom]);

// The security descriptor of the lock, in the system's SDDL text: every account may wait on
// the mutex and release it (SYNCHRONIZE | MUTEX_MODIFY_STATE) and do nothing else with it.
inline constexpr const char16_t* kLockSecurity = u"D:(A;;0x00100001;;;WD)";

}  // namespace win32
