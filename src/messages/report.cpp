// Message lines to the console and the log: each line put together in the form its output
// takes, and the conversions of the six Nordic letters. The files the lines go to, the log
// and its history, are record_files.cpp's.
#include "messages/report.h"

#include <cstring>

#include "core/text.h"
#include "messages/characters.h"
#include "messages/message_text.h"
#include "messages/record_files.h"

namespace {

// The six letters: code page 850 code, ISO-8859-1 code.
constexpr unsigned char kLetterPairs[6][2] = {
    {0x86, 0xE5}, {0x84, 0xE4}, {0x94, 0xF6}, {0x8F, 0xC5}, {0x8E, 0xC4}, {0x99, 0xD6},
};

// One of the six letters in the other character set; every other byte as it is.
unsigned char convert_letter(unsigned char byte, LineCharset charset)
{
    int from = (charset == LineCharset::CodePage850) ? 1 : 0;
    for (const auto& pair : kLetterPairs) {
        if (byte == pair[from]) {
            return pair[1 - from];
        }
    }
    return byte;
}

// A byte of a catalogue text as a character: one of the six letters in code page 850 is
// that letter, any other byte its ISO-8859-1 character.
char32_t text_character(unsigned char byte) { return convert_letter(byte, LineCharset::Latin1); }

// --- A line put together for one output ---

constexpr std::size_t kWorkBufferSize = 1024;
constexpr std::size_t kLongestCharacter = 4;  // the UTF-8 bytes of one character

struct Line {
    Output output;
    LineCharset charset;
    std::size_t length;
    char bytes[kWorkBufferSize];
};

Line workLine;  // one line at a time: a stream holds its buffer, and so does a line

ReportSink reportSink = nullptr;  // the tests' receiver of the lines, when set

void emit(Line& line)
{
    if (line.length == 0) {
        return;
    }
    switch (line.output) {
    case Output::Console:
        if (reportSink != nullptr) {
            reportSink(line.bytes, line.length);
        } else if (line.charset == LineCharset::Utf8) {
            console_write_utf8(line.bytes, line.length);
        } else {
            console_write(line.bytes, line.length);
        }
        break;
    case Output::LogAndHistory:
    case Output::HistoryOnly:
    case Output::Kept: record_bytes(line.output, line.bytes, line.length); break;
    }
    line.length = 0;
}

void put_byte(Line& line, char byte)
{
    if (line.length == kWorkBufferSize) {
        emit(line);  // a line longer than the buffer goes out in pieces
    }
    line.bytes[line.length++] = byte;
}

void put_character(Line& line, char32_t character)
{
    if (line.length + kLongestCharacter > kWorkBufferSize) {
        emit(line);
    }
    line.length += encode_character(character, line.charset, line.bytes + line.length);
}

void put_ascii(Line& line, const char* text)
{
    for (const char* cursor = text; *cursor != '\0'; ++cursor) {
        put_byte(line, *cursor);
    }
}

// A catalogue text: its six letters converted as they always were, every other byte as it
// is in code page 850 and ISO-8859-1; in UTF-8, each byte as its character. A control
// character cannot come from the catalogue; should a caller pass one, it is shown as "?".
void put_text(Line& line, const char* text)
{
    for (const char* cursor = text; *cursor != '\0'; ++cursor) {
        auto byte = static_cast<unsigned char>(*cursor);
        if (byte < 0x20) {
            put_byte(line, '?');
        } else if (line.charset == LineCharset::Utf8) {
            put_character(line, text_character(byte));
        } else {
            put_byte(line, static_cast<char>(convert_letter(byte, line.charset)));
        }
    }
}

// Whether the bytes are UTF-8 from end to end.
bool is_utf8(const unsigned char* bytes, std::size_t count)
{
    std::size_t position = 0;
    while (position < count) {
        char32_t character = 0;
        std::size_t length = decode_utf8(bytes + position, count - position, character);
        if (length == 0) {
            return false;
        }
        position += length;
    }
    return true;
}

// A name or path as the system holds it, each character shown in the line's own form. Where
// the system holds names in UTF-8, a name of the path that is not UTF-8 from end to end (one
// a system of another encoding wrote) is shown as ISO-8859-1, each of its bytes a character.
void put_name(Line& line, const char* name)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t count = std::strlen(name);
    std::size_t start = 0;
    while (start < count) {
        std::size_t end = start;
        while (end < count && !is_folder_separator(static_cast<char>(bytes[end]))) {
            ++end;
        }
        NameEncoding encoding = (kSystemNameEncoding == NameEncoding::Utf8 && is_utf8(bytes + start, end - start))
                                    ? NameEncoding::Utf8
                                    : NameEncoding::Latin1;
        std::size_t position = start;
        while (position < end) {
            char32_t character = 0;
            position += decode_name_character(bytes + position, end - position, encoding, character);
            put_character(line, shown_name_character(character));
        }
        if (end < count) {
            put_character(line, bytes[end]);  // the separator
        }
        start = end + 1;
    }
}

// The console's own line break, or LF for the log, whose text mode writes it as CR LF.
const char* line_break(const Line& line) { return (line.output == Output::Console) ? kConsoleLineBreak : "\n"; }

void write_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace, Output output,
                LineCharset charset)
{
    Line& line = workLine;
    line.output = output;
    line.charset = charset;
    line.length = 0;
    const char* prefix = (indent == Indent::Indented) ? "   " : "";
    const char* detailPrefix = prefix;
    if (text != nullptr) {
        put_ascii(line, prefix);
        put_text(line, text);
        if (detailPlace == DetailPlace::SameLine) {
            detailPrefix = "";
        }
    }
    if (detail != nullptr) {
        if (text != nullptr && detailPlace == DetailPlace::OwnLine) {
            put_ascii(line, line_break(line));
        }
        put_ascii(line, detailPrefix);
        put_name(line, detail);
    }
    put_ascii(line, line_break(line));
    emit(line);
}

}  // namespace

bool lines_to_sink() { return reportSink != nullptr; }

void write_console_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    LineCharset charset = (reportSink == nullptr && console_charset() == ConsoleCharset::Utf8) ? LineCharset::Utf8
                                                                                              : LineCharset::CodePage850;
    write_line(text, detail, indent, detailPlace, Output::Console, charset);
}

void write_history_line(const char* text, const char* detail)
{
    write_line(text, detail, Indent::FlushLeft, DetailPlace::SameLine, Output::HistoryOnly, LineCharset::Latin1);
}

void latin1_to_cp850(const char* source, char* destination)
{
    std::size_t index = 0;
    do {
        destination[index] = static_cast<char>(convert_letter(static_cast<unsigned char>(source[index]),
                                                              LineCharset::CodePage850));
    } while (source[index++] != '\0');
}

void cp850_to_latin1(const char* source, char* destination)
{
    std::size_t index = 0;
    do {
        destination[index] = static_cast<char>(convert_letter(static_cast<unsigned char>(source[index]),
                                                              LineCharset::Latin1));
    } while (source[index++] != '\0');
}

void report_message(const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    if (text == nullptr && detail == nullptr) {
        return;
    }
    if (reportSink != nullptr) {
        write_console_line(text, detail, indent, detailPlace);  // neither console nor log
        return;
    }
    bool logged = log_takes_line();
    // The waiting line is on the console once, whichever wait showed it first.
    bool waitingLine = text != nullptr && std::strcmp(text, messageText[SourceFolderBusy]) == 0;
    if (!(waitingLine && waiting_line_shown())) {
        write_console_line(text, detail, indent, detailPlace);
    }
    if (waitingLine) {
        note_waiting_line();
    }
    if (logged) {
        write_line(text, detail, indent, detailPlace, Output::LogAndHistory, LineCharset::Latin1);
        line_logged();
    }
}

void report_setting_warning(const char* text, const char* detail)
{
    report_message(text, detail, Indent::FlushLeft, DetailPlace::SameLine);
    if (reportSink == nullptr && keep_line_for_log()) {
        write_line(text, detail, Indent::FlushLeft, DetailPlace::SameLine, Output::Kept, LineCharset::Latin1);
    }
}

void set_report_sink(ReportSink sink) { reportSink = sink; }

void report_indented(const char* text) { report_message(text, nullptr, Indent::Indented, DetailPlace::SameLine); }

void report_name_line(const char* path, Indent indent) { report_message(nullptr, path, indent, DetailPlace::SameLine); }

void report_error(SysError error, Indent indent)
{
    report_message(error_text(error), nullptr, indent, DetailPlace::SameLine);
}

