// Naming of message files and archive copies by the first-free rule, the one way a free name
// is taken by a rename, and the run's memory of where each name's first free number lies,
// filled by the run as it plans names and by the listing of each folder at the start of the run.
#include "delivery/free_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash.h"

namespace {

constexpr const char* kMessageSuffix = ".xml";
constexpr int kMessageSuffixLength = 4;

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// The digits of number (1 to 999999), and how many.
int write_number(long number, char (&digits)[8])
{
    int length = std::snprintf(digits, sizeof(digits), "%ld", number);
    return (length > 0 && length < static_cast<int>(sizeof(digits))) ? length : 0;
}

// Where an archive name's number goes: before the last "." of the name, else at its end. A
// drive letter's ":" ends the name part too.
int insertion_point(const char* name, int length)
{
    for (int index = length; index > 0; --index) {
        char character = name[index - 1];
        if (character == '.') {
            return index - 1;
        }
        if (character == ':' || is_folder_separator(character)) {
            break;
        }
    }
    return length;
}

// The number that text[0..length) spells: digits without a leading zero, 1 to 999999; 0 when
// it spells none.
long number_of(const char* text, int length)
{
    if (length < 1 || length > 6 || text[0] == '0') {
        return 0;
    }
    long number = 0;
    for (int index = 0; index < length; ++index) {
        if (!is_digit(text[index])) {
            return 0;
        }
        number = number * 10 + (text[index] - '0');
    }
    return number;
}

// --- The memory ---

// Two independent hashes of a base and its length identify it; two bases that share all
// three are as good as never met.
struct NameKey {
    std::uint64_t hash;
    std::uint32_t check;
    std::uint32_t length;
};

NameKey key_of(int folderSlot, const char* base, int length)
{
    // The hash is FNV-1a's; the check, a second hash beside it, is FNV-1a's with a step added.
    std::uint64_t hash = fnv1a64(base, static_cast<std::size_t>(length),
                                 kFnv64Offset ^ static_cast<std::uint64_t>(static_cast<unsigned>(folderSlot)));
    std::uint32_t check = kFnv32Offset + static_cast<std::uint32_t>(folderSlot);
    for (int index = 0; index < length; ++index) {
        check = (check ^ static_cast<unsigned char>(base[index])) * kFnv32Prime + 0x9e3779b9U;
    }
    return {hash, check, static_cast<std::uint32_t>(length)};
}

bool same_key(const NameKey& first, const NameKey& second)
{
    return first.hash == second.hash && first.check == second.check && first.length == second.length;
}

// An open-addressing table kept at most half full, so that a look-up meets an empty slot
// after a few probes: it starts small and doubles as names come, up to kSlotsMax. A slot of
// an older generation counts as empty: forgetting costs nothing however often it happens.
constexpr std::size_t kFirstSlots = 1024;     // a power of two
constexpr std::size_t kSlotsMax = 16384;      // a power of two

struct Remembered {
    NameKey key;
    long next;
    bool fromListing;
    std::uint8_t folderSlot;
    std::uint32_t generation;  // in use while equal to the table's
};

Remembered* remembered = nullptr;
std::size_t slots = 0;
std::size_t rememberedCount = 0;
std::uint32_t generation = 1;

Remembered* slot_in(Remembered* table, std::size_t count, const NameKey& key)
{
    for (std::size_t probe = 0; probe < count; ++probe) {
        Remembered& slot = table[(key.hash + probe) & (count - 1)];
        if (slot.generation != generation || same_key(slot.key, key)) {
            return &slot;
        }
    }
    return nullptr;
}

Remembered* slot_of(const NameKey& key) { return remembered == nullptr ? nullptr : slot_in(remembered, slots, key); }

// Twice the slots, the names in use moved over; false when that cannot be had.
bool grow_table()
{
    std::size_t grown = (slots == 0) ? kFirstSlots : slots * 2;
    if (grown > kSlotsMax) {
        return false;
    }
    auto* table = static_cast<Remembered*>(std::calloc(grown, sizeof(Remembered)));
    if (table == nullptr) {
        return false;
    }
    for (std::size_t index = 0; index < slots; ++index) {
        if (remembered[index].generation == generation) {
            *slot_in(table, grown, remembered[index].key) = remembered[index];  // half full: a free slot is met
        }
    }
    std::free(remembered);
    remembered = table;
    slots = grown;
    return true;
}

void remember(const NameKey& key, long next, bool fromListing, int folderSlot)
{
    if ((rememberedCount + 1) * 2 > slots && !grow_table()) {
        if (slot_of(key) == nullptr || slot_of(key)->generation != generation) {
            return;  // full: the base is searched from its first number, which finds the same name
        }
    }
    Remembered* slot = slot_of(key);
    if (slot == nullptr) {
        return;
    }
    if (slot->generation != generation) {
        ++rememberedCount;
        *slot = Remembered{key, next, fromListing, static_cast<std::uint8_t>(folderSlot), generation};
        return;
    }
    if (next > slot->next) {
        slot->next = next;
        slot->fromListing = fromListing;
    }
}

// --- The listing ---

// One numbered candidate the listing met: its base's key and its number.
struct ListedNumber {
    NameKey key;
    long number;
};

// Bounded: a folder with more names than this gives numbers found among the first ones
// only, which are still numbers below which every name is taken, or lower ones.
constexpr std::size_t kListedMax = std::size_t{1} << 18;

ListedNumber* listed = nullptr;
std::size_t listedCount = 0;
std::size_t listedRoom = 0;
int listingSlot = 0;
NameForm listingForm = NameForm::Message;

void note_listed(const char* base, int length, long number)
{
    if (listedCount == kListedMax) {
        return;
    }
    if (listedCount == listedRoom) {
        std::size_t wanted = (listedRoom == 0) ? 1024 : listedRoom * 2;
        void* grown = std::realloc(listed, wanted * sizeof(ListedNumber));
        if (grown == nullptr) {
            return;  // no memory for more: what is noted so far still holds
        }
        listed = static_cast<ListedNumber*>(grown);
        listedRoom = wanted;
    }
    listed[listedCount++] = ListedNumber{key_of(listingSlot, base, length), number};
}

bool key_less(const ListedNumber& first, const ListedNumber& second)
{
    if (first.key.hash != second.key.hash) {
        return first.key.hash < second.key.hash;
    }
    if (first.key.check != second.key.check) {
        return first.key.check < second.key.check;
    }
    if (first.key.length != second.key.length) {
        return first.key.length < second.key.length;
    }
    return first.number < second.number;
}

}  // namespace

int base_length_of(const EntryName& name, long number)
{
    char digits[8];
    int base = name.length - kMessageSuffixLength - ((number > 0) ? write_number(number, digits) : 0);
    if (number > 0 && base > 0 && name.text[base - 1] == '_') {
        --base;
    }
    return std::max(base, 0);
}

long first_number(NameForm form, int baseLength) { return (form == NameForm::Message && baseLength == 0) ? 1 : 0; }

bool name_candidate(NameForm form, const char* base, int baseLength, long number, EntryName& candidate)
{
    if (number < 0 || number > kNameNumberMax || number < first_number(form, baseLength) || baseLength < 0) {
        return false;
    }
    char digits[8] = {};
    int digitCount = (number > 0) ? write_number(number, digits) : 0;
    if (form == NameForm::Message) {
        // The name part is cut so that the name with its suffix fits: a value never makes a
        // name the file system refuses.
        int underscore = (number > 0 && baseLength > 0) ? 1 : 0;
        int suffixLength = underscore + digitCount + kMessageSuffixLength;
        int kept = std::min(baseLength, kEntryNameMax - suffixLength);
        std::memcpy(candidate.text, base, static_cast<std::size_t>(kept));
        int length = kept;
        if (underscore != 0) {
            candidate.text[length++] = '_';
        }
        std::memcpy(candidate.text + length, digits, static_cast<std::size_t>(digitCount));
        length += digitCount;
        std::memcpy(candidate.text + length, kMessageSuffix, kMessageSuffixLength + 1);
        candidate.length = length + kMessageSuffixLength;
        return true;
    }
    int insertAt = insertion_point(base, baseLength);
    int added = (number > 0) ? 1 + digitCount : 0;
    if (baseLength + added > kEntryNameMax) {
        return false;
    }
    std::memcpy(candidate.text, base, static_cast<std::size_t>(insertAt));
    int length = insertAt;
    if (number > 0) {
        candidate.text[length++] = '_';
        std::memcpy(candidate.text + length, digits, static_cast<std::size_t>(digitCount));
        length += digitCount;
    }
    std::memcpy(candidate.text + length, base + insertAt, static_cast<std::size_t>(baseLength - insertAt));
    length += baseLength - insertAt;
    candidate.text[length] = '\0';
    candidate.length = length;
    return true;
}

FreeName find_free_name(const HeldFolder& folder, NameForm form, const char* base, int baseLength, long first)
{
    return first_free_name(form, base, baseLength, first, [&](const EntryName& candidate, long) {
        QueryResult query = query_entry_at(folder, candidate.text);
        if (query.kind == EntryKind::Failed) {
            return PlaceResult{PlaceOutcome::Failed, query.error};
        }
        return PlaceResult{query.kind == EntryKind::None ? PlaceOutcome::Placed : PlaceOutcome::Taken, kNoError};
    });
}

TakenName take_free_name(const HeldFolder& from, const char* fromName, const FileIdentity& identity,
                         const HeldFolder& to, NameForm form, const char* base, int baseLength, long first,
                         TakeCheck check)
{
    if (check != TakeCheck::After) {
        FileIdentity found;
        SysError error = identity_at(from, fromName, found);
        if (error.failed()) {
            return {error.number == ENOENT ? TakeOutcome::Gone : TakeOutcome::Unknown, -1, {}, error};
        }
        if (!same_object(found, identity)) {
            return {TakeOutcome::NotTheFile, -1, {}, kNoError};
        }
    }
    bool checkAfter = check != TakeCheck::Before;
    TakeOutcome arrived = TakeOutcome::Taken;
    FreeName free = first_free_name(form, base, baseLength, first, [&](const EntryName& candidate, long) {
        RenameResult renamed = rename_at(from, fromName, to, candidate.text);
        if (renamed.outcome == RenameOutcome::Exists) {
            return PlaceResult{PlaceOutcome::Taken, kNoError};
        }
        if (renamed.outcome != RenameOutcome::Renamed) {
            return PlaceResult{PlaceOutcome::Failed, renamed.error};
        }
        // An entry put under fromName in the moment before would have moved in its place: it
        // goes back under its name.
        FileIdentity moved;
        if (checkAfter && (identity_at(to, candidate.text, moved).failed() || !same_object(moved, identity))) {
            bool back = rename_at(to, candidate.text, from, fromName).outcome == RenameOutcome::Renamed;
            arrived = back ? TakeOutcome::NotTheFile : TakeOutcome::Stuck;
        }
        return PlaceResult{PlaceOutcome::Placed, kNoError};
    });
    switch (free.outcome) {
    case FreeOutcome::Free: return {arrived, free.number, free.name, kNoError};
    case FreeOutcome::AllTaken: return {TakeOutcome::AllTaken, -1, free.name, kNoError};
    case FreeOutcome::Failed: break;
    }
    return {TakeOutcome::Failed, -1, free.name, free.error};
}

long remembered_start(int folderSlot, NameForm form, const char* base, int baseLength, bool& fromListing)
{
    fromListing = false;
    Remembered* slot = slot_of(key_of(folderSlot, base, baseLength));
    if (slot == nullptr || slot->generation != generation) {
        return first_number(form, baseLength);
    }
    fromListing = slot->fromListing;
    return slot->next;
}

long checked_start(int folderSlot, NameForm form, const HeldFolder& folder, const char* base, int baseLength)
{
    bool fromListing = false;
    long start = remembered_start(folderSlot, form, base, baseLength, fromListing);
    long first = first_number(form, baseLength);
    if (fromListing && start > first) {
        // The name before it must still be taken.
        EntryName before;
        if (!name_candidate(form, base, baseLength, start - 1, before) ||
            query_entry_at(folder, before.text).kind == EntryKind::None) {
            start = first;
        }
    }
    return start;
}

void remember_taken_below(int folderSlot, const char* base, int baseLength, long next)
{
    remember(key_of(folderSlot, base, baseLength), next, false, folderSlot);
}

int remembered_names(int folderSlot, RememberedName* names, int room)
{
    int count = 0;
    for (std::size_t index = 0; index < slots && count < room; ++index) {
        const Remembered& slot = remembered[index];
        if (slot.generation == generation && slot.folderSlot == folderSlot) {
            names[count++] = RememberedName{slot.key.hash, slot.key.check, slot.key.length, slot.next};
        }
    }
    return count;
}

void remember_name(int folderSlot, const RememberedName& name)
{
    remember(NameKey{name.hash, name.check, name.length}, name.next, true, folderSlot);
}

void forget_taken_names()
{
    ++generation;
    if (generation == 0) {
        // After four thousand million forgettings the stamps begin again: clear them once.
        for (std::size_t index = 0; index < slots; ++index) {
            remembered[index].generation = 0;
        }
        generation = 1;
    }
    rememberedCount = 0;
}

void listing_begin(int folderSlot, NameForm form)
{
    listingSlot = folderSlot;
    listingForm = form;
    listedCount = 0;
}

void listing_name(const char* name)
{
    auto length = static_cast<int>(std::strlen(name));
    if (listingForm == NameForm::Message) {
        if (length <= kMessageSuffixLength || std::strcmp(name + length - kMessageSuffixLength, kMessageSuffix) != 0) {
            return;
        }
        // A numbered name is noted for its base alone: as a plain name of its own ("B_7" of
        // B_7.xml) it could only ever spare one query, which the memory does not keep.
        int stem = length - kMessageSuffixLength;
        int digitsStart = stem;
        while (digitsStart > 0 && is_digit(name[digitsStart - 1])) {
            --digitsStart;
        }
        long number = number_of(name + digitsStart, stem - digitsStart);
        if (number > 0 && digitsStart == 0) {
            note_listed(name, 0, number);  // an empty name part, numbered without "_"
        } else if (number > 0 && name[digitsStart - 1] == '_') {
            note_listed(name, digitsStart - 1, number);
        } else {
            note_listed(name, stem, 0);
        }
        return;
    }
    int insertAt = insertion_point(name, length);
    int digitsStart = insertAt;
    while (digitsStart > 0 && is_digit(name[digitsStart - 1])) {
        --digitsStart;
    }
    long number = number_of(name + digitsStart, insertAt - digitsStart);
    if (number > 0 && digitsStart > 0 && name[digitsStart - 1] == '_') {
        // The base is the name without "_N": put back together from both sides of it.
        EntryName base;
        int before = digitsStart - 1;
        std::memcpy(base.text, name, static_cast<std::size_t>(before));
        std::memcpy(base.text + before, name + insertAt, static_cast<std::size_t>(length - insertAt));
        note_listed(base.text, before + (length - insertAt), number);
    } else {
        note_listed(name, length, 0);
    }
}

void listing_end()
{
    std::sort(listed, listed + listedCount, key_less);
    std::size_t index = 0;
    while (index < listedCount) {
        std::size_t groupEnd = index;
        while (groupEnd < listedCount && same_key(listed[groupEnd].key, listed[index].key)) {
            ++groupEnd;
        }
        // The first number of the base that no entry has: every one below it is taken.
        long next = first_number(listingForm, static_cast<int>(listed[index].key.length));
        for (std::size_t member = index; member < groupEnd && listed[member].number <= next; ++member) {
            if (listed[member].number == next) {
                ++next;
            }
        }
        // Worth keeping where it spares more than one query.
        if (next >= first_number(listingForm, static_cast<int>(listed[index].key.length)) + 2) {
            remember(listed[index].key, next, true, listingSlot);
        }
        index = groupEnd;
    }
    listedCount = 0;
}
