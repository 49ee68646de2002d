// The text of the parameter file: the file is read once to find its encoding (UTF-16 when
// it begins with that byte order mark, UTF-8 when all of it is valid UTF-8 with a character
// of more than one byte, else Windows-1252, Notepad's "ANSI"), then again character by character, each
// character held as the system names files, and the lines handed on in pieces of at most
// 1999 bytes that never cut a character.
#include "run/parameter_text.h"

#include <cstring>

#include "core/run_settings.h"
#include "messages/characters.h"
#include "messages/message_text.h"
#include "messages/report.h"

namespace {

constexpr int kLineBufferSize = 2000;  // a longer line arrives in pieces of 1999 characters

// A read or a seek of the parameter file that failed, with the error it gave.
ResultCode refuse_unreadable(SysError error)
{
    report_error(error, Indent::FlushLeft);
    report_message(messageText[FileReadFailed], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    report_name_line(runSettings.parameterFileName.data(), Indent::FlushLeft);
    return ResultCode::IoError;
}

enum class FileEncoding { Windows1252, Utf8, Utf16LittleEndian, Utf16BigEndian };

constexpr int kCtrlZ = 0x1A;  // ends a text file: nothing after it is read

// The UTF-8 byte order mark that some editors put before the first line; left in place it
// would hide the key of that line.
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr std::int64_t kByteOrderMarkLength = 3;

// How many bytes the UTF-8 sequence that lead starts takes; 0 for a byte that starts none.
std::size_t utf8_length(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
}

// Reads the file once from its start: UTF-16 when it begins with that byte order mark,
// UTF-8 when every byte up to its end (or a Ctrl-Z) is valid UTF-8 and some character takes
// more than one byte, otherwise Windows-1252. Then seeks to where its text starts, after a
// byte order mark. Ok, or IoError after a failed read or seek has been reported.
ResultCode find_encoding(FileStream& file, FileEncoding& encoding, std::int64_t& textStart)
{
    unsigned char sequence[4] = {};
    unsigned char head[kByteOrderMarkLength] = {};  // the file's first bytes
    std::size_t held = 0;      // bytes of the sequence read so far
    std::size_t expected = 0;  // bytes the sequence takes
    bool valid = true;
    bool multiByte = false;
    std::int64_t position = 0;
    encoding = FileEncoding::Windows1252;
    textStart = 0;
    for (;;) {
        int byte = stream_get(file);
        if (byte < 0 && stream_error(file)) {
            return refuse_unreadable(file.error);
        }
        if (byte < 0 || byte == kCtrlZ) {
            break;
        }
        auto value = static_cast<unsigned char>(byte);
        if (position < kByteOrderMarkLength) {
            head[position] = value;
        }
        ++position;
        if (position == 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
            encoding = (head[0] == 0xFF) ? FileEncoding::Utf16LittleEndian : FileEncoding::Utf16BigEndian;
            textStart = 2;
            break;
        }
        if (!valid) {
            if (position >= 2) {
                break;  // Windows-1252, and past where the mark of UTF-16 would stand
            }
            continue;
        }
        if (held == 0) {
            expected = utf8_length(value);
            valid = expected != 0;
        }
        sequence[held++] = value;
        if (valid && held == expected) {
            char32_t character = 0;
            valid = decode_utf8(sequence, held, character) == held;
            multiByte = multiByte || held > 1;
            held = 0;
        }
        if (position == kByteOrderMarkLength && std::memcmp(head, kByteOrderMark, sizeof(head)) == 0) {
            textStart = kByteOrderMarkLength;
        }
    }
    if (encoding == FileEncoding::Windows1252 && valid && held == 0 && multiByte) {
        encoding = FileEncoding::Utf8;
    }
    SysError seek = stream_seek(file, textStart);
    if (seek.failed()) {
        return refuse_unreadable(seek);
    }
    return ResultCode::Ok;
}

// The characters of the file, one at a time, in its own encoding.
struct CharacterReader {
    FileStream* file;
    FileEncoding encoding;
    int pendingUnit;             // a UTF-16 unit read ahead, or -1
    char32_t pendingCharacter;   // a character read ahead to see a line end, or 0 for none
    bool havePending;
    bool ended;                  // the end, a Ctrl-Z or a failed read
};

constexpr char32_t kNoCharacter = 0xFFFFFFFF;
constexpr char32_t kUnnamable = 0xFFFD;  // what a broken sequence is read as

int read_unit(CharacterReader& reader)
{
    if (reader.pendingUnit >= 0) {
        int unit = reader.pendingUnit;
        reader.pendingUnit = -1;
        return unit;
    }
    int first = stream_get(*reader.file);
    int second = (first < 0) ? -1 : stream_get(*reader.file);
    if (second < 0) {
        return -1;  // the end, or a lone last byte, which is no character
    }
    return (reader.encoding == FileEncoding::Utf16LittleEndian) ? (first | (second << 8)) : ((first << 8) | second);
}

char32_t read_utf16(CharacterReader& reader)
{
    int unit = read_unit(reader);
    if (unit < 0) {
        return kNoCharacter;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = read_unit(reader);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
        reader.pendingUnit = low;  // a high half without its low half names no character
        return kUnnamable;
    }
    return (unit >= 0xDC00 && unit <= 0xDFFF) ? kUnnamable : static_cast<char32_t>(unit);
}

char32_t read_utf8(CharacterReader& reader)
{
    int lead = stream_get(*reader.file);
    if (lead < 0) {
        return kNoCharacter;
    }
    unsigned char bytes[4] = {static_cast<unsigned char>(lead), 0, 0, 0};
    std::size_t length = (lead < 0x80) ? 1 : (lead < 0xE0) ? 2 : (lead < 0xF0) ? 3 : 4;
    for (std::size_t index = 1; index < length; ++index) {
        int next = stream_get(*reader.file);
        if (next < 0) {
            return kUnnamable;
        }
        bytes[index] = static_cast<unsigned char>(next);
    }
    char32_t character = 0;
    // The file was found valid; it may have changed since, and then the sequence names nothing.
    return (decode_utf8(bytes, length, character) == length) ? character : kUnnamable;
}

char32_t read_raw_character(CharacterReader& reader)
{
    if (reader.ended) {
        return kNoCharacter;
    }
    char32_t character = kNoCharacter;
    switch (reader.encoding) {
    case FileEncoding::Windows1252: {
        // Its letters and signs in 0x80 to 0x9F (the euro, the dashes, Š) mean what the editor
        // showed; a byte it leaves undefined stands for no character.
        int byte = stream_get(*reader.file);
        if (byte >= 0) {
            character = windows_1252_character(static_cast<unsigned char>(byte));
            character = (character == 0 && byte != 0) ? kUnnamable : character;
        }
        break;
    }
    case FileEncoding::Utf8: character = read_utf8(reader); break;
    default: character = read_utf16(reader); break;
    }
    if (character == kNoCharacter || character == static_cast<char32_t>(kCtrlZ)) {
        reader.ended = true;
        return kNoCharacter;
    }
    return character;
}

// The next character with a CR LF pair read as LF, as text mode reads it.
char32_t read_character(CharacterReader& reader)
{
    char32_t character = kNoCharacter;
    if (reader.havePending) {
        reader.havePending = false;
        character = reader.pendingCharacter;
    } else {
        character = read_raw_character(reader);
    }
    if (character == U'\r') {
        char32_t next = read_raw_character(reader);
        if (next == U'\n') {
            return U'\n';
        }
        if (next != kNoCharacter) {
            reader.pendingCharacter = next;  // not part of a line end: read again next
            reader.havePending = true;
        }
    }
    return character;
}

// The bytes of a character as the system names files with it; false when it cannot.
std::size_t system_bytes(char32_t character, char* out, bool& foreign)
{
    if (character == kUnnamable) {
        foreign = true;
        out[0] = '?';
        return 1;
    }
    if (kSystemNameEncoding == NameEncoding::Utf8) {
        return encode_utf8(character, out);
    }
    if (character > 0xFF) {
        foreign = true;
        out[0] = '?';
        return 1;
    }
    out[0] = static_cast<char>(character);
    return 1;
}

}  // namespace

ResultCode read_parameter_lines(FileStream& parameterFile, ParameterLineHandler handle)
{
    FileEncoding encoding = FileEncoding::Windows1252;
    std::int64_t textStart = 0;
    ResultCode code = find_encoding(parameterFile, encoding, textStart);
    if (code != ResultCode::Ok) {
        return code;
    }
    CharacterReader reader{&parameterFile, encoding, -1, 0, false, false};
    // The line as the system names files, in pieces of at most 1999 bytes, a character never
    // cut between two pieces.
    static char line[kLineBufferSize];
    std::size_t stored = 0;
    bool foreign = false;
    // The piece gathered so far, handed over and begun again.
    auto hand_over = [&]() {
        ResultCode handled = ResultCode::Ok;
        if (stored > 0) {
            line[stored] = '\0';
            handled = handle(line, foreign);
        }
        stored = 0;
        foreign = false;
        return handled;
    };
    for (;;) {
        char32_t character = read_character(reader);
        if (character == kNoCharacter && stream_error(parameterFile)) {
            // A failed read is not the end of the file: the settings after it would silently
            // take their defaults, so it ends the run like any other faulty line.
            return refuse_unreadable(parameterFile.error);
        }
        char bytes[4];
        std::size_t length = 0;
        bool characterForeign = false;
        if (character != kNoCharacter) {
            length = system_bytes(character, bytes, characterForeign);
        }
        if (character == kNoCharacter || stored + length > kLineBufferSize - 1) {
            code = hand_over();
            if (code != ResultCode::Ok || character == kNoCharacter) {
                return code;
            }
        }
        std::memcpy(line + stored, bytes, length);
        stored += length;
        foreign = foreign || characterForeign;
        if (character == U'\n') {
            code = hand_over();
            if (code != ResultCode::Ok) {
                return code;
            }
        }
    }
}
