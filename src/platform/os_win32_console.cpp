// The console and the stop on Windows: the console events that ask the run to stop (Ctrl-C,
// Ctrl-Break, the console's close, shutdown) or end the wait for a key at once, the program's
// lines written to a console window as the characters they stand for or to a file or a pipe as
// code page 850 bytes, and the wait for a key at the end of a run, only where somebody can see
// the closing line and press one.
#include <csignal>

#include "platform/os_win32.h"

using namespace win32;

// --- Stopping ---
//
// A console event runs its handler on a thread of its own that the system makes for it
// ("When the signal is received, the system creates a new thread in the process to execute
// the function"); what it decides is os_win32_rules.cpp's answer_console_event. The run is told
// of a stop through the handler the platform front gave, and the key wait through an event
// object, which the wait waits on beside the console's input.

namespace {

static_assert(CtrlCEvent == CTRL_C_EVENT && CtrlBreakEvent == CTRL_BREAK_EVENT && CloseEvent == CTRL_CLOSE_EVENT &&
                  LogoffEvent == CTRL_LOGOFF_EVENT && ShutdownEvent == CTRL_SHUTDOWN_EVENT,
              "the rules' console events are wincon.h's");

void (*volatile stopHandler)(int) = nullptr;
volatile LONG keyWaiting = 0;
// Set by a stop or by an event at the key wait: a wait that begins after it ends at once.
HANDLE stopSeen = nullptr;
bool handlerAsked = false;

BOOL WINAPI on_console_event(DWORD event)
{
    EventAnswer answer = answer_console_event(event, stopHandler != nullptr, keyWaiting != 0);
    if (answer.stop) {
        stopHandler(SIGINT);  // a second stop ends the process there and then
    }
    if ((answer.stop || answer.endKeyWait) && stopSeen != nullptr) {
        (void)::SetEvent(stopSeen);  // an event that cannot be set leaves the wait to its key
    }
    if (answer.holdUntilEnd) {
        // The system ends the process once this returns: the run is given the time the
        // system allows to reach its end, which then ends the process itself.
        ::Sleep(INFINITE);
    }
    return answer.own ? TRUE : FALSE;
}

void install_handler()
{
    if (handlerAsked) {
        return;
    }
    handlerAsked = true;
    stopSeen = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // none: the key wait then waits for its key alone
    (void)::SetConsoleCtrlHandler(on_console_event, TRUE);     // without a console there is nothing to catch
}

}  // namespace

void os_stop_signals_catch(void (*handler)(int signal))
{
    stopHandler = handler;
    install_handler();
}

void os_end_by_signal(int)
{
    // The status Windows gives a program that Ctrl-C ended.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

long os_status_of_signal(int) { return static_cast<long>(static_cast<DWORD>(STATUS_CONTROL_C_EXIT)); }

// --- Console ---

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Whether the process's window station can be seen: a task that runs whether its user is
// logged on or not gets one that cannot (WSF_VISIBLE clear). A station that cannot be asked
// counts as one that cannot be seen.
bool window_station_visible()
{
    HWINSTA station = ::GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return station != nullptr && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed) != 0 &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Whether standard output is a console window, asked once.
bool output_is_window()
{
    static const bool window = is_console(::GetStdHandle(STD_OUTPUT_HANDLE));
    return window;
}

// Code page 850 bytes to a console window, as the characters they stand for: through the
// window's own call for UTF-16 text, so that its code page does not matter.
void write_to_window(HANDLE output, const char* bytes, std::size_t count)
{
    std::uint16_t units[512];
    while (count > 0) {
        std::size_t length = console_bytes_to_utf16(bytes, count, units, 512);
        std::size_t written = 0;
        while (written < length) {
            DWORD done = 0;
            if (::WriteConsoleW(output, reinterpret_cast<const wchar_t*>(units + written),
                                static_cast<DWORD>(length - written), &done, nullptr) == 0 ||
                done == 0) {
                return;  // failures of console output are not looked at: the run goes on
            }
            written += done;
        }
        bytes += length;
        count -= length;
    }
}

}  // namespace

ConsoleForm os_console_form() { return output_is_window() ? ConsoleForm::Window : ConsoleForm::Bytes; }

void os_console_write(const char* bytes, std::size_t count)
{
    // Straight to the handle, not through the C runtime's descriptor 1, whose text mode
    // would add a CR to every line end that already has one.
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;  // no standard output: console lines are not looked at
    }
    if (output_is_window()) {
        write_to_window(output, bytes, count);
        return;
    }
    while (count > 0) {
        DWORD want = static_cast<DWORD>(count < (1U << 30) ? count : (1U << 30));
        DWORD written = 0;
        if (::WriteFile(output, bytes, want, &written, nullptr) == 0 || written == 0) {
            return;  // failures of console output are not looked at: the run goes on
        }
        bytes += written;
        count -= written;
    }
}

void os_wait_key()
{
    KeyWaitFacts facts{};
    facts.inputIsConsole = is_console(::GetStdHandle(STD_INPUT_HANDLE));
    facts.stationVisible = facts.inputIsConsole && window_station_visible();
    facts.consoleWindow = ::GetConsoleWindow() != nullptr;
    if (!key_wait_possible(facts)) {
        return;  // nobody can see the closing line, or press a key: the wait ends at once
    }
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return;  // no console to read: the wait ends at once
    }
    // Key events are read one by one, so nothing is echoed; Ctrl-C stays a console event, as
    // the console's processed input makes it, and ends the wait at once (on_console_event):
    // the program then ends with the run's code, as after a key.
    install_handler();
    (void)::InterlockedExchange(&keyWaiting, 1);
    HANDLE waited[2] = {input, stopSeen};
    DWORD count = (stopSeen != nullptr) ? 2 : 1;
    for (;;) {
        DWORD signalled = ::WaitForMultipleObjects(count, waited, FALSE, INFINITE);
        if (signalled != WAIT_OBJECT_0) {
            break;  // a stop, or a wait that failed: nothing more is waited for
        }
        INPUT_RECORD record{};
        DWORD got = 0;
        if (::ReadConsoleInputW(input, &record, 1, &got) == 0 || got == 0) {
            break;  // the console went away: nothing more can come
        }
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            record.Event.KeyEvent.uChar.UnicodeChar != 0) {
            break;
        }
    }
    (void)::InterlockedExchange(&keyWaiting, 0);
    close_quietly(input);  // only read
}
