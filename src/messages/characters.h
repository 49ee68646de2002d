// Characters between the encodings the program meets: names as the system holds them, the
// parameter file as an editor saved it (UTF-8, UTF-16 or Windows-1252), and the three forms of a line (code page 850 for
// the console, ISO-8859-1 for the log, UTF-8 where the console takes it).
#pragma once

#include <cstddef>

#include "platform/platform.h"

// The forms a line is written in.
enum class LineCharset { CodePage850, Latin1, Utf8 };

// The valid UTF-8 sequence at the start of bytes: its length (1 to 4) and its character,
// or 0 when none starts there (an overlong form, a surrogate, a cut sequence, a stray byte).
std::size_t decode_utf8(const unsigned char* bytes, std::size_t count, char32_t& character);

// The character of a byte of Windows-1252, the code page Windows editors save "ANSI" text
// in: ISO-8859-1 but for 0x80 to 0x9F, which hold letters and signs (the euro, the dashes,
// Š) instead of control characters; 0 for the five bytes it leaves undefined.
char32_t windows_1252_character(unsigned char byte);

// The UTF-8 bytes of character (at most four) written to out; returns how many.
std::size_t encode_utf8(char32_t character, char* out);

// The next character of a name held in encoding, and how many bytes it took (at least one
// while count is not 0). In UTF-8 a byte that starts no valid sequence is its ISO-8859-1
// character, so that every name can be shown.
std::size_t decode_name_character(const unsigned char* bytes, std::size_t count, NameEncoding encoding,
                                  char32_t& character);

// The character as a line shows it when it comes from a name: a control character (below
// 0x20, DEL, or 0x80 to 0x9F) becomes "?", so that no name can break or forge a line.
char32_t shown_name_character(char32_t character);

// The bytes of character in charset written to out (at most four); "?" for a character that
// charset lacks. Returns how many.
std::size_t encode_character(char32_t character, LineCharset charset, char* out);
