// The parameter file: lines of a key, "=" and a value, read once into runSettings before
// anything else is done. The file is read in the encoding an editor saved it in (UTF-16
// with its byte order mark, UTF-8, else ISO-8859-1) and its text held as the system names
// files, so that a folder name means the folder it reads as. A line that looks like a
// setting of a key the program does not know is named and passed over, other lines of no
// known key are ignored silently; the first faulty line is reported and ends the reading,
// and so does a read that fails.
#include "run/parameter_file.h"

#include <cerrno>
#include <cstring>

#include "core/run_settings.h"
#include "messages/characters.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "run/folders.h"

namespace {

constexpr int kLineBufferSize = 2000;  // a longer line arrives in pieces of 1999 characters
constexpr int kScratchValueRoom = 6;   // a flag (YES, NO, NOT) or a number of seconds (86400)
constexpr int kSourceFileMinAgeMax = 86400;  // a day: a file unchanged that long is surely complete

// What a key's value goes into.
enum class Target : unsigned char { Folder, Pattern, Template, Flag, Seconds };

// One key: its text, the bounds of its value, and what the value goes into: a folder's text,
// the next SourceFiles slot, a kind's name template, or a flag or a number of the run record.
struct KeyRow {
    const char* key;
    int minLength;
    int maxLength;
    Target target;
    FolderId folder = SourceFolder;          // Folder
    MessageKind kind = MessageKind::Finvoice;  // Template
    std::int32_t RunSettings::*setting = nullptr;  // Flag, Seconds
};

constexpr KeyRow folder_key(FolderId folder)
{
    return KeyRow{kFolders[static_cast<std::size_t>(folder)].key, 1, kFolderTextMax, Target::Folder, folder};
}

constexpr KeyRow template_key(MessageKind kind)
{
    return KeyRow{kKinds[static_cast<std::size_t>(kind_index(kind))].templateKey, 1, kTemplateTextMax, Target::Template,
                  SourceFolder, kind};
}

// The keys in the order in which each line tries them.
constexpr KeyRow kKeys[] = {
    folder_key(SourceFolder),
    folder_key(SourceArchiveFolder),
    {"SourceFiles", 1, kSourcePatternMax, Target::Pattern},
    folder_key(FinvoiceFolder),
    folder_key(FinvoiceArchiveFolder),
    folder_key(FinvoiceackFolder),
    folder_key(FinvoiceackArchiveFolder),
    template_key(MessageKind::Finvoice),
    template_key(MessageKind::FinvoiceReceiverInfo),
    {"ShowInfo", 2, 3, Target::Flag, SourceFolder, MessageKind::Finvoice, &RunSettings::showInfo},
    {"Change_ISO-8859-15_to_ISO-8859-1", 2, 3, Target::Flag, SourceFolder, MessageKind::Finvoice,
     &RunSettings::changeEncodingLabel},
    folder_key(FinvoiceReceiverInfoFolder),
    folder_key(FinvoiceReceiverInfoArchiveFolder),
    {"SourceFileMinAge", 1, kScratchValueRoom - 1, Target::Seconds, SourceFolder, MessageKind::Finvoice,
     &RunSettings::sourceFileMinAge},
};

// Every folder has its key, and every kind with a name template.
constexpr int keys_of(Target target)
{
    int count = 0;
    for (const KeyRow& row : kKeys) {
        count += (row.target == target) ? 1 : 0;
    }
    return count;
}
static_assert(keys_of(Target::Folder) == FolderCount, "a key for every folder");
constexpr int kinds_with_templates()
{
    int count = 0;
    for (const KindRow& kind : kKinds) {
        count += (kind.templateKey != nullptr) ? 1 : 0;
    }
    return count;
}
static_assert(keys_of(Target::Template) == kinds_with_templates(), "a key for every kind's name template");

static_assert(kFolderTextMax < kFolderTextRoom && kTemplateTextMax < kTemplateTextRoom,
              "every value bound leaves room for its NUL");

// Around a key and a value, the line's end counts as blank too.
bool is_blank_or_line_end(char character) { return is_blank(character) || character == '\n' || character == '\r'; }

char* folder_text(FolderId folder) { return runSettings.folderText[static_cast<std::size_t>(folder)].data(); }

// The text that receives the value of key; for a flag or a number, the scratch text, marked
// as holding a value when the setting was already given, so that a second line counts as a
// repetition.
char* target_of(const KeyRow& row, char (&scratch)[kScratchValueRoom])
{
    switch (row.target) {
    case Target::Folder: return folder_text(row.folder);
    case Target::Pattern: {
        // With five stored the fifth slot is the target: occupied, so a sixth is refused.
        int slot = (runSettings.sourceFileCount < kSourcePatternSlots) ? runSettings.sourceFileCount
                                                                        : kSourcePatternSlots - 1;
        return runSettings.sourceFiles[static_cast<std::size_t>(slot)].data();
    }
    case Target::Template: return template_of(row.kind)->templateText.data();
    case Target::Flag:
    case Target::Seconds: break;
    }
    scratch[0] = (runSettings.*row.setting == -1) ? '\0' : 'x';
    return scratch;
}

ResultCode refuse(const KeyRow& row)
{
    report_message(messageText[ParameterInvalid], row.key, Indent::FlushLeft, DetailPlace::SameLine);
    return ResultCode::ParameterError;
}

// An output folder given in the file gets its separator at once; FinvoiceFolder also gives
// the log path, from which on every message reaches the log as well.
ResultCode normalize_given_folder(const KeyRow& row, FolderId folder)
{
    int prefixLength = normalize_folder(folder_text(folder));
    if (prefixLength < 1) {
        return refuse(row);
    }
    if (folder == FinvoiceFolder) {
        constexpr const char* kLogName = "Log.txt";
        std::size_t nameLength = std::strlen(kLogName);
        auto length = static_cast<std::size_t>(prefixLength);
        if (length + nameLength + 1 > runSettings.logPath.size()) {
            return refuse(row);
        }
        std::memcpy(runSettings.logPath.data(), folder_text(folder), length);
        std::memcpy(runSettings.logPath.data() + length, kLogName, nameLength + 1);
    }
    return ResultCode::Ok;
}

ResultCode decode_flag(const KeyRow& row, const char* value, std::int32_t& flag)
{
    if (match_prefix_nocase(value, "YES") >= 3) {
        flag = 1;
    } else if (match_prefix_nocase(value, "NO") >= 2) {
        flag = 0;  // a third character does not matter: NOT means NO
    } else {
        return refuse(row);
    }
    return ResultCode::Ok;
}

// Whole seconds, 0 to a day, in digits alone.
ResultCode decode_seconds(const KeyRow& row, const char* value, std::int32_t& seconds)
{
    std::int32_t number = 0;
    for (const char* digit = value; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            return refuse(row);
        }
        number = number * 10 + (*digit - '0');  // five digits at most: no overflow
    }
    if (number > kSourceFileMinAgeMax) {
        return refuse(row);
    }
    seconds = number;
    return ResultCode::Ok;
}

// What a stored value leads to: an output folder gets its separator at once (and
// FinvoiceFolder the log path), a pattern takes its slot, a flag or a number is decoded.
ResultCode after_stored(const KeyRow& row, const char* scratch)
{
    switch (row.target) {
    case Target::Folder:
        for (FolderId output : kOutputFolders) {
            if (output == row.folder) {
                return normalize_given_folder(row, row.folder);
            }
        }
        return ResultCode::Ok;
    case Target::Pattern: ++runSettings.sourceFileCount; return ResultCode::Ok;
    case Target::Template: return ResultCode::Ok;
    case Target::Flag: return decode_flag(row, scratch, runSettings.*row.setting);
    case Target::Seconds: return decode_seconds(row, scratch, runSettings.*row.setting);
    }
    return ResultCode::Ok;
}

bool is_key_character(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '_' || character == '-';
}

// A line of no known key that has the form of a setting, a word and "=", is most likely a
// misspelt key: its word is named, so that the setting meant is not lost without a word.
// Any other line is a comment. The word ends in place, inside the line.
void name_unknown_key(char* line)
{
    int wordLength = 0;
    while (is_key_character(line[wordLength])) {
        ++wordLength;
    }
    if (wordLength == 0) {
        return;
    }
    const char* rest = line + wordLength;
    rest += skip_blanks(rest);
    if (*rest != '=') {
        return;
    }
    // The keys have all passed this line over, so the word before its "=" is none of them.
    line[wordLength] = '\0';
    report_message(messageText[UnknownParameter], line, Indent::FlushLeft, DetailPlace::SameLine);
}

// One line or piece of a line: Ok when it is stored or of no key, ParameterError when
// refused. A line whose value holds a character the system cannot name a file with
// (foreign) is refused as a wrong value of its key.
ResultCode handle_line(char* line, bool foreign)
{
    std::size_t length = std::strlen(line);
    while (length > 0 && is_blank_or_line_end(line[length - 1])) {
        --length;
    }
    line[length] = '\0';
    char* trimmed = line + skip_blanks(line);
    char scratch[kScratchValueRoom];
    for (const KeyRow& row : kKeys) {
        char* target = target_of(row, scratch);
        int matched = match_parameter(trimmed, row.key, target, row.minLength, row.maxLength);
        if (matched == 0) {
            return foreign ? refuse(row) : after_stored(row, scratch);
        }
        if (matched != -1) {
            return ResultCode::ParameterError;
        }
    }
    name_unknown_key(trimmed);
    return ResultCode::Ok;
}

// The parameter file cannot be opened: only the default Param.txt that is not there at all
// means every default. A file named on the command line that is missing (moved, misspelt),
// and any file that is there but cannot be read, a folder of that name among them, end the
// run before anything is done on settings that are not the ones meant.
ResultCode refuse_unopenable(const char* name, SysError error)
{
    if (!runSettings.parameterFileNamed && error.number == ENOENT) {
        return ResultCode::Ok;
    }
    report_error(error, Indent::FlushLeft);
    report_message(messageText[FileOpenFailed], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    report_name_line(name, Indent::FlushLeft);
    return ResultCode::OpenError;
}

// A read or a seek of the parameter file that failed, with the error it gave.
ResultCode refuse_unreadable(SysError error)
{
    report_error(error, Indent::FlushLeft);
    report_message(messageText[FileReadFailed], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    report_name_line(runSettings.parameterFileName.data(), Indent::FlushLeft);
    return ResultCode::IoError;
}

// --- The file's encoding ---

enum class FileEncoding { Latin1, Utf8, Utf16LittleEndian, Utf16BigEndian };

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
// more than one byte, otherwise ISO-8859-1. Then seeks to where its text starts, after a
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
    encoding = FileEncoding::Latin1;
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
                break;  // ISO-8859-1, and past where the mark of UTF-16 would stand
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
    if (encoding == FileEncoding::Latin1 && valid && held == 0 && multiByte) {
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
    case FileEncoding::Latin1: {
        int byte = stream_get(*reader.file);
        character = (byte < 0) ? kNoCharacter : static_cast<char32_t>(byte);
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

int skip_blanks(const char* text)
{
    int count = 0;
    while (text[count] != '\0' && is_blank_or_line_end(text[count])) {
        ++count;
    }
    return count;
}

int match_parameter(const char* line, const char* key, char* target, int minLength, int maxLength)
{
    int keyLength = static_cast<int>(std::strlen(key));
    if (match_prefix_nocase(line, key) < keyLength) {
        return -1;
    }
    const char* rest = line + keyLength;
    rest += skip_blanks(rest);
    if (*rest != '=') {
        return -1;
    }
    ++rest;
    const char* value = rest + skip_blanks(rest);
    std::size_t valueLength = std::strlen(value);
    // A value in double quotes loses them, as an argument of the command line does; what
    // they hold stays as it is, blanks at its ends included.
    if (valueLength >= 2 && value[0] == '"' && value[valueLength - 1] == '"') {
        ++value;
        valueLength -= 2;
    }
    if (valueLength < static_cast<std::size_t>(minLength) || valueLength > static_cast<std::size_t>(maxLength)) {
        report_message(messageText[ParameterInvalid], key, Indent::FlushLeft, DetailPlace::SameLine);
        return 3;
    }
    if (target[0] != '\0') {
        report_message(messageText[ParameterRepeated], key, Indent::FlushLeft, DetailPlace::SameLine);
        return 3;
    }
    std::memcpy(target, value, valueLength);
    target[valueLength] = '\0';
    return 0;
}

ResultCode read_parameter_file()
{
    static FileStream parameterFile;  // a stream holds its buffer: too large for the stack
    SysError error = open_text_read(parameterFile, runSettings.parameterFileName.data());
    if (error.failed()) {
        return refuse_unopenable(runSettings.parameterFileName.data(), error);
    }
    ResultCode code = read_parameter_stream(parameterFile);
    (void)stream_close(parameterFile);  // only read: its closing changes nothing
    return code;
}

ResultCode read_parameter_stream(FileStream& parameterFile)
{
    FileEncoding encoding = FileEncoding::Latin1;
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
            if (stored > 0) {
                line[stored] = '\0';
                code = handle_line(line, foreign);
                if (code != ResultCode::Ok) {
                    return code;
                }
            }
            stored = 0;
            foreign = false;
            if (character == kNoCharacter) {
                return ResultCode::Ok;
            }
        }
        std::memcpy(line + stored, bytes, length);
        stored += length;
        foreign = foreign || characterForeign;
        if (character == U'\n') {
            line[stored] = '\0';
            code = handle_line(line, foreign);
            if (code != ResultCode::Ok) {
                return code;
            }
            stored = 0;
            foreign = false;
        }
    }
}
