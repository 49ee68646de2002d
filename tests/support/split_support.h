// Material for the splitter's tests: messages of the three kinds as operators deliver
// them, and a run of the tool over one material file in a fresh folder with the defaults.
// The folders of a layout come from the program's table of kinds and folders (header only:
// the end-to-end test program does not link the program's code).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/message_kind.h"
#include "test_support.h"

namespace split_support {

// The hooks are shell commands that the faults build starts from the tool: the Windows
// executable under Wine would hand them to its own command interpreter.
constexpr const char* kNoHookOnWindows =
    "the moment is made by a shell command run from the tool, which the Windows executable cannot start";

inline const std::string kDeclaration15 = "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>";
inline const std::string kDeclaration1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// An invoice with an ISO-8859-15 declaration, CR LF line ends and the two values the
// default name template reads.
std::string invoice(const std::string& seller, const std::string& date, const std::string& rows = "");

// A Finvoiceack feedback message.
std::string feedback(const std::string& text = "Virheellinen lasku");

// A FinvoiceReceiverInfo receiver notification with the default template's three values.
std::string receiver_info(const std::string& buyer, const std::string& address, const std::string& intermediator);

// The bytes a message file holds for message: the label rewritten, then CR LF.
std::string written(const std::string& message);

// A console line as the console shows it (the six letters in code page 850) with the
// console's line break.
std::string line(const std::string& latin1);

// The log's form of console lines: the six letters in ISO-8859-1 and CR LF line ends.
std::string log_form(const std::string& consoleLines);

// A folder with the default layout's source folder holding the given files (name, bytes);
// Param.txt written when parameters is not empty.
struct Workspace {
    test_support::TempFolder folder;
    std::string source(const std::string& name) const;  // path of a file in the source folder
    std::string at(const std::string& relative) const { return folder / relative; }
    void put(const std::string& name, const std::string& bytes) const;
    void parameters(const std::string& text) const;
    test_support::ToolRun run(const std::vector<std::string>& extraEnvironment = {}) const;
    test_support::ToolRun run_with_faults(const std::string& rules) const;
    // The faults build with rules and the command its hook runs, in the workspace's folder.
    test_support::ToolRun run_with_hook(const std::string& rules, const std::string& command) const;
};

// The folders of a run as list_tree gives them: each folder of the table at its default
// text, or at the text given for it (\ or / between the levels, relative to the
// working folder; an empty text leaves the folder out), with every level above it.
std::vector<std::string> folder_layout(const std::vector<std::pair<FolderId, std::string>>& given = {});

// The folders of the default layout, as list_tree gives them.
inline const std::vector<std::string> kEmptyLayout = folder_layout();

// entries and more, sorted as list_tree gives them.
std::vector<std::string> with(std::vector<std::string> entries, const std::vector<std::string>& more);

// The lines of one archived material file, around the splitter's lines.
std::string processing(const std::string& name);
std::string writing(const std::string& path);
std::string archiving(const std::string& name);
std::string kept_notice();
inline const std::string kBlankLine = " " + test_support::console_line_break();

// The lines of a failure while a material file is processed, indented as they are then:
// the system's text of EIO, the Finnish lines of the failed operations, and the line that
// tells that the files already written for the material file were deleted again.
inline const std::string kIoError = line("   Input/output error");
inline const std::string kOpenFailedLine = line("   Tiedoston avaus ep\xe4onnistui");
inline const std::string kWriteFailedLine = line("   Tiedostoon kirjoitus ep\xe4onnistui.");
inline const std::string kCloseFailedLine = line("   Tiedoston sulkeminen ep\xe4onnistui");
inline const std::string kDeleteFailedLine = line("   Tiedoston poisto ep\xe4onnistui");
inline const std::string kNameCannotBeHandled = line("   Tiedoston nime\xe4 ei voi k\xe4sitell\xe4.");
inline const std::string kRolledBack = line("   Aineistosta jo kirjoitetut tiedostot poistettiin.");

// The line of a material file that is invalid at offset (counted from 0; the line counts from 1).
std::string invalid_at(std::size_t offset);

}  // namespace split_support
