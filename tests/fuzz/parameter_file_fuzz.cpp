// The parameter reader on any file: it reads to the end or stops at the first faulty line
// with exactly one refusal line naming a key, and whatever it stored lies within the
// bounds of its setting: lengths, the count of patterns, trimmed values, the separator of
// the output folders it normalizes, the flags, SourceFileMinAge and the log path.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "fuzz_support.h"
#include "messages/message_text.h"
#include "platform/platform.h"
#include "run/parameter_file.h"

namespace {

// Every key: the folders' and the name templates' from the table of kinds and folders, and
// the keys of no folder or kind.
constexpr const char* kOtherKeys[] = {"SourceFiles", "ShowInfo", "Change_ISO-8859-15_to_ISO-8859-1", "SourceFileMinAge"};

std::vector<std::string> all_keys()
{
    std::vector<std::string> keys(std::begin(kOtherKeys), std::end(kOtherKeys));
    for (const FolderRow& folder : kFolders) {
        keys.push_back(folder.key);
    }
    for (const KindRow& kind : kKinds) {
        if (kind.templateKey != nullptr) {
            keys.push_back(kind.templateKey);
        }
    }
    return keys;
}
const std::vector<std::string> kKeys = all_keys();

FileStream stream;

bool is_space(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// Whether the input holds a double quote: a quoted value keeps the blanks at its ends.
bool quotesInInput = false;

// A stored value: within length bounds, trimmed (unless quotes kept its blanks), and ended
// inside its room.
void check_value(const char* text, std::size_t room, std::size_t longest, bool trailingSpaceAllowed, const char* what)
{
    std::size_t length = strnlen(text, room);
    fuzz::check(length < room, std::string(what) + ": ends inside its room");
    fuzz::check(length <= longest, std::string(what) + ": within its longest");
    if (length > 0 && !quotesInInput) {
        fuzz::check(!is_space(text[0]), std::string(what) + ": no blank in front");
        fuzz::check(trailingSpaceAllowed || !is_space(text[length - 1]), std::string(what) + ": no blank at the end");
    }
}

bool is_refusal_line(const std::string& line)
{
    for (int text : {ParameterInvalid, ParameterRepeated}) {
        for (const std::string& key : kKeys) {
            if (line == std::string(messageText[static_cast<std::size_t>(text)]) + key + "\n") {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::catch_report_lines();
    return 0;
}

// The caught lines less the lines that name an unknown key, each checked: the prefix and a
// text of key characters and blanks, neither beginning nor ending with a blank, and a ":"
// after it when that was the line's sign, as a line of the form of a setting gives it.
std::string without_unknown_key_lines(const std::string& lines)
{
    const std::string prefix = "Tuntematon parametri ohitettiin: ";
    std::string rest;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = (end == std::string::npos) ? lines.size() : end + 1;
        std::string one = lines.substr(start, end - start);
        if (one.compare(0, prefix.size(), prefix) == 0) {
            std::string text = one.substr(prefix.size(), one.size() - prefix.size() - 1);
            if (!text.empty() && text.back() == ':') {
                text.pop_back();
            }
            // A tab is shown as "?", as every control character of a name is.
            fuzz::check(!text.empty() && text.front() != ' ' && text.front() != '?' && text.back() != ' ' &&
                            text.back() != '?' &&
                            text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                   "0123456789_- ?") == std::string::npos,
                        "an unknown key is named as a text of key characters and blanks");
        } else {
            rest += one;
        }
        start = end;
    }
    return rest;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reset_run_settings();
    std::memcpy(runSettings.parameterFileName.data(), "Param.txt", 10);
    fuzz::caught().clear();
    quotesInInput = std::memchr(data, '"', size) != nullptr;
    open_text_memory(stream, data, static_cast<std::int64_t>(size), "Param.txt");
    ResultCode code = read_parameter_stream(stream);
    (void)stream_close(stream);  // a memory stream: nothing to fail

    fuzz::check(code == ResultCode::Ok || code == ResultCode::ParameterError, "read_parameter_stream: Ok or 3");
    const std::string told = without_unknown_key_lines(fuzz::caught());
    if (code == ResultCode::Ok) {
        fuzz::check(told.empty(), "read_parameter_stream: no line but unknown keys when every line is taken");
    } else {
        fuzz::check(is_refusal_line(told), "read_parameter_stream: one refusal line naming a key");
    }
    for (int folder = 0; folder < FolderCount; ++folder) {
        const char* text = runSettings.folderText[static_cast<std::size_t>(folder)].data();
        bool normalized = false;
        for (FolderId output : kOutputFolders) {
            normalized = normalized || folder == output;
        }
        // A refused normalization may leave the text it refused; an accepted one ends in a separator.
        check_value(text, kFolderTextRoom, kFolderTextMax, false, folder_key(static_cast<std::size_t>(folder)));
        std::size_t length = std::strlen(text);
        if (normalized && length > 0 && code == ResultCode::Ok) {
            fuzz::check(is_folder_separator(text[length - 1]), "an output folder ends in a separator");
        }
    }
    fuzz::check(runSettings.sourceFileCount >= 0 && runSettings.sourceFileCount <= kSourcePatternSlots,
                "SourceFiles: 0 to 5 patterns");
    for (int slot = 0; slot < kSourcePatternSlots; ++slot) {
        const char* pattern = runSettings.sourceFiles[static_cast<std::size_t>(slot)].data();
        check_value(pattern, kSourcePatternMax + 1, kSourcePatternMax, false, "SourceFiles");
        fuzz::check((slot < runSettings.sourceFileCount) == (pattern[0] != '\0'), "SourceFiles: the count of stored slots");
    }
    for (const KindRow& kind : kKinds) {
        if (const NameTemplate* nameTemplate = template_of(kind.kind); nameTemplate != nullptr) {
            check_value(nameTemplate->templateText.data(), kTemplateTextRoom, kTemplateTextMax, false, kind.templateKey);
        }
    }
    for (int flag : {runSettings.showInfo, runSettings.changeEncodingLabel}) {
        fuzz::check(flag >= -1 && flag <= 1, "a flag is -1, 0 or 1");
    }
    fuzz::check(runSettings.sourceFileMinAge >= -1 && runSettings.sourceFileMinAge <= 86400,
                "SourceFileMinAge: not given, or 0 to 86400 seconds");
    const char* logPath = runSettings.logPath.data();
    fuzz::check(strnlen(logPath, runSettings.logPath.size()) < runSettings.logPath.size(), "the log path ends in its room");
    if (logPath[0] != '\0') {
        fuzz::check(std::string(logPath) == std::string(runSettings.folderText[FinvoiceFolder].data()) + "Log.txt",
                    "the log path is FinvoiceFolder and Log.txt");
    }
    return 0;
}
