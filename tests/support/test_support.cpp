/*
 * Gives the tests plain file helpers that throw when a step fails, a runner that starts the tool
 * as a child process and collects its two output streams, and a capture of this process's own
 * standard output. The settings that say which executable to start, through what runner and with
 * which line break are read on first use and then shared by the run and by the functions that
 * build expected console text. A run passes through program choice, argument and environment
 * lists, fork, a poll loop over both pipes and the wait for the exit status. Expected texts are
 * written in ISO-8859-1 with plain line feeds and converted to the console's bytes before they are
 * compared.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The tool's lines go to a console in UTF-8 where the locale says UTF-8, and the program asks
// once, at its first line. The tests that call the program's code in their own process
// expect the code page 850 bytes, so their locale is C whatever the shell's; a test that
// means UTF-8 runs the tool with LC_ALL=C.UTF-8.
const bool kLocalePinned = ::setenv("LC_ALL", "C", 1) == 0;

}  // namespace

namespace test_support {

TempFolder::TempFolder()
{
    // mkdtemp overwrites the six X characters in place, so the pattern is copied into a writable
    // buffer with its own terminating zero. The name it picks is new, which lets test programs run
    // side by side.
    std::string pattern = (fs::temp_directory_path() / "fvs-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buffer.data();
}

TempFolder::~TempFolder()
{
    // The overload with an error code does not throw for a folder that cannot be removed. An
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    // For an empty file this inserts nothing and sets the failbit of bytes, but str() still gives
    // the empty string, so an empty file is not an error.
    bytes << in.rdbuf();
    return bytes.str();
}

void remove_file(const std::string& path)
{
    // remove gives false when there was nothing to remove, so a missing file throws too: a test
    // that expects the file to be there notices its absence.
    if (!fs::remove(path)) {
        throw std::runtime_error("cannot remove " + path);
    }
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and write then does nothing, so a single
    // check after the write covers the open as well.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing. is_directory below follows links instead.
    return fs::exists(fs::symlink_status(path, ignored));
}

bool is_directory(const std::string& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

void make_folder(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> list_tree(const std::string& root)
{
    std::vector<std::string> entries;
    // The iterator yields entries in no specified order, hence the sort at the end, and by default
    // it does not descend into linked folders.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            relative += "/";
        }
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> history_form(std::vector<std::string> entries)
{
    // The name must start the entry or follow a slash and must end the entry. The $1 in the
    // replacement puts the slash back: a/Log-1234-56.txt becomes a/Log-YYYY-MM.txt, while
    // xLog-1234-56.txt stays as it is.
    static const std::regex history("(^|/)Log-[0-9]{4}-[0-9]{2}\\.txt$");
    for (std::string& entry : entries) {
        entry = std::regex_replace(entry, history, "$1" + kHistoryForm);
    }
    // Renaming can change the order: Log-1234-56.txt sorts before Log-A.txt, but Log-YYYY-MM.txt
    // sorts after it.
    std::sort(entries.begin(), entries.end());
    return entries;
}

namespace {

// How the tool under test is started: read once from the settings file, lines of key=value.
struct ToolSettings {
    bool windows = false;
    std::string tool = FVS_TOOL;
    std::string faults = FVS_TOOL_FAULTS;
    std::vector<std::string> runner;       // the words before the tool's path; none: it is started itself
    std::string lineBreak = "\n";
    std::vector<std::string> environment;  // NAME=VALUE texts the runner needs
};

// An unset or empty variable gives the built-in defaults, but a named file that cannot be opened
// throws, so a run does not quietly test another executable than the one asked for. Keys not known
// here are ignored. A repeated key replaces the earlier value, except runner and environment,
// which collect their values in file order.
ToolSettings read_tool_settings()
{
    ToolSettings settings;
    const char* file = std::getenv("FVS_TEST_TOOL_SETTINGS");
    if (file == nullptr || *file == '\0') {
        return settings;
    }
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error(std::string("cannot read the tool settings ") + file);
    }
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first equals sign, so environment=NAME=VALUE keeps NAME=VALUE whole
        // as the value.
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "platform") {
            settings.windows = value == "windows";
        } else if (key == "tool") {
            settings.tool = value;
        } else if (key == "faults") {
            settings.faults = value;
        } else if (key == "runner") {
            settings.runner.push_back(value);  // one word a line, in order
        } else if (key == "line_break") {
            settings.lineBreak = (value == "CRLF") ? "\r\n" : "\n";
        } else if (key == "environment") {
            settings.environment.push_back(value);
        }
    }
    return settings;
}

const ToolSettings& tool_settings()
{
    // Initialised at the first call and kept until the program ends, so references into it may be
    // handed out. If reading throws, the next call tries again.
    static const ToolSettings settings = read_tool_settings();
    return settings;
}

}  // namespace

bool tool_is_windows() { return tool_settings().windows; }

const std::string& console_line_break() { return tool_settings().lineBreak; }

// The input must use bare line feeds: a carriage return already present is copied through, and
// with CRLF settings it would end up doubled.
std::string console_text(const std::string& lines)
{
    std::string text;
    for (char byte : lines) {
        if (byte == '\n') {
            text += console_line_break();
        } else {
            text += byte;
        }
    }
    return text;
}

// With a runner set, the runner's first word is what gets executed. execve does not search PATH,
// so that first text must be a path, and a relative one is resolved from folder because the child
// changes there first.
ToolRun run_tool(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::string& folder, const std::vector<std::string>& extraEnvironment)
{
    const ToolSettings& settings = tool_settings();
    std::string program = executable;
    if (executable == FVS_TOOL) {
        program = settings.tool;
    } else if (executable == FVS_TOOL_FAULTS) {
        program = settings.faults;
    }
    std::vector<std::string> argumentTexts = settings.runner;
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    // The child gets exactly this list and nothing from the test's own environment, so the LC_ALL
    // pinned above does not reach it. An LC_ALL in extraEnvironment outranks LANG=C, which is how
    // a test selects UTF-8.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C"};
    environment.insert(environment.end(), settings.environment.begin(), settings.environment.end());
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::setsid();  // no controlling terminal: the key wait must return at once
        int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // 126 reports a folder that cannot be entered and 127 a program that cannot be started;
        // both come back as exitCode. _exit skips the exit handlers and stdio flushing that belong
        // to the parent.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> envp;
        for (auto& item : environment) {
            envp.push_back(item.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& item : argumentTexts) {
            argv.push_back(item.data());
        }
        argv.push_back(nullptr);
        ::execve(argumentTexts[0].c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ToolRun run;
    // The write ends must be closed in the parent before this loop. While the parent held one
    // open, read would not report end of file after the child had gone.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        // The 60000 ms limit covers one wait without an event, not the whole run, and starts
        // afresh with each round. A run stopped here is killed and ends with exitCode 128 + 9 =
        // 137.
        if (::poll(fds, 2, 60000) <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        // Both pipes are drained in the same loop, since a child blocked on a full error pipe
        // would not finish its output.
        for (int index = 0; index < 2; ++index) {
            // A closed write end may show as POLLHUP without POLLIN. It still has to reach read,
            // whose result of 0 is what closes the pipe and lowers open.
            if (fds[index].fd < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            ssize_t got = ::read(fds[index].fd, buffer, sizeof(buffer));
            if (got <= 0) {
                ::close(fds[index].fd);
                // poll ignores an entry with a negative descriptor, so the other pipe can be
                // waited for alone.
                fds[index].fd = -1;
                --open;
                continue;
            }
            (index == 0 ? run.output : run.errors).append(buffer, static_cast<std::size_t>(got));
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string cp850(const std::string& latin1)
{
    std::string out = latin1;
    for (char& byte : out) {
        // The cast matters where char is signed: 0xE4 would then be a negative value and match no
        // case. No converted byte is itself a case here, so converting a text twice changes
        // nothing more.
        switch (static_cast<unsigned char>(byte)) {
        case 0xE5: byte = '\x86'; break;
        case 0xE4: byte = '\x84'; break;
        case 0xF6: byte = '\x94'; break;
        case 0xC5: byte = '\x8F'; break;
        case 0xC4: byte = '\x8E'; break;
        case 0xD6: byte = '\x99'; break;
        default: break;
        }
    }
    return out;
}

std::string closing_lines()
{
    return console_line_break() + cp850("Laskujen k\xe4sittely p\xe4\xe4ttyi. Paina ENTER") + console_line_break();
}

}  // namespace test_support

namespace test_support {

ConsoleCapture::ConsoleCapture()
{
    // The process id separates test programs running at once, and the object's address separates
    // captures alive together in one process.
    file_ = (fs::temp_directory_path() / ("fvs-console-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(this))))
                .string();
    int descriptor = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) {
        throw std::runtime_error("cannot capture the console");
    }
    // Text still buffered from before the capture is pushed to the old output first; otherwise it
    // would land in the capture file later.
    std::fflush(stdout);
    // This copy is what the destructor puts back. Nested captures must therefore end in the
    // reverse order of their start.
    savedOutput_ = ::dup(STDOUT_FILENO);
    ::dup2(descriptor, STDOUT_FILENO);
    ::close(descriptor);
}

ConsoleCapture::~ConsoleCapture()
{
    ::dup2(savedOutput_, STDOUT_FILENO);
    ::close(savedOutput_);
    ::unlink(file_.c_str());
}

// Reads the file by name while the redirection stays in place, so it can be called repeatedly and
// gives what has reached the descriptor by then.
std::string ConsoleCapture::text() { return read_file(file_); }

}  // namespace test_support
