// Names and paths on Windows: how a path of the program, or an entry of a held folder, reaches
// the system, and how the program's arguments arrive. Every call of the layer that names a
// file or folder uses the wide (W) form and hands the system the path in its \\?\ form,
// absolute from the working folder, so that the program's own bounds are the only ones and
// no name is changed on the way (Win32 would drop a trailing blank or dot and take "CON" for
// the console). The program's bytes are ISO-8859-1 here and become UTF-16 by the exact table
// of os_win32_rules.cpp, never through a code page, which maps what it cannot hold to a
// look-alike ("best fit": a slash for U+FF0F).
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/os_win32.h"

#include <shellapi.h>

namespace win32 {

WidePath entryRoom;
WidePath secondEntryRoom;

namespace {

// The working folder, taken at its first use: the program never changes it.
WidePath workingFolder;
bool workingFolderKnown = false;
// The current folder of another drive, for a path such as "D:x".
WidePath driveFolder;

}  // namespace

const WidePath* base_of(const std::uint16_t* path, int& error)
{
    bool driveRelative = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == u':';
    WidePath& base = driveRelative ? driveFolder : workingFolder;
    if (!driveRelative && workingFolderKnown) {
        return &workingFolder;
    }
    DWORD length = 0;
    if (driveRelative) {
        const wchar_t drive[3] = {static_cast<wchar_t>(path[0]), L':', L'\0'};
        length = ::GetFullPathNameW(drive, kWideRoom, base.text(), nullptr);
    } else {
        length = ::GetCurrentDirectoryW(kWideRoom, base.text());
    }
    if (length == 0 || length >= kWideRoom) {
        error = (length == 0) ? system_error() : ENAMETOOLONG;
        return nullptr;
    }
    base.length = length;
    workingFolderKnown = workingFolderKnown || !driveRelative;
    return &base;
}

bool system_path(const char* path, WidePath& out, int& error)
{
    std::size_t length = std::strlen(path);
    if (length >= kPlatformPathRoom) {
        error = ENAMETOOLONG;
        return false;
    }
    std::uint16_t units[kPlatformPathRoom];
    utf16_from_bytes(path, length, units);
    units[length] = 0;
    const std::uint16_t* base = kEmptyPath;
    if (path_needs_base(units)) {
        const WidePath* folder = base_of(units, error);
        if (folder == nullptr) {
            return false;
        }
        base = folder->units;
    }
    out.length = extended_path(base, units, out.units, kPathRoom);
    if (out.length == 0) {
        error = ENOENT;  // no absolute form: a share without its name
        return false;
    }
    return true;
}

bool join(const WidePath& folder, const std::uint16_t* units, std::size_t count, WidePath& out, int& error)
{
    bool hasSeparator = folder.length > 0 && folder.units[folder.length - 1] == u'\\';
    std::size_t length = folder.length + (hasSeparator ? 0 : 1) + count;
    if (length >= kPathRoom) {
        error = ENAMETOOLONG;
        return false;
    }
    if (&out != &folder) {
        std::memcpy(out.units, folder.units, folder.length * sizeof(std::uint16_t));
    }
    std::size_t at = folder.length;
    if (!hasSeparator) {
        out.units[at++] = u'\\';
    }
    std::memcpy(out.units + at, units, count * sizeof(std::uint16_t));
    out.units[length] = 0;
    out.length = length;
    return true;
}

bool entry_path(const WidePath& folder, const char* name, WidePath& out, int& error)
{
    // After a ":" a name would name a stream of a file, not an entry of the folder.
    if (std::strchr(name, ':') != nullptr) {
        error = EINVAL;
        return false;
    }
    std::size_t length = std::strlen(name);
    if (length >= kPlatformPathRoom) {
        error = ENAMETOOLONG;
        return false;
    }
    std::uint16_t units[kPlatformPathRoom];
    utf16_from_bytes(name, length, units);
    return join(folder, units, length, out, error);
}

}  // namespace win32

bool os_program_arguments(int& count, const char* const*& values)
{
    // The C library's argv is the command line in the ANSI code page, where a character it
    // lacks becomes a look-alike ("best fit"): an argument could name another file. The
    // wide command line is exact; each argument is held in ISO-8859-1 by the name table.
    // https://learn.microsoft.com/windows/win32/api/shellapi/nf-shellapi-commandlinetoargvw
    constexpr std::size_t kArgumentBytes = 32768;  // the command line's own bound, in characters
    constexpr int kArgumentsMax = 1024;
    static char bytes[kArgumentBytes];
    static const char* pointers[kArgumentsMax + 1];
    int wideCount = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    if (wide == nullptr) {
        return false;  // no wide arguments to be had: argv as the C library gave it
    }
    std::size_t used = 0;
    int taken = 0;
    for (int index = 0; index < wideCount && taken < kArgumentsMax; ++index) {
        std::size_t units = std::wcslen(wide[index]);
        if (used + units + 1 > kArgumentBytes) {
            break;  // cannot happen: the command line holds at most that many characters
        }
        bool unrepresentable = false;  // a ":" or "\" is a path's own; a character beyond is its "?"
        std::size_t length = win32::name_from_utf16(reinterpret_cast<const std::uint16_t*>(wide[index]), units,
                                                    bytes + used, kArgumentBytes - used, unrepresentable);
        pointers[taken++] = bytes + used;
        used += length + 1;
    }
    pointers[taken] = nullptr;
    (void)::LocalFree(wide);  // the arguments are copied: nothing is left to free on failure
    count = taken;
    values = pointers;
    return true;
}
