// The directory search of the platform front: the names of a held folder that match a
// wildcard pattern, taken as a snapshot when the search starts and sorted as the Windows
// file system lists them (ASCII letters as capitals), so that the order is the same on
// every system and the search tolerates the deletion of the entry it just gave. The
// snapshot grows as names arrive; its memory is kept for the next search.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/front.h"

namespace {

// Runs one directory search at a time over file-wide state, and separately walks folder listings
// whose state the caller holds. search_first_at empties the old snapshot, reads every matching
// name into two growing arrays, closes the directory, sorts and hands out the first entry;
// search_next then steps through memory alone. The name in an entry points into the shared name
// array, so it holds only until another search starts. The list_ functions keep no snapshot: they
// pass on entries straight from the open directory, unsorted, until list_end closes it.
struct SnapshotEntry {
    // An offset and not a pointer, because growing the name array may move it.
    std::size_t nameOffset;
    bool isDirectory;
    bool unrepresentable;
    std::int64_t size;
};

SnapshotEntry* snapshot = nullptr;
std::size_t snapshotRoom = 0;
char* snapshotNames = nullptr;
std::size_t namesRoom = 0;
std::size_t snapshotCount = 0;
std::size_t snapshotNext = 0;

// Makes room for count elements of size bytes at *area, which holds room of them; false
// when the memory cannot be had.
template <typename T>
bool grow(T*& area, std::size_t& room, std::size_t needed)
{
    if (needed <= room) {
        return true;
    }
    // Doubling keeps reallocations rare, and a larger need wins: room goes 0, 1024, 2048, but a
    // need of 5000 at room 1024 gives 5000.
    std::size_t wanted = std::max<std::size_t>(needed, room < 1024 ? 1024 : room * 2);
    // On failure realloc leaves the old block alone, so area and room still describe valid memory.
    // Elements are moved as raw bytes, which suits only plain types.
    void* grown = std::realloc(area, wanted * sizeof(T));
    if (grown == nullptr) {
        return false;
    }
    area = static_cast<T*>(grown);
    room = wanted;
    return true;
}

bool match_here(const char* pattern, const char* name)
{
    // Iterative matching with one remembered star: linear in practice, never recursive.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' ||
                   (*pattern != '\0' && front::to_capital(static_cast<unsigned char>(*pattern)) ==
                                            front::to_capital(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            // Mismatch after a star: let the star swallow one more character and retry. With "*ab"
            // on "aab", 'b' fails against the second 'a', so matching restarts there and succeeds.
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a".
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

void fill_entry(std::size_t index, DirectoryEntry& entry)
{
    entry.name = snapshotNames + snapshot[index].nameOffset;
    entry.isDirectory = snapshot[index].isDirectory;
    entry.unrepresentable = snapshot[index].unrepresentable;
    entry.size = snapshot[index].size;
}

// Takes the names of the listing that match pattern into the snapshot. folder is the
// folder's path as the failure injection sees it.
SysError take_snapshot(OsHandle listing, const char* folder, const char* pattern)
{
    // Names are written from the start of the array again, while snapshotCount is not reset here:
    // the caller must have called search_end first.
    std::size_t namesUsed = 0;
    const char* name = nullptr;
    int readError = 0;
    while (os_directory_next(listing, name, readError)) {
        if (!wildcard_match(pattern, name)) {
            continue;
        }
        std::size_t nameLength = std::strlen(name);
        // Both arrays grow before the slot is counted, so a failure never leaves a half-filled
        // entry and the slot reference below stays valid.
        if (!grow(snapshot, snapshotRoom, snapshotCount + 1) ||
            !grow(snapshotNames, namesRoom, namesUsed + nameLength + 1)) {
            return SysError{ENOMEM};
        }
        SnapshotEntry& slot = snapshot[snapshotCount++];
        slot.nameOffset = namesUsed;
        os_directory_entry(listing, name, slot.isDirectory, slot.size, slot.unrepresentable);
        std::memcpy(snapshotNames + namesUsed, name, nameLength + 1);
        namesUsed += nameLength + 1;
        char entryPath[front::kPathRoom];
        std::size_t folderLength = std::strlen(folder);
        // A path that would not fit with its terminator skips this step, and the entry keeps the
        // size the system gave.
        if (folderLength + 1 + nameLength < sizeof(entryPath)) {
            std::memcpy(entryPath, folder, folderLength);
            entryPath[folderLength] = '/';
            std::memcpy(entryPath + folderLength + 1, name, nameLength + 1);
            slot.size = front::reported_size(slot.size, entryPath);
        }
    }
    return readError != 0 ? SysError{readError} : kNoError;
}

// Sorts the snapshot and gives its first entry.
SearchResult start_giving(DirectoryEntry& entry)
{
    // Only the entries move; the names stay where their offsets point.
    std::sort(snapshot, snapshot + snapshotCount, [](const SnapshotEntry& a, const SnapshotEntry& b) {
        return compare_entry_names(snapshotNames + a.nameOffset, snapshotNames + b.nameOffset) < 0;
    });
    // snapshotNext is still 0 from search_end, so a following search_next also finds nothing.
    if (snapshotCount == 0) {
        return {SearchOutcome::NoEntry, kNoError};
    }
    fill_entry(0, entry);
    snapshotNext = 1;
    return {SearchOutcome::Entry, kNoError};
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name)
{
    if (match_here(pattern, name)) {
        return true;
    }
    std::size_t patternLength = std::strlen(pattern);
    // A final ".*" may also stand for no extension at all: "*.*" fails on "README" for want of a
    // dot, then is retried as "*" and matches. Names that contain a dot get no second try.
    if (std::strchr(name, '.') != nullptr || patternLength < 2 ||
        std::strcmp(pattern + patternLength - 2, ".*") != 0) {
        return false;
    }
    char shortened[front::kPathRoom];
    // A pattern too long to shorten counts as no match.
    if (patternLength - 2 >= sizeof(shortened)) {
        return false;
    }
    std::memcpy(shortened, pattern, patternLength - 2);
    shortened[patternLength - 2] = '\0';
    return match_here(shortened, name);
}

int compare_entry_names(const char* first, const char* second)
{
    std::size_t index = 0;
    while (first[index] != '\0' && front::to_capital(static_cast<unsigned char>(first[index])) ==
                                       front::to_capital(static_cast<unsigned char>(second[index]))) {
        ++index;
    }
    // Folding to capitals decides more than equality: '_' (95) comes after 'a', compared as 'A'
    // (65), though its byte is below 'a' (97).
    int folded = front::to_capital(static_cast<unsigned char>(first[index])) -
                 front::to_capital(static_cast<unsigned char>(second[index]));
    if (folded != 0) {
        return folded;
    }
    // Names that differ only in case are ordered by their bytes, "A" before "a", so only identical
    // names compare equal and the sorted order is fixed.
    return std::strcmp(first, second);
}

SearchResult search_first_at(const HeldFolder& folder, const char* pattern, DirectoryEntry& entry)
{
    // Done before any check, so a start that fails cannot leave the previous search's entries for
    // search_next.
    search_end();
    char searchPath[front::kPathRoom];
    std::size_t folderLength = std::strlen(folder.path);
    std::size_t patternLength = std::strlen(pattern);
    if (folderLength + 1 + patternLength >= sizeof(searchPath)) {
        return {SearchOutcome::Failed, SysError{ENAMETOOLONG}};
    }
    std::memcpy(searchPath, folder.path, folderLength);
    searchPath[folderLength] = '/';
    std::memcpy(searchPath + folderLength + 1, pattern, patternLength + 1);
    OsHandle listing = -1;
    SysError error = front::gate_directory_open_at(folder, searchPath, listing);
    if (error.failed()) {
        return {SearchOutcome::Failed, error};
    }
    error = take_snapshot(listing, folder.path, pattern);
    // Closed before the error is looked at, so both outcomes release the handle.
    os_directory_close(listing);
    if (error.failed()) {
        // Drops the names gathered before the failure; a partial snapshot is never given out.
        snapshotCount = 0;
        return {SearchOutcome::Failed, error};
    }
    return start_giving(entry);
}

bool search_next(DirectoryEntry& entry)
{
    if (snapshotNext >= snapshotCount) {
        return false;
    }
    fill_entry(snapshotNext++, entry);
    return true;
}

void search_end()
{
    snapshotCount = 0;
    snapshotNext = 0;
}

// --- Folder listings ---

SysError list_folder(FolderListing& listing, const HeldFolder& folder)
{
    // Closes a listing still open, so the caller must pass one whose handle is either open or
    // negative, never uninitialised.
    list_end(listing);
    std::size_t length = std::strlen(folder.path);
    if (length >= sizeof(listing.path)) {
        return SysError{ENAMETOOLONG};
    }
    std::memcpy(listing.path, folder.path, length + 1);
    char searchPath[front::kPathRoom];
    if (length + 2 >= sizeof(searchPath)) {
        return SysError{ENAMETOOLONG};
    }
    std::memcpy(searchPath, folder.path, length);
    std::memcpy(searchPath + length, "/*", 3);
    OsHandle handle = -1;
    SysError error = front::gate_directory_open_at(folder, searchPath, handle);
    // After a failed open the handle stays -1, and list_next then reports a plain end.
    if (!error.failed()) {
        listing.listing = handle;
    }
    return error;
}

bool list_next(FolderListing& listing, DirectoryEntry& entry, SysError& error)
{
    // Cleared on each call, so false with no error means the end and false with an error means the
    // reading broke off.
    error = kNoError;
    if (listing.listing < 0) {
        return false;
    }
    const char* name = nullptr;
    int readError = 0;
    while (os_directory_next(listing.listing, name, readError)) {
        // The folder itself and its parent are skipped here, whereas a search leaves them to the
        // pattern.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        entry.name = name;
        os_directory_entry(listing.listing, name, entry.isDirectory, entry.size, entry.unrepresentable);
        return true;
    }
    if (readError != 0) {
        error = SysError{readError};
    }
    return false;
}

bool list_next_name(FolderListing& listing, const char*& name, SysError& error)
{
    error = kNoError;
    if (listing.listing < 0) {
        return false;
    }
    int readError = 0;
    // Gives the name alone, without the os_directory_entry call that list_next makes for kind and
    // size.
    while (os_directory_next(listing.listing, name, readError)) {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            return true;
        }
    }
    if (readError != 0) {
        error = SysError{readError};
    }
    return false;
}

void list_end(FolderListing& listing)
{
    if (listing.listing >= 0) {
        os_directory_close(listing.listing);
    }
    // Makes a repeated call harmless: the handle is not closed twice.
    listing.listing = -1;
}
