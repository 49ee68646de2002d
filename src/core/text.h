// Byte-string helpers that every room shares: the folder separators, the blanks of a
// setting line and the ASCII-only letter case of keys and folder texts.
#pragma once

// Both "\" and "/" separate folders in every path and setting of the program.
inline bool is_folder_separator(char character) { return character == '\\' || character == '/'; }

// A blank inside a setting or a name template: space or tab.
inline bool is_blank(char character) { return character == ' ' || character == '\t'; }

// The capital of an ASCII letter a to z; every other byte, 0x80 and above included, as it is.
inline unsigned char ascii_capital(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The number of leading positions at which the two texts hold equal bytes, each ASCII
// letter equal to its capital; bytes 0x80 and above compare exactly.
int match_prefix_nocase(const char* first, const char* second);
