// The names of the tool's own files, their forms and the checks of them.
#include "delivery/own_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/hash.h"
#include "core/text.h"

namespace {

// Builds and reads back the two forms of name that start "~fvs-" and end ".tmp", and the short
// "~N" names used inside a staging folder. Builders and readers share the constants below, so
// changing one alters what is written and what is recognised alike, and names already on disk stop
// matching. The reserved check is wide and ignores letter case; the journal and staging checks
// compare exact bytes, so a name can be reserved and still be neither. Nothing here keeps state or
// touches the disk.
constexpr const char* kOwnPrefix = "~fvs-";
// Counted by hand without the terminator: each length has to change together with its text.
constexpr std::size_t kOwnPrefixLength = 5;
constexpr const char* kOwnSuffix = ".tmp";
constexpr std::size_t kOwnSuffixLength = 4;
constexpr const char* kJournalPrefix = "~fvs-journal-";
constexpr std::size_t kJournalPrefixLength = 13;

bool is_digits(const char* text, std::size_t length)
{
    // An empty run is not a number, which is what makes "~fvs--5.tmp" fail as a staging folder
    // name.
    if (length == 0) {
        return false;
    }
    for (std::size_t index = 0; index < length; ++index) {
        if (text[index] < '0' || text[index] > '9') {
            return false;
        }
    }
    return true;
}

// Whether the length bytes of text equal pattern, an ASCII letter equal to its capital.
bool equal_nocase(const char* text, const char* pattern, std::size_t length)
{
    for (std::size_t index = 0; index < length; ++index) {
        if (ascii_capital(static_cast<unsigned char>(text[index])) !=
            ascii_capital(static_cast<unsigned char>(pattern[index]))) {
            return false;
        }
    }
    return true;
}

// The digits between a prefix and ".tmp", exactly as the tool writes them: no leading zero,
// and a number that fits.
bool number_between(const char* name, std::size_t prefixLength, unsigned long& number)
{
    std::size_t length = std::strlen(name);
    // At least one byte must remain between prefix and suffix; tested first, so that the suffix
    // pointer cannot fall before the start of a short name.
    if (length <= prefixLength + kOwnSuffixLength || std::strcmp(name + length - kOwnSuffixLength, kOwnSuffix) != 0) {
        return false;
    }
    const char* digits = name + prefixLength;
    std::size_t count = length - prefixLength - kOwnSuffixLength;
    // Nine digits at most, so the largest value, 999999999, fits a 32-bit unsigned long. "007" is
    // refused but a lone "0" passes.
    if (!is_digits(digits, count) || count > 9 || (digits[0] == '0' && count > 1)) {
        return false;
    }
    number = 0;
    for (std::size_t index = 0; index < count; ++index) {
        number = number * 10 + static_cast<unsigned long>(digits[index] - '0');
    }
    return true;
}

}  // namespace

bool is_reserved_name(const char* name)
{
    std::size_t length = std::strlen(name);
    // Nine bytes at least, so prefix and suffix never overlap: "~FVS-.TMP" is already reserved,
    // with nothing between them.
    return length >= kOwnPrefixLength + kOwnSuffixLength && equal_nocase(name, kOwnPrefix, kOwnPrefixLength) &&
           equal_nocase(name + length - kOwnSuffixLength, kOwnSuffix, kOwnSuffixLength);
}

EntryName journal_name(unsigned long number)
{
    EntryName name;
    name.length = std::snprintf(name.text, sizeof(name.text), "%s%lu%s", kJournalPrefix, number, kOwnSuffix);  // always fits
    return name;
}

unsigned long journal_number_of(const char* name)
{
    unsigned long number = 0;
    // A journal numbered 0 would read back as 0, the same answer as for a foreign name, so numbers
    // have to start at 1.
    if (std::strncmp(name, kJournalPrefix, kJournalPrefixLength) != 0 ||
        !number_between(name, kJournalPrefixLength, number)) {
        return 0;
    }
    return number;
}

EntryName staging_folder_name(unsigned long processNumber, unsigned long counter)
{
    EntryName name;
    name.length = std::snprintf(name.text, sizeof(name.text), "%s%lu-%lu%s", kOwnPrefix, processNumber, counter,
                                kOwnSuffix);  // always fits
    return name;
}

bool is_staging_folder_name(const char* name)
{
    std::size_t length = std::strlen(name);
    if (length <= kOwnPrefixLength + kOwnSuffixLength || std::strncmp(name, kOwnPrefix, kOwnPrefixLength) != 0 ||
        std::strcmp(name + length - kOwnSuffixLength, kOwnSuffix) != 0) {
        return false;
    }
    const char* numbers = name + kOwnPrefixLength;
    std::size_t numbersLength = length - kOwnPrefixLength - kOwnSuffixLength;
    // Splits at the first dash: "12-3" gives lengths 2 and 1. In "1-2-3" the second dash falls in
    // the last part and fails the digit test, and a journal's name fails because "journal" is not
    // digits.
    const void* dash = std::memchr(numbers, '-', numbersLength);
    if (dash == nullptr) {
        return false;
    }
    auto firstLength = static_cast<std::size_t>(static_cast<const char*>(dash) - numbers);
    return is_digits(numbers, firstLength) && is_digits(numbers + firstLength + 1, numbersLength - firstLength - 1);
}

unsigned long staging_number_of(const char* name)
{
    if (!is_staging_folder_name(name)) {
        return 0;
    }
    unsigned long number = 0;
    // Needs no length, because the form check above guarantees a dash after the first digits.
    for (const char* digit = name + kOwnPrefixLength; *digit >= '0' && *digit <= '9'; ++digit) {
        number = number * 10 + static_cast<unsigned long>(*digit - '0');
    }
    return number;
}

unsigned long configuration_number(const FileIdentity& sourceFolder, const FileIdentity& archiveFolder)
{
    // FNV-1a of the bytes of the folders' numbers on their volumes, taken as 31 bits: the same
    // on every system. Not of the volumes' numbers, which a volume mounted anew (a disk moved,
    // an image after a power cut) may not keep.
    unsigned char bytes[4 * 8];
    // Four parts of eight bytes fill the array exactly. Their order is part of the result:
    // swapping source and archive feeds the hash other bytes.
    int count = 0;
    for (std::uint64_t part : {sourceFolder.objectHigh, sourceFolder.object, archiveFolder.objectHigh,
                               archiveFolder.object}) {
        for (int shift = 0; shift < 64; shift += 8) {
            bytes[count++] = static_cast<unsigned char>((part >> shift) & 0xff);  // lowest byte first
        }
    }
    std::uint32_t hash = fnv1a32(bytes, sizeof(bytes));
    unsigned long number = hash & 0x7fffffffU;
    // 0 is kept for "not a staging folder name" in staging_number_of, so a hash of 0x80000000,
    // masked to 0, becomes 1.
    return number != 0 ? number : 1;
}

bool staged_name_of(const EntryName& final, EntryName& staged)
{
    if (final.length < 4 || std::strcmp(final.text + final.length - 4, ".xml") != 0) {
        return false;
    }
    staged = final;
    // Both endings have four bytes, so the copied length stays right: "a.xml" becomes "a.tmp". The
    // extra byte is the terminator.
    std::memcpy(staged.text + staged.length - 4, kOwnSuffix, kOwnSuffixLength + 1);
    return true;
}

EntryName provisional_name(unsigned long counter)
{
    EntryName name;
    name.length = std::snprintf(name.text, sizeof(name.text), "~%lu", counter);  // always fits
    return name;
}

bool is_provisional_name(const EntryName& name)
{
    // "~7" passes; "~" alone is too short, and "~fvs-1-2.tmp" fails at its first letter.
    return name.length >= 2 && name.text[0] == '~' && is_digits(name.text + 1, static_cast<std::size_t>(name.length - 1));
}
