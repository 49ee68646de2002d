// The run driver: the only control flow above the operations of the other rooms. Each
// phase runs only when every earlier one succeeded; the first failure leads straight to
// the end of the run, which is the same after success and after any failure.
#include "run/run_driver.h"

#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "platform/platform.h"
#include "run/folders.h"
#include "run/name_template.h"
#include "run/parameter_file.h"
#include "run/usage.h"
#include "delivery/delivery.h"
#include "delivery/source_files.h"

namespace {

constexpr const char* kDefaultParameterFile = "Param.txt";

// A material file that cannot be leased is taken once it has been left unchanged for a
// minute: long enough for an upload that pauses, short enough for the next run to take it.
constexpr std::int32_t kDefaultSourceFileMinAge = 60;

template <std::size_t Room>
void set_if_empty(std::array<char, Room>& text, const char* value)
{
    static_assert(Room > 0);
    if (text[0] != '\0') {
        return;
    }
    std::size_t length = std::strlen(value);
    if (length < Room) {
        std::memcpy(text.data(), value, length + 1);
    }
}

// The closing line, the key wait and the exit status: the end of every run.
int end_run(ResultCode runCode)
{
    finish_log(runCode);
    char closingLine[64];
    static_assert(sizeof(closingLine) > 40, "room for the closing line");
    latin1_to_cp850(messageText[ClosingLine], closingLine);
    console_write(kConsoleLineBreak, std::strlen(kConsoleLineBreak));
    console_write(closingLine, std::strlen(closingLine));
    console_write(kConsoleLineBreak, std::strlen(kConsoleLineBreak));
    if (runSettings.showInfo != 0) {
        console_wait_key();
    }
    return static_cast<int>(runCode);
}

ResultCode run_phases(int argc, const char* const* argv)
{
    ResultCode code = build_parameter_file_name(argc, argv);
    if (code != ResultCode::Ok) {
        return code;  // no parameter file is read and no default applied
    }
    runSettings.parameterFileNamed = runSettings.parameterFileName[0] != '\0';
    if (!runSettings.parameterFileNamed) {
        std::memcpy(runSettings.parameterFileName.data(), kDefaultParameterFile,
                    std::strlen(kDefaultParameterFile) + 1);
    }
    // phase: read the parameter file
    code = read_parameter_file();
    if (code != ResultCode::Ok) {
        return code;
    }
    apply_defaults();
    // phase: check the folder settings
    code = check_folder_settings();
    if (code != ResultCode::Ok) {
        return code;
    }
    // phase: check the SourceFiles patterns
    for (int pattern = 0; pattern < runSettings.sourceFileCount; ++pattern) {
        const char* text = runSettings.sourceFiles[static_cast<std::size_t>(pattern)].data();
        std::size_t length = std::strlen(text);
        // The names a search gives are joined to SourceFolder: a folder part in the pattern
        // would open files of the same names in SourceFolder itself.
        bool folderPart = std::strpbrk(text, "\\/") != nullptr;
        if (folderPart ||
            static_cast<std::size_t>(runSettings.prefixLength[SourceFolder]) + length > static_cast<std::size_t>(kSourcePathMax)) {
            report_message(messageText[ParameterInvalid], "SourceFiles", Indent::FlushLeft, DetailPlace::SameLine);
            return ResultCode::ParameterError;
        }
    }
    // phase: check and cut the name templates
    {
        for (const KindRow& kind : kKinds) {
            if (template_of(kind.kind) == nullptr) {
                continue;  // a kind of one fixed name
            }
            NameTemplate& nameTemplate = *template_of(kind.kind);
            code = validate_name_template(nameTemplate.pathCount, nameTemplate.templateText.data());
            if (code == ResultCode::Ok) {
                code = split_name_template(nameTemplate.pathCount, nameTemplate.templateText.data(),
                                           nameTemplate.pathOffsets.data());
            }
            if (code != ResultCode::Ok) {
                // The template operations write nothing: their refusal is reported here.
                report_message(messageText[ParameterInvalid], kind.templateKey, Indent::FlushLeft, DetailPlace::SameLine);
                return code;
            }
        }
    }
    // phase: prepare the eight folders
    for (int folder = 0; folder < FolderCount; ++folder) {
        code = prepare_folder(static_cast<FolderId>(folder));
        if (code != ResultCode::Ok) {
            return code;
        }
    }
    // Only folders that exist can be told apart by what they are on disk.
    code = check_folder_identities();
    if (code != ResultCode::Ok) {
        return code;
    }
    // phase: process each SourceFiles pattern, one run at a time in the source folder; a
    // material file of its own failure does not hold back the others, and the first such
    // failure is the run's code
    ResultCode firstFileFailure = ResultCode::Ok;
    hold_log();  // the log before the source folder: two runs never wait for each other
    (void)lock_source_folder();  // without a lock to be had the run goes on as without one
    // From the lock on, a stop ends the run at its next safe point: no delivery is cut.
    stop_signals_catch();
    // What an earlier run left unfinished is finished before anything new is looked for.
    DeliveryState& delivery = delivery_start_run(firstFileFailure);
    delivery_choose_route(delivery);
    for (int index = 0; index < runSettings.sourceFileCount && code == ResultCode::Ok && !stop_requested(); ++index) {
        code = process_source_pattern(delivery, runSettings.sourceFiles[static_cast<std::size_t>(index)].data(), firstFileFailure);
    }
    delivery_end_run(delivery);
    unlock_source_folder();
    if (firstFileFailure != ResultCode::Ok) {
        return firstFileFailure;
    }
    return code;
}

}  // namespace

ResultCode build_parameter_file_name(int argc, const char* const* argv)
{
    ResultCode code = ResultCode::Ok;
    auto& name = runSettings.parameterFileName;
    int stored = 0;
    for (int argument = 1; argument < argc; ++argument) {
        const char* text = argv[argument];
        for (int position = 0; text[position] != '\0'; ++position) {
            if (text[position] == '"') {
                continue;  // a double quote is neither stored nor counted
            }
            // The blank between arguments is written only before an argument's first
            // character: an argument that adds nothing adds no blank either.
            int blank = (position == 0 && argument >= 2) ? 1 : 0;
            if (stored >= kParameterFileNameMax - blank) {
                report_message(messageText[ParameterFileNameTooLong], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
                code = ResultCode::CommandLineError;
                break;  // the rest of this argument is skipped; the next one is checked again
            }
            if (blank == 1) {
                name[static_cast<std::size_t>(stored++)] = ' ';
            }
            name[static_cast<std::size_t>(stored++)] = text[position];
        }
    }
    name[static_cast<std::size_t>(stored)] = '\0';
    return code;
}

void apply_defaults()
{
    for (int folder = 0; folder < FolderCount; ++folder) {
        set_if_empty(runSettings.folderText[static_cast<std::size_t>(folder)], kFolders[static_cast<std::size_t>(folder)].defaultText);
    }
    for (const KindRow& kind : kKinds) {
        NameTemplate* nameTemplate = template_of(kind.kind);
        if (nameTemplate != nullptr) {
            set_if_empty(nameTemplate->templateText, kind.templateDefault);
        }
    }
    if (runSettings.sourceFileCount < 1) {
        std::memcpy(runSettings.sourceFiles[0].data(), "*.*", 4);
        runSettings.sourceFileCount = 1;
    }
    if (runSettings.sourceFileMinAge < 0) {
        runSettings.sourceFileMinAge = kDefaultSourceFileMinAge;
    }
}

int run_finvoice_split(int argc, const char* const* argv)
{
    if (answer_information_request(argc, argv)) {
        return 0;  // an answer, not a run: no closing line and no key wait
    }
    reset_run_settings();
    ResultCode runCode = run_phases(argc, argv);
    if (stop_requested()) {
        // Stopped by a signal: what was committed is delivered, the rest rolled back.
        report_message(messageText[RunInterrupted], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        finish_log_status(stop_exit_status());
        stop_end();
    }
    return end_run(runCode);
}
