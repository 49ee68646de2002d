// The console of the platform front: which characters it takes (code page 850 bytes, also
// in a Windows console window, where the system's file of the layer shows each byte as its
// character; or UTF-8 on a terminal and where the locale says UTF-8), code page 850 lines
// shown as UTF-8 there, and the key wait at the end of a run.
#include <algorithm>
#include <cstring>

#include "platform/front.h"

namespace {

// What standard output is, asked once at the first line.
ConsoleForm console_form()
{
    static const ConsoleForm form = os_console_form();
    return form;
}

// The Unicode code point of each code page 850 byte from 0x80 on.
constexpr std::uint16_t kCodePage850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::size_t console_bytes_to_utf8(const char* bytes, std::size_t count, char* out, std::size_t capacity)
{
    std::size_t used = 0;
    for (std::size_t index = 0; index < count; ++index) {
        std::uint16_t code = code_page_850_character(static_cast<unsigned char>(bytes[index]));
        std::size_t need = (code < 0x80) ? 1 : (code < 0x800) ? 2 : 3;
        if (used + need > capacity) {
            break;
        }
        if (need == 1) {
            out[used++] = static_cast<char>(code);
            continue;
        }
        if (need == 2) {
            out[used++] = static_cast<char>(0xC0 | (code >> 6));
        } else {
            out[used++] = static_cast<char>(0xE0 | (code >> 12));
            out[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        out[used++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    return used;
}

std::size_t console_bytes_to_utf16(const char* bytes, std::size_t count, std::uint16_t* out, std::size_t capacity)
{
    std::size_t used = std::min(count, capacity);
    for (std::size_t index = 0; index < used; ++index) {
        out[index] = code_page_850_character(static_cast<unsigned char>(bytes[index]));
    }
    return used;
}

std::uint16_t code_page_850_character(unsigned char byte)
{
    return (byte < 0x80) ? byte : kCodePage850[byte - 0x80];
}

ConsoleCharset console_charset()
{
    // A terminal shows UTF-8; on Linux a file or a pipe gets UTF-8 too when the locale says
    // so (a journal, "| tee"); otherwise the exact code page 850 bytes.
    static const ConsoleCharset charset =
        (console_form() == ConsoleForm::Utf8 || (console_form() == ConsoleForm::Bytes && os_locale_is_utf8()))
            ? ConsoleCharset::Utf8
            : ConsoleCharset::CodePage850;
    return charset;
}

void console_write(const char* bytes, std::size_t count)
{
    // A file, a pipe or a console window takes the code page 850 bytes themselves.
    if (console_charset() == ConsoleCharset::CodePage850) {
        os_console_write(bytes, count);
        return;
    }
    // Each byte grows to at most three; converted piece by piece through a fixed buffer.
    char converted[3 * 512];
    while (count > 0) {
        std::size_t piece = std::min<std::size_t>(count, 512);
        std::size_t length = console_bytes_to_utf8(bytes, piece, converted, sizeof(converted));
        os_console_write(converted, length);
        bytes += piece;
        count -= piece;
    }
}

void console_write_utf8(const char* bytes, std::size_t count) { os_console_write(bytes, count); }

void console_wait_key() { os_wait_key(); }
