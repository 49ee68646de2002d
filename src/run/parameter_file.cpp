// The keys of the parameter file and their values: each line (as parameter_text.cpp reads
// it, in whatever encoding an editor saved it) is tried against the keys in their fixed
// order, a value is checked against its bounds and stored in runSettings, and what a stored
// value leads to follows at once. A line that looks like a setting of a key the program does
// not know is named and passed over, other lines of no known key are ignored silently; the
// first faulty line is reported and ends the reading.
#include "run/parameter_file.h"

#include <cerrno>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "run/folders.h"
#include "run/parameter_text.h"

namespace {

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
        auto nameLength = static_cast<std::size_t>(kLogNameLength);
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

// A line of no known key that has the form of a setting is most likely a misspelt key: a
// text of key characters and blanks ("SourceFoler", "Source Folder") before "=", or before
// ":", which is no setting's sign even after a key ("SourceFolder: In"). Its text is named,
// with the ":" when that was the sign, so that the setting meant is not lost without a word.
// Any other line is a comment. The text ends in place, inside the line.
void name_unknown_key(char* line)
{
    std::size_t length = 0;
    while (is_key_character(line[length]) || is_blank(line[length])) {
        ++length;
    }
    char sign = line[length];
    if (sign != '=' && sign != ':') {
        return;
    }
    std::size_t shown = length;
    while (shown > 0 && is_blank(line[shown - 1])) {
        --shown;
    }
    if (shown == 0) {
        return;
    }
    if (sign == ':') {
        line[shown++] = ':';  // over a blank before the sign, or the sign itself
    }
    line[shown] = '\0';  // at most where the sign stood, or just after it: inside the line
    report_setting_warning(messageText[UnknownParameter], line);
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
        if (matched == 0 && foreign) {
            target[0] = '\0';  // a refused value is not kept: a pattern would hold a slot it was not counted in
            return refuse(row);
        }
        if (matched == 0) {
            return after_stored(row, scratch);
        }
        if (matched != -1) {
            return ResultCode::ParameterError;
        }
    }
    name_unknown_key(trimmed);
    return ResultCode::Ok;
}

// The default Param.txt is not there: an entry of the working folder that was most likely
// meant for it is named, so that the defaults are not taken without a word. That is a
// Param.txt in other letters (a name of its own on Linux) and a Param.txt.txt (what Windows
// makes of Param.txt saved by an editor that adds .txt, and shows as Param.txt).
void name_likely_parameter_files(const char* name)
{
    char twice[kParameterFileNameMax + 8];
    std::size_t length = std::strlen(name);
    if (length + 5 > sizeof(twice)) {
        return;  // the default name is short
    }
    std::memcpy(twice, name, length);
    std::memcpy(twice + length, ".txt", 5);
    static HeldFolder workingFolder;
    if (hold_folder(workingFolder, ".", false).outcome != HoldOutcome::Held) {
        return;  // a working folder that cannot be read has nothing to name
    }
    // The search compares ASCII letters without regard to case, so each pattern finds its
    // name in every spelling.
    for (const char* pattern : {name, static_cast<const char*>(twice)}) {
        DirectoryEntry entry{};
        if (search_first_at(workingFolder, pattern, entry).outcome == SearchOutcome::Entry) {
            do {
                if (!entry.isDirectory && std::strcmp(entry.name, name) != 0) {
                    report_message(messageText[ParameterFileMissing], entry.name, Indent::FlushLeft,
                                   DetailPlace::SameLine);
                }
            } while (search_next(entry));
        }
        search_end();
    }
    release_folder(workingFolder);
}

// The parameter file cannot be opened: only the default Param.txt that is not there at all
// means every default. A file named on the command line that is missing (moved, misspelt),
// and any file that is there but cannot be read, a folder of that name among them, end the
// run before anything is done on settings that are not the ones meant.
ResultCode refuse_unopenable(const char* name, SysError error)
{
    if (!runSettings.parameterFileNamed && error.number == ENOENT) {
        name_likely_parameter_files(name);
        return ResultCode::Ok;
    }
    report_error(error, Indent::FlushLeft);
    report_message(messageText[FileOpenFailed], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    report_name_line(name, Indent::FlushLeft);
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
    return read_parameter_lines(parameterFile, handle_line);
}
