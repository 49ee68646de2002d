// A Windows program that the end-to-end tests start under Wine where a Windows process must
// take part, or where they ask the platform layer itself: it lists a folder through the layer
// (the names and their unrepresentable marks), shows the form in which the layer hands paths
// to the system, tells who may change an entry as the layer reads it and makes the run's
// private files and folders, copies a file as the archive's copy route does, compares two
// names as the layer and the file system do, reads a file as every other Windows program
// opens it, holds a file open for reading or writing with a given sharing mode, and holds a
// folder's lock, as a run takes it or as a mutex of that name that the runs' account may not
// use. A holder creates READY when it holds, and lets go when RELEASE appears (or after a
// minute: exit code 2).
#include <cerrno>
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

// An entry's ownership as the layer tells it: its type, whether it is the run's own account's
// (or SYSTEM's, or the Administrators'), whether another account may change it, its links.
void print_ownership(const Ownership& ownership)
{
    const char* types[] = {"file", "folder", "link", "other"};
    std::printf("%s %s %s %llu\n", types[static_cast<int>(ownership.type)], ownership.ownAccount ? "own" : "other",
                ownership.othersMayWrite ? "writable" : "fixed", static_cast<unsigned long long>(ownership.links));
}

// The ownership of the entry name of folder, or with no name of the held folder itself.
int ownership(const char* folderPath, const char* name)
{
    HeldFolder folder;
    if (hold_folder(folder, folderPath, false).outcome != HoldOutcome::Held) {
        return 5;
    }
    Ownership found;
    SysError error = (name != nullptr) ? ownership_at(folder, name, found) : folder_ownership(folder, found);
    release_folder(folder);
    if (error.failed()) {
        std::printf("%s\n", error_text(error));
        return 11;
    }
    print_ownership(found);
    return 0;
}

// Makes a private folder or file name in folder, as the run makes its staging folders and its
// journal, and tells its ownership.
int make_private(const char* folderPath, const char* name, bool asFile)
{
    HeldFolder folder;
    if (hold_folder(folder, folderPath, false).outcome != HoldOutcome::Held) {
        return 5;
    }
    static FileStream stream;  // too large for the stack
    CreateResult made = asFile ? create_private_at(stream, folder, name) : make_private_folder_at(folder, name);
    Ownership found;
    SysError error = made.error;
    if (made.outcome == CreateOutcome::Created) {
        error = asFile ? stream_ownership(stream, found) : ownership_at(folder, name, found);
    }
    if (asFile && stream_is_open(stream)) {
        (void)stream_close(stream);  // nothing written
    }
    release_folder(folder);
    if (error.failed()) {
        std::printf("%s\n", error_text(error));
        return 11;
    }
    print_ownership(found);
    return 0;
}

// Copies source of folder into a new file copy there, as the archive step's copy route does,
// and gives the copy the source's read-only mark.
int copy_keeping_read_only(const char* folderPath, const char* source, const char* copy)
{
    HeldFolder folder;
    if (hold_folder(folder, folderPath, false).outcome != HoldOutcome::Held) {
        return 5;
    }
    static FileStream from;  // too large for the stack
    static FileStream to;
    std::int64_t size = 0;
    SysError error = open_source_at(from, folder, source);
    if (!error.failed()) {
        error = stream_size(from, size);
    }
    if (!error.failed()) {
        CreateResult created = create_new_at(to, folder, copy);
        error = created.error;
    }
    if (!error.failed() && stream_copy(from, to, size).outcome != CopyOutcome::Copied) {
        error = SysError{EIO};
    }
    if (!error.failed()) {
        error = stream_keep_read_only(from, to);
    }
    if (!error.failed()) {
        error = stream_sync(to);
    }
    SysError closed = stream_is_open(to) ? stream_close(to) : kNoError;
    (void)stream_close(from);  // only read
    release_folder(folder);
    if (error.failed() || closed.failed()) {
        std::printf("%s\n", error_text(error.failed() ? error : closed));
        return 12;
    }
    return 0;
}

// Whether the layer takes the two names for one (same_entry_name), and whether the file system
// does: first is created in folder, then second, which the system refuses as taken when it is
// the same name.
int same_name(const char* folderPath, const char* first, const char* second)
{
    HeldFolder folder;
    if (hold_folder(folder, folderPath, false).outcome != HoldOutcome::Held) {
        return 5;
    }
    static FileStream stream;  // too large for the stack
    CreateResult made = create_new_at(stream, folder, first);
    if (made.outcome != CreateOutcome::Created || stream_close(stream).failed()) {
        release_folder(folder);
        return 13;
    }
    made = create_new_at(stream, folder, second);
    if (made.outcome == CreateOutcome::Created) {
        (void)stream_close(stream);  // nothing written
    }
    release_folder(folder);
    if (made.outcome == CreateOutcome::Failed) {
        return 13;
    }
    std::printf("layer %s, system %s\n", same_entry_name(first, second) ? "same" : "other",
                made.outcome == CreateOutcome::Exists ? "same" : "other");
    return 0;
}

// The bytes of the file at path as every other Windows program opens it: the path as it is,
// not in the \\?\ form, so that Win32 reads it with its rules for DOS names (NUL.xml is the
// null device there).
int read_plain(const char* path)
{
    std::wstring wide(path, path + std::strlen(path));  // the tests' paths are ASCII
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 14;
    }
    char bytes[4096];
    DWORD got = 0;
    while (::ReadFile(file, bytes, sizeof(bytes), &got, nullptr) != 0 && got > 0) {
        (void)std::fwrite(bytes, 1, got, stdout);  // the test compares what arrives
    }
    (void)::CloseHandle(file);
    return 0;
}

}  // namespace

int main(int argCount, char** argValues)
{
    (void)_setmode(_fileno(stdout), _O_BINARY);
    platform_start();
    // The arguments as the tool takes its own: ISO-8859-1 from the wide command line.
    ProgramArguments arguments = program_arguments(argCount, argValues);
    int argc = arguments.count;
    const char* const* argv = arguments.values;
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
    if (command == "ownership" && (argc == 3 || argc == 4)) {
        return ownership(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    if ((command == "private-folder" || command == "private-file") && argc == 4) {
        return make_private(argv[2], argv[3], command == "private-file");
    }
    if (command == "read-plain" && argc == 3) {
        return read_plain(argv[2]);
    }
    if (command == "same-name" && argc == 5) {
        return same_name(argv[2], argv[3], argv[4]);
    }
    if (command == "copy-keeping-read-only" && argc == 5) {
        return copy_keeping_read_only(argv[2], argv[3], argv[4]);
    }
    std::fputs("usage: win32-probe list FOLDER | path TEXT... | hold-open FILE read|write SHARE READY RELEASE |\n"
               "       lock FOLDER READY RELEASE | foreign-lock FOLDER READY RELEASE | ownership FOLDER [NAME] |\n"
               "       private-folder FOLDER NAME | private-file FOLDER NAME | copy-keeping-read-only FOLDER FROM TO |\n"
               "       same-name FOLDER FIRST SECOND | read-plain PATH\n",
               stderr);
    return 1;
}
