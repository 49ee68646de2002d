// A Windows program that the end-to-end tests start under Wine where a Windows process must
// take part: it lists a folder through the platform layer (the names and their
// unrepresentable marks), shows the form in which the layer hands paths to the system, holds
// a file open for reading or writing with a given sharing mode, and holds a folder's lock, as a run takes it or as
// a mutex of that name that the runs' account may not use. A holder creates READY when it
// holds, and lets go when RELEASE appears (or after a minute: exit code 2).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/os_win32.h"
#include "platform/platform.h"

#include <sddl.h>

namespace {

// The path in the very form the layer hands the system.
std::wstring wide_path(const char* path)
{
    static win32::WidePath wide;  // too large for the stack
    int error = 0;
    if (!win32::system_path(path, wide, error)) {
        std::fprintf(stderr, "no system form for %s (%d)\n", path, error);
        std::exit(3);
    }
    return std::wstring(wide.units, wide.units + wide.length);
}

std::string utf8_of(const std::wstring& text)
{
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        unsigned code = static_cast<unsigned>(text[index]);
        if (code >= 0xD800 && code <= 0xDBFF && index + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned>(text[++index]) - 0xDC00);
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

void make_ready(const char* ready)
{
    HANDLE file = ::CreateFileW(wide_path(ready).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::exit(4);
    }
    (void)::CloseHandle(file);
}

// Waits until release exists: 0, or 2 after a minute.
int wait_for_release(const char* release)
{
    std::wstring path = wide_path(release);
    for (int tries = 0; tries < 3000; ++tries) {
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return 0;
        }
        ::Sleep(20);
    }
    return 2;
}

int list(const char* folderPath)
{
    HeldFolder folder;
    if (hold_folder(folder, folderPath, false).outcome != HoldOutcome::Held) {
        return 5;
    }
    DirectoryEntry entry{};
    SearchResult found = search_first_at(folder, "*", entry);
    if (found.outcome == SearchOutcome::Failed) {
        return 6;
    }
    bool more = found.outcome == SearchOutcome::Entry;
    while (more) {
        if (std::strcmp(entry.name, ".") != 0 && std::strcmp(entry.name, "..") != 0) {
            std::printf("%s\t%s\n", entry.name, entry.unrepresentable ? "unrepresentable" : "exact");
        }
        more = search_next(entry);
    }
    search_end();
    release_folder(folder);
    return 0;
}

// Holds file open for reading or for writing, sharing as share says (its FILE_SHARE_ flags).
int hold_open(const char* file, const char* access, const char* share, const char* ready, const char* release)
{
    DWORD asked = (std::strcmp(access, "read") == 0) ? GENERIC_READ : GENERIC_WRITE;
    HANDLE held = ::CreateFileW(wide_path(file).c_str(), asked, static_cast<DWORD>(std::atoi(share)), nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 7;
    }
    make_ready(ready);
    int code = wait_for_release(release);
    (void)::CloseHandle(held);
    return code;
}

int lock(const char* folderPath, const char* ready, const char* release)
{
    HeldFolder held;
    if (hold_folder(held, folderPath, false).outcome != HoldOutcome::Held) {
        return 8;
    }
    if (lock_held_folder(held, false).outcome != LockOutcome::Locked) {
        release_folder(held);
        return 8;
    }
    make_ready(ready);
    int code = wait_for_release(release);
    unlock_held_folder(held);
    release_folder(held);
    return code;
}

int foreign_lock(const char* folderPath, const char* ready, const char* release)
{
    HeldFolder folder;
    FileIdentity identity{};
    if (hold_folder(folder, folderPath, false).outcome != HoldOutcome::Held ||
        folder_identity(folder, identity).failed()) {
        return 5;
    }
    std::uint16_t name[win32::kLockNameRoom];
    win32::folder_lock_name(identity, name);
    // As a run of another account would leave it without a descriptor of its own: only that
    // account (here SYSTEM, which the runs are not) may use it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                               nullptr) == 0) {
        return 9;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE mutex = ::CreateMutexW(&attributes, TRUE, reinterpret_cast<const wchar_t*>(name));
    if (mutex == nullptr) {
        return 10;
    }
    make_ready(ready);
    int code = wait_for_release(release);
    (void)::ReleaseMutex(mutex);
    (void)::CloseHandle(mutex);
    release_folder(folder);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    (void)_setmode(_fileno(stdout), _O_BINARY);
    platform_start();
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 3) {
        return list(argv[2]);
    }
    if (command == "path" && argc >= 3) {
        for (int index = 2; index < argc; ++index) {
            std::printf("%s\n", utf8_of(wide_path(argv[index])).c_str());
        }
        return 0;
    }
    if (command == "hold-open" && argc == 7) {
        return hold_open(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    if (command == "lock" && argc == 5) {
        return lock(argv[2], argv[3], argv[4]);
    }
    if (command == "foreign-lock" && argc == 5) {
        return foreign_lock(argv[2], argv[3], argv[4]);
    }
    std::fputs("usage: win32-probe list FOLDER | path TEXT... | hold-open FILE read|write SHARE READY RELEASE |\n"
               "       lock FOLDER READY RELEASE | foreign-lock FOLDER READY RELEASE\n",
               stderr);
    return 1;
}
