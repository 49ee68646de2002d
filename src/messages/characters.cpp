// Characters between encodings: UTF-8 sequences checked as strictly as the console's
// conversions need them, names decoded as the system holds them, and the encoding of one
// character for the console, the log or a UTF-8 console.
#include "messages/characters.h"

namespace {

constexpr char32_t kControlEnd = 0x20;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kSecondControlsFirst = 0x80;  // the C1 controls, 0x80 to 0x9F
constexpr char32_t kSecondControlsLast = 0x9F;

// Finds the byte by searching the upper half of the table backwards: ASCII maps to itself, and the
// first byte from 0x80 up whose character matches wins. A result of 0 means no match, but it is
// also the right answer for character 0, so the caller has to tell the two apart.
unsigned char code_page_850_byte(char32_t character)
{
    if (character < 0x80) {
        return static_cast<unsigned char>(character);
    }
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        if (code_page_850_character(static_cast<unsigned char>(byte)) == character) {
            return static_cast<unsigned char>(byte);
        }
    }
    return 0;
}

// Windows-1252 from 0x80 to 0x9F; 0 where it defines no character.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

// Outside 0x80 to 0x9F the byte's value is the character's, as in ISO-8859-1. Byte 0x80 gives
// 0x20AC; byte 0x81 gives 0, for it has no character.
char32_t windows_1252_character(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        return kWindows1252High[byte - 0x80];
    }
    return byte;
}

// Returns the bytes used, or 0 for empty, cut short or malformed input. On a malformed sequence
// character may already hold part of the bits, so it counts only when the result is not 0. E2 82
// AC goes 0x2, 0x82, 0x20AC.
std::size_t decode_utf8(const unsigned char* bytes, std::size_t count, char32_t& character)
{
    if (count == 0) {
        return 0;
    }
    unsigned char lead = bytes[0];
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out as leads: they could only spell characters below 0x80 in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        character = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = (lead == 0xE0) ? 0xA0 : 0x80;   // no overlong forms
        high = (lead == 0xED) ? 0x9F : 0xBF;  // no surrogates
        character = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is 0x10000, the first character that needs four bytes; F4 8F BF BF is
        // 0x10FFFF, the last of Unicode.
        low = (lead == 0xF0) ? 0x90 : 0x80;
        high = (lead == 0xF4) ? 0x8F : 0xBF;
        character = lead & 0x07u;
    } else {
        return 0;
    }
    // The length is compared first, so bytes[1] is read only when it is there.
    if (length > count || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::size_t index = 1; index < length; ++index) {
        // The second byte has already passed its own, sometimes narrower, range.
        if (index > 1 && (bytes[index] < 0x80 || bytes[index] > 0xBF)) {
            return 0;
        }
        character = (character << 6) | (bytes[index] & 0x3Fu);
    }
    return length;
}

// Needs room for up to four bytes in out and writes no terminating zero.
std::size_t encode_utf8(char32_t character, char* out)
{
    if (character < 0x80) {
        out[0] = static_cast<char>(character);
        return 1;
    }
    if (character < 0x800) {
        out[0] = static_cast<char>(0xC0 | (character >> 6));
        out[1] = static_cast<char>(0x80 | (character & 0x3F));
        return 2;
    }
    if (character < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (character >> 12));
        out[1] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (character & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (character >> 18));
    out[1] = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (character & 0x3F));
    return 4;
}

// Takes at least one byte whenever count is not 0, so a loop over a name moves on even through
// broken UTF-8.
std::size_t decode_name_character(const unsigned char* bytes, std::size_t count, NameEncoding encoding,
                                  char32_t& character)
{
    if (count == 0) {
        return 0;
    }
    if (encoding == NameEncoding::Utf8) {
        std::size_t length = decode_utf8(bytes, count, character);
        if (length > 0) {
            return length;
        }
    }
    // Replaces what a failed decode left in character: a stray E4 becomes 0xE4.
    character = bytes[0];
    return 1;
}

char32_t shown_name_character(char32_t character)
{
    bool control = character < kControlEnd || character == kDelete ||
                   (character >= kSecondControlsFirst && character <= kSecondControlsLast);
    return control ? U'?' : character;
}

std::size_t encode_character(char32_t character, LineCharset charset, char* out)
{
    switch (charset) {
    case LineCharset::Utf8: return encode_utf8(character, out);
    case LineCharset::Latin1:
        out[0] = (character <= 0xFF) ? static_cast<char>(character) : '?';
        return 1;
    case LineCharset::CodePage850:
    default: {
        unsigned char byte = code_page_850_byte(character);
        // A byte of 0 is a miss unless the character itself is 0.
        out[0] = (byte != 0 || character == 0) ? static_cast<char>(byte) : '?';
        return 1;
    }
    }
}
