// The rules of the Windows layer that need no system call (os_win32_rules.h): names, paths,
// the key wait, console events, access lists, errors and the lock's name, as plain functions
// over bytes and UTF-16 units.
#include "platform/os_win32_rules.h"

#include <cerrno>
#include <cstdio>

namespace win32 {

namespace {

constexpr std::uint16_t kBackslash = u'\\';

bool is_separator(std::uint16_t unit) { return unit == u'/' || unit == kBackslash; }

bool is_letter(std::uint16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The characters Windows allows in no name: the controls and " * / : < > ? \ |.
bool is_forbidden_in_names(std::uint16_t unit)
{
    if (unit < 0x20) {
        return true;
    }
    for (char16_t forbidden : u"\"*/:<>?\\|") {
        if (forbidden != u'\0' && unit == forbidden) {
            return true;
        }
    }
    return false;
}

// Whether units from start hold text (compared exactly, text of ASCII letters and signs).
bool starts_with(const std::uint16_t* units, const char* text)
{
    for (std::size_t index = 0; text[index] != '\0'; ++index) {
        if (units[index] != static_cast<unsigned char>(text[index])) {
            return false;
        }
    }
    return true;
}

// A path being formed in out: the root (up to and including its last "\"), then levels.
struct Forming {
    std::uint16_t* out;
    std::size_t room;
    std::size_t rootEnd = 0;
    std::size_t length = 0;
    bool overflow = false;

    void put(std::uint16_t unit)
    {
        if (length + 1 >= room) {
            overflow = true;
            return;
        }
        out[length++] = unit;
    }
    void put_text(const char* text)
    {
        for (std::size_t index = 0; text[index] != '\0'; ++index) {
            put(static_cast<unsigned char>(text[index]));
        }
    }
    // One level of a path: "." stays, ".." goes back one level (never above the root), any
    // other name is added.
    void level(const std::uint16_t* name, std::size_t count)
    {
        if (count == 1 && name[0] == u'.') {
            return;
        }
        if (count == 2 && name[0] == u'.' && name[1] == u'.') {
            while (length > rootEnd && out[length - 1] != kBackslash) {
                --length;
            }
            if (length > rootEnd) {
                --length;  // the "\" before the level
            }
            return;
        }
        if (length > rootEnd) {
            put(kBackslash);
        }
        for (std::size_t index = 0; index < count; ++index) {
            put(name[index]);
        }
    }
    // Every level of text, separated by "/" or "\".
    void levels(const std::uint16_t* text)
    {
        std::size_t index = 0;
        while (text[index] != 0) {
            while (is_separator(text[index])) {
                ++index;
            }
            std::size_t start = index;
            while (text[index] != 0 && !is_separator(text[index])) {
                ++index;
            }
            if (index > start) {
                level(text + start, index - start);
            }
        }
    }
};

// Puts the root of an absolute path: "\\?\X:\" for a drive, "\\?\UNC\server\share\" for a
// share, and returns where the levels after it start; 0 when path is not absolute.
std::size_t put_root(Forming& forming, const std::uint16_t* path)
{
    std::size_t start = 0;
    if (starts_with(path, "\\\\?\\UNC\\")) {
        start = 8;  // a share in \\?\ form: its server and share follow
    } else if (starts_with(path, "\\\\?\\") && is_letter(path[4]) && path[5] == u':') {
        start = 4;  // a drive in \\?\ form
    }
    bool drive = (start == 4) || (start == 0 && is_letter(path[0]) && path[1] == u':' && is_separator(path[2]));
    if (drive) {
        forming.put_text("\\\\?\\");
        forming.put(path[start]);
        forming.put_text(":\\");
        forming.rootEnd = forming.length;
        return is_separator(path[start + 2]) ? start + 3 : start + 2;
    }
    if (start == 0) {
        if (!is_separator(path[0]) || !is_separator(path[1])) {
            return 0;
        }
        start = 2;
    }
    // \\server\share: both names must be there.
    forming.put_text("\\\\?\\UNC\\");
    std::size_t index = start;
    for (int name = 0; name < 2; ++name) {
        std::size_t begin = index;
        while (path[index] != 0 && !is_separator(path[index])) {
            forming.put(path[index++]);
        }
        if (index == begin) {
            return 0;
        }
        forming.put(kBackslash);
        while (is_separator(path[index])) {
            ++index;
        }
    }
    forming.rootEnd = forming.length;
    return index;
}

// The length of the root of base as put_root forms it, for "/x" on the current drive.
bool put_root_of(Forming& forming, const std::uint16_t* base)
{
    std::size_t start = put_root(forming, base);
    forming.length = forming.rootEnd;
    return start != 0;
}

}  // namespace

void utf16_from_bytes(const char* bytes, std::size_t count, std::uint16_t* units)
{
    for (std::size_t index = 0; index < count; ++index) {
        units[index] = static_cast<unsigned char>(bytes[index]);
    }
}

std::size_t name_from_utf16(const std::uint16_t* units, std::size_t count, char* bytes, std::size_t room,
                            bool& unrepresentable)
{
    unrepresentable = false;
    std::size_t length = 0;
    for (std::size_t index = 0; index < count && length + 1 < room; ++index) {
        std::uint16_t unit = units[index];
        if (unit > 0xFF) {
            if (is_high_surrogate(unit) && index + 1 < count && is_low_surrogate(units[index + 1])) {
                ++index;  // the two halves of one character
            }
            bytes[length++] = '?';
            unrepresentable = true;
            continue;
        }
        if (is_forbidden_in_names(unit)) {
            unrepresentable = true;
        }
        bytes[length++] = static_cast<char>(unit);
    }
    if (room > 0) {
        bytes[length] = '\0';
    }
    return length;
}

bool path_needs_base(const std::uint16_t* path)
{
    if (is_separator(path[0])) {
        return !is_separator(path[1]);  // "\x" is on the current drive; "\\" starts a share
    }
    return !(is_letter(path[0]) && path[1] == u':' && is_separator(path[2]));
}

std::size_t extended_path(const std::uint16_t* base, const std::uint16_t* path, std::uint16_t* out,
                          std::size_t room)
{
    if (room == 0) {
        return 0;
    }
    Forming forming{out, room};
    bool verbatim = is_separator(path[0]) && is_separator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
                    is_separator(path[3]);
    if (verbatim) {
        // Already in the system's own form: only the separators are its.
        for (std::size_t index = 0; path[index] != 0; ++index) {
            forming.put(is_separator(path[index]) ? kBackslash : path[index]);
        }
    } else if (!path_needs_base(path)) {
        std::size_t levelsStart = put_root(forming, path);
        if (levelsStart == 0) {
            return 0;
        }
        forming.levels(path + levelsStart);
    } else if (is_separator(path[0])) {
        if (!put_root_of(forming, base)) {
            return 0;
        }
        forming.levels(path);
    } else {
        std::size_t levelsStart = put_root(forming, base);
        if (levelsStart == 0) {
            return 0;
        }
        forming.levels(base + levelsStart);
        bool driveRelative = is_letter(path[0]) && path[1] == u':';
        forming.levels(driveRelative ? path + 2 : path);
    }
    if (forming.overflow) {
        return 0;
    }
    out[forming.length] = 0;
    return forming.length;
}

std::size_t extended_path(const std::uint16_t* base, const char* path, std::uint16_t* out, std::size_t room)
{
    // The program's paths are short: a folder text and a name, bounded by the platform's room.
    std::uint16_t units[kPlatformPathRoom + 1];
    std::size_t length = 0;
    while (path[length] != '\0') {
        if (length == kPlatformPathRoom) {
            return 0;
        }
        ++length;
    }
    utf16_from_bytes(path, length, units);
    units[length] = 0;
    return extended_path(base, units, out, room);
}

bool key_wait_possible(const KeyWaitFacts& facts)
{
    return facts.inputIsConsole && facts.stationVisible && facts.consoleWindow;
}

EventAnswer answer_console_event(unsigned long event, bool stopsCaught, bool keyWaiting)
{
    bool stopping = event == CtrlCEvent || event == CtrlBreakEvent || event == CloseEvent || event == ShutdownEvent;
    bool ending = event == CloseEvent || event == ShutdownEvent;
    if (!stopping || (!keyWaiting && !stopsCaught)) {
        return EventAnswer{false, false, false, false};  // the system's: a logoff, or a stop before the run catches one
    }
    if (keyWaiting) {
        return EventAnswer{true, false, true, ending};
    }
    return EventAnswer{true, true, false, ending};
}

bool lets_others_change(const AccessEntry& entry, bool ownerIsOwn)
{
    bool denies = entry.type == AccessDeniedAce || entry.type == AccessDeniedObjectAce ||
                  entry.type == AccessDeniedCallbackAce || entry.type == AccessDeniedCallbackObjectAce;
    if (denies || (entry.flags & InheritOnlyAce) != 0 || (entry.mask & kChangingRights) == 0) {
        return false;
    }
    if (entry.type != AccessAllowedAce) {
        return true;
    }
    return entry.trustee == Trustee::Other || (entry.trustee == Trustee::Owner && !ownerIsOwn);
}

bool carried_to_private_folder(std::uint8_t flags, std::uint8_t& carried)
{
    if ((flags & (ObjectInheritAce | ContainerInheritAce)) == 0) {
        return false;
    }
    carried = static_cast<std::uint8_t>((flags | InheritOnlyAce) & ~InheritedAce);
    return true;
}

int error_number_of(unsigned long systemError)
{
    switch (systemError) {
    case FileNotFound:
    case PathNotFound:
    case InvalidDrive:
    case BadNetPath:
    case BadNetName:
    case BadPathName:
    case DeletePending:  // a file being deleted is no longer there to open
        return ENOENT;
    case InvalidName:  // the syntax of the name is wrong (also a name too long for its folder)
    case InvalidParameter:
    case NegativeSeek:
        return EINVAL;
    case FilenameExcedRange:
        return ENAMETOOLONG;
    case Directory:
        return ENOTDIR;
    case DirectoryNotSupported:
        return EISDIR;
    case AccessDenied:
    case NetworkAccessDenied:
        return EACCES;
    case PrivilegeNotHeld:
        return EPERM;
    case WriteProtect:
        return EROFS;
    case SharingViolation:  // another process holds the file in a mode that excludes this use
    case LockViolation:     // another process has locked the bytes
        return EAGAIN;
    case PathBusy:
    case Busy:
    case UserMappedFile:
        return EBUSY;
    case FileExists:
    case AlreadyExists:
        return EEXIST;
    case NotSameDevice:
        return EXDEV;
    case DirNotEmpty:
        return ENOTEMPTY;
    case CantResolveFilename:  // too many links on the way
        return ELOOP;
    case TooManyOpenFiles:
        return EMFILE;
    case InvalidHandle:
        return EBADF;
    case NotEnoughMemory:
    case OutOfMemory:
        return ENOMEM;
    case DiskFull:
    case HandleDiskFull:
    case DiskQuotaExceeded:
        return ENOSPC;
    case FileTooLarge:
        return EFBIG;
    case InvalidFunction:  // the file system has no such operation
        return ENOSYS;
    case NotSupported:
        return ENOTSUP;
    case CantAccessFile:  // the system itself cannot reach the data (a reparse point whose filter is missing)
    default:
        return EIO;
    }
}

void folder_lock_name(const FileIdentity& identity, std::uint16_t (&name)[kLockNameRoom])
{
    char text[kLockNameRoom];
    int length = std::snprintf(text, sizeof(text), "Global\\finvoice-split-%016llx-%016llx%016llx",
                               static_cast<unsigned long long>(identity.volume),
                               static_cast<unsigned long long>(identity.objectHigh),
                               static_cast<unsigned long long>(identity.object));
    std::size_t count = (length > 0) ? static_cast<std::size_t>(length) : 0;  // 72 characters: always fits
    utf16_from_bytes(text, count, name);
    name[count] = 0;
}

}  // namespace win32
