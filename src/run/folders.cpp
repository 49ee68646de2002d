// The eight folders: each text gets its trailing separator and its prefix length, two texts
// naming the same folder are refused (and on Windows a text that other programs would read as
// another folder), and before any source is read every folder is created when missing and
// proved writable with a test file that is deleted again. Once they all exist, two that are
// one folder on disk are refused as two equal texts are.
#include "run/folders.h"

#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "split/name_part.h"

namespace {

constexpr const char* kProbeName = "_T_E_S_T._X_";

bool same_folder(const char* text, const char* other)
{
    if (other == nullptr) {
        return false;
    }
    int length = static_cast<int>(std::strlen(text));
    return static_cast<int>(std::strlen(other)) == length && match_prefix_nocase(text, other) == length;
}

// Whether a level of the folder text is one that the system's other programs read as another
// name (on Windows a level that ends in a dot or a blank, which Explorer and the accounting
// program read without it, and a device's name): the tool would make or use a folder they cannot
// open. "." and ".." are levels of their own.
bool has_level_others_misread(const char* text)
{
    if (!kSystemHasDosNameRules) {
        return false;
    }
    const char* level = text;
    for (const char* at = text;; ++at) {
        if (*at != '\0' && !is_folder_separator(*at)) {
            continue;
        }
        auto length = static_cast<int>(at - level);
        bool dots = (length == 1 && level[0] == '.') || (length == 2 && level[0] == '.' && level[1] == '.');
        if (length > 0 && !dots &&
            (level[length - 1] == '.' || level[length - 1] == ' ' || names_a_device(level, length))) {
            return true;
        }
        if (*at == '\0') {
            return false;
        }
        level = at + 1;
    }
}

// The lines of a folder that cannot be made: the first line is the cause, then the
// program's line and the folder as its creation names it.
void report_folder_failure(const char* cause, const char* folderPath)
{
    if (cause != nullptr) {
        report_message(cause, nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
    report_message(messageText[FolderCreateFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
    report_message(folderPath, nullptr, Indent::Indented, DetailPlace::SameLine);
}

}  // namespace

int normalize_folder(char* folderText)
{
    std::size_t length = std::strlen(folderText);
    if (length == 0) {
        return 0;
    }
    if (is_folder_separator(folderText[length - 1])) {
        return (length <= static_cast<std::size_t>(kFolderTextMax)) ? static_cast<int>(length) : 0;
    }
    if (length >= static_cast<std::size_t>(kFolderTextMax)) {
        return 0;
    }
    folderText[length] = '\\';
    folderText[length + 1] = '\0';
    return static_cast<int>(length + 1);
}

int find_same_folder(const char* text, const OtherFolders& others)
{
    for (std::size_t position = 0; position < others.size(); ++position) {
        if (same_folder(text, others[position])) {
            return static_cast<int>(position) + 1;
        }
    }
    return 0;
}

ResultCode check_folder_settings()
{
    for (int folder = 0; folder < FolderCount; ++folder) {
        auto index = static_cast<std::size_t>(folder);
        char* text = runSettings.folderText[index].data();
        runSettings.prefixLength[index] = normalize_folder(text);
        if (runSettings.prefixLength[index] == 0 || has_level_others_misread(text)) {
            report_message(messageText[ParameterInvalid], folder_key(index), Indent::FlushLeft, DetailPlace::SameLine);
            return ResultCode::ParameterError;
        }
        // The other seven as they stand now: the earlier ones normalized, the later ones as set.
        OtherFolders others{};
        std::size_t count = 0;
        for (int other = 0; other < FolderCount; ++other) {
            if (other != folder) {
                others[count++] = runSettings.folderText[static_cast<std::size_t>(other)].data();
            }
        }
        if (find_same_folder(text, others) != 0) {
            report_message(messageText[FolderUsedTwice], folder_key(index), Indent::FlushLeft, DetailPlace::SameLine);
            return ResultCode::ParameterError;
        }
    }
    return ResultCode::Ok;
}

ResultCode prepare_folder(FolderId folder)
{
    const char* folderText = runSettings.folderText[static_cast<std::size_t>(folder)].data();
    std::size_t length = std::strlen(folderText);
    if (length == 0 || length > static_cast<std::size_t>(kFolderTextMax) ||
        !is_folder_separator(folderText[length - 1])) {
        report_folder_failure(nullptr, folderText);  // only a normalized text may come here
        return ResultCode::FolderError;
    }
    // The folder without its separator, as its creation and every message name it.
    char folderPath[kFolderTextRoom];
    std::memcpy(folderPath, folderText, length - 1);
    folderPath[length - 1] = '\0';

    // Held from here on: every entry of it is named through it, so that a folder renamed
    // away or replaced by a link while the run works redirects nothing. A level that is a
    // link another account made (in a folder that account can write) is no folder of the run.
    // A hold already in this place (the log's folder, held by a line that came earlier) is let
    // go of first: the folder is held once, as its preparation finds it.
    HeldFolder& held = runSettings.heldFolder[static_cast<std::size_t>(folder)];
    HoldResult hold = hold_folder(held, folderText, true);
    if (hold.outcome == HoldOutcome::NotAFolder) {
        report_folder_failure(messageText[FolderNameTakenByFile], folderPath);
        return ResultCode::FolderError;
    }
    if (hold.outcome == HoldOutcome::Failed) {
        report_folder_failure(error_text(hold.error), folderPath);
        return ResultCode::FolderError;
    }

    static FileStream probe;  // a stream holds its buffer: too large for the stack
    SysError error = open_text_write_at(probe, held, kProbeName, WriteOpen::Truncate);
    if (error.failed()) {
        char path[kFolderTextRoom];
        static_assert(kFolderTextMax + 12 < kFolderTextRoom, "room for the test file path");
        std::memcpy(path, folderText, length);
        std::memcpy(path + length, kProbeName, std::strlen(kProbeName) + 1);
        report_error(error, Indent::FlushLeft);
        report_message(messageText[ProbeOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        report_message(path, nullptr, Indent::Indented, DetailPlace::SameLine);
        return ResultCode::ProbeError;
    }
    (void)stream_close(probe);       // nothing was written: the open alone is the proof
    (void)delete_at(held, kProbeName);  // a test file left behind harms nothing
    return ResultCode::Ok;
}

ResultCode check_folder_identities()
{
    // The texts compare only as written: "In" and "./In", a relative and an absolute path,
    // or a symbolic link reach one folder under two names, and output written into
    // SourceFolder would be split again by every later run.
    std::array<FileIdentity, FolderCount> identities{};
    std::array<bool, FolderCount> known{};
    for (int folder = 0; folder < FolderCount; ++folder) {
        auto index = static_cast<std::size_t>(folder);
        // A folder that cannot be asked was just prepared: it is compared by its text alone,
        // which has passed, and its next use reports what is wrong with it.
        HeldFolder& held = runSettings.heldFolder[index];
        if (folder_is_held(held)) {
            known[index] = !folder_identity(held, identities[index]).failed();
        } else {
            static HeldFolder asked;
            known[index] = hold_folder(asked, runSettings.folderText[index].data(), false).outcome == HoldOutcome::Held &&
                           !folder_identity(asked, identities[index]).failed();
            release_folder(asked);
        }
    }
    // At its turn the text comparison finds a folder the same as any later one, so a pair
    // names its earlier folder, and the first such folder is the one named.
    for (std::size_t folder = 0; folder < identities.size(); ++folder) {
        for (std::size_t other = folder + 1; other < identities.size(); ++other) {
            if (known[folder] && known[other] && same_identity(identities[folder], identities[other])) {
                report_message(messageText[FolderUsedTwice], folder_key(folder), Indent::FlushLeft, DetailPlace::SameLine);
                return ResultCode::ParameterError;
            }
        }
    }
    return ResultCode::Ok;
}
