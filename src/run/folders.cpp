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
// program's line and the folder as its creation names it, shown as every name is.
void report_folder_failure(const char* cause, const char* folderPath)
{
    if (cause != nullptr) {
        report_message(cause, nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
    report_message(messageText[FolderCreateFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
    report_name_line(folderPath, Indent::Indented);
}

// The folders in pairs, each folder before its archive folder: the source folder's pair, then
// each kind's.
constexpr int kFolderPairs = FolderCount / 2;
constexpr FolderId folder_of_pair(int pair) { return static_cast<FolderId>(2 * pair); }
constexpr FolderId archive_of_pair(int pair) { return static_cast<FolderId>(2 * pair + 1); }
static_assert(archive_of_pair(0) == SourceArchiveFolder && folder_of_pair(1) == output_folder_of(0) &&
                  archive_of_pair(1) == archive_folder_of(0),
              "the pairs follow the folder order");

constexpr std::size_t text_length(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// Every archive folder's default is its folder's default, "\" and a name of its own.
constexpr bool archive_defaults_lie_inside()
{
    for (int pair = 0; pair < kFolderPairs; ++pair) {
        const char* folder = kFolders[static_cast<std::size_t>(folder_of_pair(pair))].defaultText;
        const char* archive = kFolders[static_cast<std::size_t>(archive_of_pair(pair))].defaultText;
        std::size_t length = text_length(folder);
        for (std::size_t index = 0; index < length; ++index) {
            if (archive[index] != folder[index]) {
                return false;
            }
        }
        if (archive[length] != '\\' || archive[length + 1] == '\0') {
            return false;
        }
    }
    return true;
}
static_assert(archive_defaults_lie_inside(), "an archive folder's default lies inside its folder's");

// The archive's own name: what follows its folder's default in its default ("Arkisto").
const char* archive_name_of_pair(int pair)
{
    return kFolders[static_cast<std::size_t>(archive_of_pair(pair))].defaultText +
           text_length(kFolders[static_cast<std::size_t>(folder_of_pair(pair))].defaultText) + 1;
}

}  // namespace

void follow_archive_folders()
{
    for (int pair = 0; pair < kFolderPairs; ++pair) {
        auto& folder = runSettings.folderText[static_cast<std::size_t>(folder_of_pair(pair))];
        auto& archive = runSettings.folderText[static_cast<std::size_t>(archive_of_pair(pair))];
        std::size_t length = std::strlen(folder.data());
        if (length == 0 || archive[0] != '\0') {
            continue;  // the folder takes its default, or the archive was given
        }
        const char* name = archive_name_of_pair(pair);
        std::size_t separator = is_folder_separator(folder[length - 1]) ? 0 : 1;
        // A given folder holds at most 240 characters, so with the name it fits the room; a
        // text too long to be a folder is then refused by the folder check with the archive's key.
        if (length + separator + std::strlen(name) + 1 > archive.size()) {
            continue;
        }
        std::memcpy(archive.data(), folder.data(), length);
        if (separator == 1) {
            archive[length] = '\\';
        }
        std::memcpy(archive.data() + length + separator, name, std::strlen(name) + 1);
    }
}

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

    // The folder's stamps around the test file tell whether its time of change moves with each
    // change of its entries, and what it was before this run changed it.
    FolderProbe& stamps = runSettings.folderProbe[static_cast<std::size_t>(folder)];
    stamps.known = !folder_stamp(held, stamps.before).failed();
    static FileStream probe;  // a stream holds its buffer: too large for the stack
    SysError error = open_text_write_at(probe, held, kProbeName, WriteOpen::Truncate);
    if (error.failed()) {
        char path[kFolderTextRoom];
        static_assert(kFolderTextMax + 12 < kFolderTextRoom, "room for the test file path");
        std::memcpy(path, folderText, length);
        std::memcpy(path + length, kProbeName, std::strlen(kProbeName) + 1);
        report_error(error, Indent::FlushLeft);
        report_message(messageText[ProbeOpenFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
        report_name_line(path, Indent::Indented);
        return ResultCode::ProbeError;
    }
    stamps.known = stamps.known && !folder_stamp(held, stamps.made).failed();
    (void)stream_close(probe);       // nothing was written: the open alone is the proof
    (void)delete_at(held, kProbeName);  // a test file left behind harms nothing
    stamps.known = stamps.known && !folder_stamp(held, stamps.gone).failed();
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
