// Helpers shared by the tests: fresh temporary folders, whole-file bytes, a listing of a
// folder tree, and a run of the built tool as offices run it (no controlling terminal,
// standard input from /dev/null, standard output captured byte for byte).
#pragma once

#include <string>
#include <vector>

namespace test_support {

// A fresh empty folder under the system's temporary folder, removed with its contents
// when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
void remove_file(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);
void make_folder(const std::string& path);  // with missing parents

// Every entry below root, relative, sorted; folders end with "/".
std::vector<std::string> list_tree(const std::string& root);

// The name every month's history of the log has in a listing of history_form:
// Log-YYYY-MM.txt, its digits whatever month the run started in.
inline const std::string kHistoryForm = "Log-YYYY-MM.txt";
// entries with each month's history named by its form, sorted again.
std::vector<std::string> history_form(std::vector<std::string> entries);

struct ToolRun {
    int exitCode = -1;  // the exit status, or 128 + signal
    std::string output; // standard output, byte for byte
    std::string errors; // standard error
};

// Runs the executable in folder with the arguments; extraEnvironment holds NAME=VALUE texts.
// FVS_TOOL and FVS_TOOL_FAULTS stand for the tool under test: the Linux executables, or the
// ones the settings file named in FVS_TEST_TOOL_SETTINGS gives (the Windows .exe files, with
// the runner that starts them and the environment it needs).
ToolRun run_tool(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::string& folder, const std::vector<std::string>& extraEnvironment = {});

// Whether the tool under test is the Windows executable.
bool tool_is_windows();

// The tool's console line break: "\n" on Linux, "\r\n" on Windows.
const std::string& console_line_break();

// Console text written with "\n" line ends, with the tool's console line break instead.
std::string console_text(const std::string& lines);

// The closing line as the console shows it in code page 850, with the empty line before it.
std::string closing_lines();

// ISO-8859-1 text as the console shows it: the six Nordic letters in code page 850.
std::string cp850(const std::string& latin1);

}  // namespace test_support

namespace test_support {

// Captures what the program writes to the console (standard output) while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    // Everything written since the capture began; the capture goes on.
    std::string text();

private:
    int savedOutput_;
    std::string file_;
};

}  // namespace test_support
