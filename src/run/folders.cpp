// The eight folders: each text gets its trailing separator and its prefix length, two texts
// naming the same folder are refused, and before any source is read every folder is
// created when missing and proved writable with a test file that is deleted again. Once
// they all exist, two that are one folder on disk are refused as two equal texts are.
#include "run/folders.h"

#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"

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
        if (runSettings.prefixLength[index] == 0) {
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

ResultCode prepare_folder(const char* folderText)
{
    constexpr std::size_t kProbeLength = 12;
    static_assert(kFolderTextMax + kProbeLength < kFolderTextRoom, "room for the test file path");
    std::size_t length = std::strlen(folderText);

    // The folder without its separator, as its creation and every message name it.
    char folderPath[kFolderTextRoom];
    if (length == 0 || length > static_cast<std::size_t>(kFolderTextMax) ||
        !is_folder_separator(folderText[length - 1])) {
        report_folder_failure(nullptr, folderText);  // only a normalized text may come here
        return ResultCode::FolderError;
    }
    std::memcpy(folderPath, folderText, length - 1);
    folderPath[length - 1] = '\0';

    char path[kFolderTextRoom];
    std::memcpy(path, folderText, length);
    path[length] = '.';
    path[length + 1] = '\0';
    EntryKind kind = query_entry(path);
    if (kind == EntryKind::Other) {
        report_folder_failure(messageText[FolderNameTakenByFile], folderPath);
        return ResultCode::FolderError;
    }
    if (kind == EntryKind::None && !create_directory(folderPath)) {
        report_folder_failure(last_error_text(), folderPath);
        return ResultCode::FolderError;
    }

    std::memcpy(path + length, kProbeName, kProbeLength + 1);
    static FileStream probe;  // a stream holds its buffer: too large for the stack
    if (open_text_write(probe, path, WriteOpen::Truncate).failed()) {
        report_last_error(Indent::FlushLeft);
        report_message(messageText[ProbeOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        report_message(path, nullptr, Indent::Indented, DetailPlace::SameLine);
        return ResultCode::ProbeError;
    }
    (void)stream_close(probe);  // nothing was written: the open alone is the proof
    (void)delete_file(path);    // a test file left behind harms nothing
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
        const char* text = runSettings.folderText[index].data();
        std::size_t length = std::strlen(text);
        char path[kFolderTextRoom];  // the folder text and ".", as its preparation asked
        static_assert(kFolderTextMax + 2 <= kFolderTextRoom, "room for the folder itself");
        std::memcpy(path, text, length);
        path[length] = '.';
        path[length + 1] = '\0';
        // A folder that cannot be asked was just prepared: it is compared by its text alone,
        // which has passed, and its next use reports what is wrong with it.
        known[index] = query_identity(path, identities[index]);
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
