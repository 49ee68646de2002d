// The end of a run on a real terminal: the closing line shown as UTF-8, the wait for one
// key without echo, and the terminal's own mode back afterwards, also after Ctrl-C.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "test_support.h"

namespace {

struct TerminalRun {
    pid_t child = -1;
    int master = -1;
};

// Starts the tool in folder with a new pseudo-terminal as its controlling terminal.
TerminalRun start_on_terminal(const std::string& folder)
{
    TerminalRun run;
    run.child = ::forkpty(&run.master, nullptr, nullptr, nullptr);
    if (run.child == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execl(FVS_TOOL, FVS_TOOL, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return run;
}

// Reads what the terminal shows until text has appeared or ten seconds have passed.
std::string read_until(int master, const std::string& text)
{
    std::string shown;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[512];
            ssize_t got = ::read(master, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            shown.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return shown;
}

// The exit status, or 128 + signal; -1 when the process has not ended within ten seconds.
int wait_for_end(pid_t child)
{
    for (int tries = 0; tries < 1000; ++tries) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

bool echo_and_lines_on(int master)
{
    termios mode{};
    return ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ICANON) != 0;
}

// Waits until the tool has put the terminal into its key-wait mode (no echo, no lines).
bool wait_for_key_mode(int master)
{
    for (int tries = 0; tries < 1000; ++tries) {
        termios mode{};
        if (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

const std::string kClosingUtf8 = "Laskujen k\xc3\xa4sittely p\xc3\xa4\xc3\xa4ttyi. Paina ENTER";

TEST(KeyWait, WaitsForOneKeyAndGivesTheTerminalBack)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "a POSIX terminal's key mode: the Windows build reads its key from a console window";
    }
    test_support::TempFolder folder;
    TerminalRun run = start_on_terminal(folder.path());
    ASSERT_GT(run.child, 0);
    std::string shown = read_until(run.master, kClosingUtf8);
    EXPECT_NE(shown.find(kClosingUtf8), std::string::npos) << "a terminal shows the letters as UTF-8";
    ASSERT_TRUE(wait_for_key_mode(run.master));
    int status = 0;
    EXPECT_EQ(::waitpid(run.child, &status, WNOHANG), 0) << "the run waits for a key";
    ASSERT_EQ(::write(run.master, "x", 1), 1);
    EXPECT_EQ(wait_for_end(run.child), 0);
    EXPECT_TRUE(echo_and_lines_on(run.master));
    std::string after = read_until(run.master, "x");
    EXPECT_EQ(after.find('x'), std::string::npos) << "the key is not echoed";
    ::close(run.master);
}

TEST(KeyWait, CtrlCDuringTheWaitRestoresTheTerminal)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "Ctrl-C as SIGINT on a POSIX terminal: on Windows it ends the program with "
                        "STATUS_CONTROL_C_EXIT, in a console window that Wine gives no test";
    }
    test_support::TempFolder folder;
    TerminalRun run = start_on_terminal(folder.path());
    ASSERT_GT(run.child, 0);
    read_until(run.master, kClosingUtf8);
    ASSERT_TRUE(wait_for_key_mode(run.master));
    ASSERT_EQ(::write(run.master, "\x03", 1), 1);
    EXPECT_EQ(wait_for_end(run.child), 128 + SIGINT);
    EXPECT_TRUE(echo_and_lines_on(run.master));
    ::close(run.master);
}

}  // namespace
