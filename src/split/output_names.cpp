// Naming of message files and archive copies by the first-free rule, and the run's memory
// of the highest number it planned per name, which keeps naming linear when many
// messages share one name.
#include "split/output_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "platform/platform.h"

namespace {

// The names this run planned, each with the highest number planned (0 for the plain name):
// a name planned for a file still under its temporary name counts as taken, and the k-th
// message of an equal name asks for one name, not for the k before it. Numbers
// below the highest stay taken as long as nothing empties the folder during the run; the
// run itself forgets the table whenever it deletes a file where it names files. The table
// is kept at most half full, so that a look-up meets an empty slot after a few probes;
// names beyond that are numbered from 1 as usual. A slot of an older generation counts as
// empty, so that forgetting costs nothing however often it happens.
constexpr std::size_t kTakenNameSlots = 16384;  // a power of two
constexpr std::size_t kTakenNameMax = kTakenNameSlots / 2;
constexpr std::size_t kTakenNameBytes = std::size_t{1} << 20;

struct TakenName {
    std::uint64_t hash;
    std::uint32_t textOffset;
    std::uint32_t length;
    long highest;
    std::uint32_t generation;  // in use while equal to the table's generation
};

TakenName takenNames[kTakenNameSlots];
char takenNameText[kTakenNameBytes];
std::size_t takenNameTextUsed = 0;
std::size_t takenNameCount = 0;
std::uint32_t takenGeneration = 1;

std::uint64_t name_hash(const char* text, int length)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (int index = 0; index < length; ++index) {
        hash = (hash ^ static_cast<unsigned char>(text[index])) * 1099511628211ULL;
    }
    return hash;
}

bool slot_used(const TakenName& slot) { return slot.generation == takenGeneration; }

// The slot of the name (folder text and name part, length characters), or of the free
// place it would take; nullptr when the table has neither.
TakenName* taken_name_slot(const char* path, int length, std::uint64_t hash)
{
    for (std::size_t probe = 0; probe < kTakenNameSlots; ++probe) {
        TakenName& slot = takenNames[(hash + probe) & (kTakenNameSlots - 1)];
        if (!slot_used(slot)) {
            return &slot;
        }
        if (slot.hash == hash && slot.length == static_cast<std::uint32_t>(length) &&
            std::memcmp(takenNameText + slot.textOffset, path, static_cast<std::size_t>(length)) == 0) {
            return &slot;
        }
    }
    return nullptr;
}

// The highest number planned under the name, or -1 when none is known.
long highest_taken(const char* path, int length)
{
    TakenName* slot = taken_name_slot(path, length, name_hash(path, length));
    return (slot != nullptr && slot_used(*slot)) ? slot->highest : -1;
}

// Writes the suffix for number (0: the plain ".xml") after the first length characters.
void write_xml_suffix(char* path, int length, long number, bool underscore)
{
    char* end = path + length;
    if (number == 0) {
        std::memcpy(end, ".xml", 5);
        return;
    }
    // At most "_999999.xml" and its NUL: the room after 253 characters holds it.
    (void)std::snprintf(end, 12, underscore ? "_%ld.xml" : "%ld.xml", number);  // always fits
}

// A drive letter's ":" ends the file name part too.
bool is_path_separator(char character) { return is_folder_separator(character) || character == ':'; }

// Where an archive name's number goes: before the last "." of the file name, else at the end.
std::size_t insertion_point(const char* path, std::size_t length)
{
    for (std::size_t index = length; index > 0; --index) {
        char character = path[index - 1];
        if (character == '.') {
            return index - 1;
        }
        if (is_path_separator(character)) {
            break;
        }
    }
    return length;
}

// Builds candidate number into candidate from original; false when it would not fit.
bool archive_candidate(const char* original, std::size_t length, long number, bool underscore,
                       char* candidate, std::size_t room)
{
    std::size_t insertAt = underscore ? insertion_point(original, length) : length;
    char digits[16];
    int digitCount = std::snprintf(digits, sizeof(digits), underscore ? "_%ld" : "%ld", number);
    if (digitCount < 0 || length + static_cast<std::size_t>(digitCount) + 1 > room) {
        return false;
    }
    std::memcpy(candidate, original, insertAt);
    std::memcpy(candidate + insertAt, digits, static_cast<std::size_t>(digitCount));
    std::memcpy(candidate + insertAt + static_cast<std::size_t>(digitCount), original + insertAt,
                length - insertAt + 1);
    return true;
}

}  // namespace

void sanitize_name(char* name)
{
    for (char* cursor = name; *cursor != '\0'; ++cursor) {
        char byte = *cursor;
        bool kept = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= 'a' && byte <= 'z') || byte == '-';
        if (!kept) {
            *cursor = '_';
        }
    }
}

long find_free_xml_name(char* path, int length, long first)
{
    bool namePart = length > 0 && !is_folder_separator(path[length - 1]);
    long number = first;
    if (number == 0) {
        if (namePart) {
            write_xml_suffix(path, length, 0, true);
            if (query_entry(path) == EntryKind::None) {
                return 0;
            }
        }
        number = 1;  // an empty name part is never tried plain
    }
    for (; number <= kNameNumberMax; ++number) {
        write_xml_suffix(path, length, number, namePart);
        if (query_entry(path) == EntryKind::None) {
            return number;
        }
    }
    return -1;
}

long find_first_free_xml_name(char* path, int length)
{
    return find_free_xml_name(path, length, highest_taken(path, length) + 1);
}

void remember_planned_name(const char* path, int length, long number)
{
    if (number < 0) {
        return;
    }
    std::uint64_t hash = name_hash(path, length);
    TakenName* slot = taken_name_slot(path, length, hash);
    if (slot == nullptr) {
        return;
    }
    if (!slot_used(*slot)) {
        if (takenNameCount == kTakenNameMax ||
            takenNameTextUsed + static_cast<std::size_t>(length) > kTakenNameBytes) {
            return;
        }
        ++takenNameCount;
        std::memcpy(takenNameText + takenNameTextUsed, path, static_cast<std::size_t>(length));
        *slot = TakenName{hash, static_cast<std::uint32_t>(takenNameTextUsed), static_cast<std::uint32_t>(length),
                          number, takenGeneration};
        takenNameTextUsed += static_cast<std::size_t>(length);
        return;
    }
    if (number > slot->highest) {
        slot->highest = number;
    }
}

void forget_taken_names()
{
    ++takenGeneration;
    if (takenGeneration == 0) {
        // After four thousand million forgettings the stamps begin again: clear them once.
        for (TakenName& slot : takenNames) {
            slot.generation = 0;
        }
        takenGeneration = 1;
    }
    takenNameTextUsed = 0;
    takenNameCount = 0;
}

ResultCode make_unique_xml_name(char* path)
{
    int length = static_cast<int>(std::strlen(path));
    return find_free_xml_name(path, length, 0) < 0 ? ResultCode::NameError : ResultCode::Ok;
}

long find_free_archive_name(char* path, const char* original, long first)
{
    std::size_t length = std::strlen(original);
    bool plainName = length > 0 && !is_folder_separator(original[length - 1]);
    long number = first;
    if (number == 0) {
        if (plainName && query_entry(original) == EntryKind::None) {
            std::memcpy(path, original, length + 1);
            return 0;
        }
        number = 1;
    }
    char candidate[kFolderTextRoom];
    for (; number <= kNameNumberMax; ++number) {
        if (archive_candidate(original, length, number, plainName, candidate, sizeof(candidate)) &&
            query_entry(candidate) == EntryKind::None) {
            std::memcpy(path, candidate, std::strlen(candidate) + 1);
            return number;
        }
    }
    return -1;
}

ResultCode make_unique_archive_name(char* archivePath)
{
    char original[kFolderTextRoom];
    std::size_t length = std::strlen(archivePath);
    if (length >= sizeof(original)) {
        return ResultCode::NameError;
    }
    std::memcpy(original, archivePath, length + 1);
    return find_free_archive_name(archivePath, original, 0) < 0 ? ResultCode::NameError : ResultCode::Ok;
}
