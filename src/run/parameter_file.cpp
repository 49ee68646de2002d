// The parameter file: lines of a key, "=" and a value, read once into runSettings before
// anything else is done. A line that looks like a setting of a key the program does not
// know is named and passed over, other lines of no known key are ignored silently; the
// first faulty line is reported and ends the reading, and so does a read that fails.
#include "run/parameter_file.h"

#include <cerrno>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "run/folders.h"

namespace {

constexpr int kLineBufferSize = 2000;  // a longer line arrives in pieces of 1999 characters
constexpr int kFlagValueRoom = 4;      // YES, NO or three characters beginning with NO

// The keys in the order in which each line tries them.
enum ParameterKey : int {
    KeySourceFolder = 0,
    KeySourceArchiveFolder,
    KeySourceFiles,
    KeyFinvoiceFolder,
    KeyFinvoiceArchiveFolder,
    KeyFinvoiceackFolder,
    KeyFinvoiceackArchiveFolder,
    KeyFinvoiceFileName,
    KeyFinvoiceReceiverInfoFileName,
    KeyShowInfo,
    KeyChangeEncodingLabel,
    KeyFinvoiceReceiverInfoFolder,
    KeyFinvoiceReceiverInfoArchiveFolder,
    KeyCount
};

struct KeyRule {
    const char* key;
    int minLength;
    int maxLength;
};

constexpr KeyRule kKeys[KeyCount] = {
    {"SourceFolder", 1, kFolderTextMax},
    {"SourceArchiveFolder", 1, kFolderTextMax},
    {"SourceFiles", 1, kSourcePatternMax},
    {"FinvoiceFolder", 1, kFolderTextMax},
    {"FinvoiceArchiveFolder", 1, kFolderTextMax},
    {"FinvoiceackFolder", 1, kFolderTextMax},
    {"FinvoiceackArchiveFolder", 1, kFolderTextMax},
    {"FinvoiceFileName", 1, kTemplateTextMax},
    {"FinvoiceReceiverInfoFileName", 1, kTemplateTextMax},
    {"ShowInfo", 2, 3},
    {"Change_ISO-8859-15_to_ISO-8859-1", 2, 3},
    {"FinvoiceReceiverInfoFolder", 1, kFolderTextMax},
    {"FinvoiceReceiverInfoArchiveFolder", 1, kFolderTextMax},
};

static_assert(kFolderTextMax < kFolderTextRoom && kTemplateTextMax < kTemplateTextRoom,
              "every value bound leaves room for its NUL");

// Around a key and a value, the line's end counts as blank too.
bool is_blank_or_line_end(char character) { return is_blank(character) || character == '\n' || character == '\r'; }

char* folder_text(FolderId folder) { return runSettings.folderText[static_cast<std::size_t>(folder)].data(); }

// The text that receives the value of key; for a flag, the scratch text, marked as holding a
// value when the flag was already given, so that a second line counts as a repetition.
char* target_of(int key, char (&flagValue)[kFlagValueRoom])
{
    switch (key) {
    case KeySourceFolder: return folder_text(SourceFolder);
    case KeySourceArchiveFolder: return folder_text(SourceArchiveFolder);
    case KeySourceFiles: {
        // With five stored the fifth slot is the target: occupied, so a sixth is refused.
        int slot = (runSettings.sourceFileCount < kSourcePatternSlots) ? runSettings.sourceFileCount
                                                                        : kSourcePatternSlots - 1;
        return runSettings.sourceFiles[static_cast<std::size_t>(slot)].data();
    }
    case KeyFinvoiceFolder: return folder_text(FinvoiceFolder);
    case KeyFinvoiceArchiveFolder: return folder_text(FinvoiceArchiveFolder);
    case KeyFinvoiceackFolder: return folder_text(FinvoiceackFolder);
    case KeyFinvoiceackArchiveFolder: return folder_text(FinvoiceackArchiveFolder);
    case KeyFinvoiceFileName: return runSettings.finvoiceFileName.templateText.data();
    case KeyFinvoiceReceiverInfoFileName: return runSettings.finvoiceReceiverInfoFileName.templateText.data();
    case KeyShowInfo:
        flagValue[0] = (runSettings.showInfo == -1) ? '\0' : 'x';
        return flagValue;
    case KeyChangeEncodingLabel:
        flagValue[0] = (runSettings.changeEncodingLabel == -1) ? '\0' : 'x';
        return flagValue;
    case KeyFinvoiceReceiverInfoFolder: return folder_text(FinvoiceReceiverInfoFolder);
    default: return folder_text(FinvoiceReceiverInfoArchiveFolder);
    }
}

ResultCode refuse(int key)
{
    report_message(messageText[ParameterInvalid], kKeys[key].key, Indent::FlushLeft, DetailPlace::SameLine);
    return ResultCode::ParameterError;
}

// An output folder given in the file gets its separator at once; FinvoiceFolder also gives
// the log path, from which on every message reaches the log as well.
ResultCode normalize_given_folder(int key, FolderId folder)
{
    int prefixLength = normalize_folder(folder_text(folder));
    if (prefixLength < 1) {
        return refuse(key);
    }
    if (folder == FinvoiceFolder) {
        constexpr const char* kLogName = "Log.txt";
        std::size_t nameLength = std::strlen(kLogName);
        auto length = static_cast<std::size_t>(prefixLength);
        if (length + nameLength + 1 > runSettings.logPath.size()) {
            return refuse(key);
        }
        std::memcpy(runSettings.logPath.data(), folder_text(folder), length);
        std::memcpy(runSettings.logPath.data() + length, kLogName, nameLength + 1);
    }
    return ResultCode::Ok;
}

ResultCode decode_flag(int key, const char* value, int& flag)
{
    if (match_prefix_nocase(value, "YES") >= 3) {
        flag = 1;
    } else if (match_prefix_nocase(value, "NO") >= 2) {
        flag = 0;  // a third character does not matter: NOT means NO
    } else {
        return refuse(key);
    }
    return ResultCode::Ok;
}

// What a stored value leads to.
ResultCode after_stored(int key, const char* flagValue)
{
    switch (key) {
    case KeySourceFiles: ++runSettings.sourceFileCount; return ResultCode::Ok;
    case KeyFinvoiceFolder: return normalize_given_folder(key, FinvoiceFolder);
    case KeyFinvoiceackFolder: return normalize_given_folder(key, FinvoiceackFolder);
    case KeyFinvoiceReceiverInfoFolder: return normalize_given_folder(key, FinvoiceReceiverInfoFolder);
    case KeyShowInfo: return decode_flag(key, flagValue, runSettings.showInfo);
    case KeyChangeEncodingLabel: return decode_flag(key, flagValue, runSettings.changeEncodingLabel);
    default: return ResultCode::Ok;
    }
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
    // The 13 keys have all passed this line over, so the word before its "=" is none of them.
    line[wordLength] = '\0';
    report_message(messageText[UnknownParameter], line, Indent::FlushLeft, DetailPlace::SameLine);
}

// One line or piece of a line: Ok when it is stored or of no key, ParameterError when refused.
ResultCode handle_line(char* line)
{
    std::size_t length = std::strlen(line);
    while (length > 0 && is_blank_or_line_end(line[length - 1])) {
        --length;
    }
    line[length] = '\0';
    char* trimmed = line + skip_blanks(line);
    char flagValue[kFlagValueRoom];
    for (int key = 0; key < KeyCount; ++key) {
        char* target = target_of(key, flagValue);
        int matched = match_parameter(trimmed, kKeys[key].key, target, kKeys[key].minLength,
                                      kKeys[key].maxLength);
        if (matched == 0) {
            return after_stored(key, flagValue);
        }
        if (matched != -1) {
            return ResultCode::ParameterError;
        }
    }
    name_unknown_key(trimmed);
    return ResultCode::Ok;
}

// The UTF-8 byte order mark that some editors put before the first line; left in place it
// would hide the key of that line.
constexpr char kByteOrderMark[] = "\xef\xbb\xbf";
constexpr int kByteOrderMarkLength = 3;

// The parameter file cannot be opened: only the default Param.txt that is not there at all
// means every default. A file named on the command line that is missing (moved, misspelt),
// and any file that is there but cannot be read, a folder of that name among them, end the
// run before anything is done on settings that are not the ones meant.
ResultCode refuse_unopenable(const char* name)
{
    if (!runSettings.parameterFileNamed && last_error_number() == ENOENT) {
        return ResultCode::Ok;
    }
    report_last_error(Indent::FlushLeft);
    report_message(messageText[FileOpenFailed], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    report_message(name, nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    return ResultCode::OpenError;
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
    if (valueLength < static_cast<std::size_t>(minLength) || valueLength > static_cast<std::size_t>(maxLength)) {
        report_message(messageText[ParameterInvalid], key, Indent::FlushLeft, DetailPlace::SameLine);
        return 3;
    }
    if (target[0] != '\0') {
        report_message(messageText[ParameterRepeated], key, Indent::FlushLeft, DetailPlace::SameLine);
        return 3;
    }
    std::memcpy(target, value, valueLength + 1);
    return 0;
}

ResultCode read_parameter_file()
{
    static FileStream parameterFile;  // a stream holds its buffer: too large for the stack
    if (open_text_read(parameterFile, runSettings.parameterFileName.data()).failed()) {
        return refuse_unopenable(runSettings.parameterFileName.data());
    }
    ResultCode code = read_parameter_stream(parameterFile);
    (void)stream_close(parameterFile);  // only read: its closing changes nothing
    return code;
}

ResultCode read_parameter_stream(FileStream& parameterFile)
{
    static char line[kLineBufferSize];
    ResultCode code = ResultCode::Ok;
    bool firstLine = true;
    for (;;) {
        int length = stream_read_line(parameterFile, line, kLineBufferSize);
        // A failed read is not the end of the file: the settings after it would silently
        // take their defaults, so it ends the run like any other faulty line.
        if (stream_error(parameterFile)) {
            report_last_error(Indent::FlushLeft);
            report_message(messageText[FileReadFailed], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
            report_message(runSettings.parameterFileName.data(), nullptr, Indent::FlushLeft, DetailPlace::SameLine);
            code = ResultCode::IoError;
            break;
        }
        if (length == 0) {
            break;
        }
        char* text = line;
        if (firstLine && std::strncmp(line, kByteOrderMark, kByteOrderMarkLength) == 0) {
            text += kByteOrderMarkLength;
        }
        firstLine = false;
        code = handle_line(text);
        if (code != ResultCode::Ok) {
            break;
        }
    }
    return code;
}
