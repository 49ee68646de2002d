// Message lines to the console and the log: each line put together in the form its output
// takes, the log held by one run at a time, the month's history beside it, and the
// conversions of the six Nordic letters.
#include "messages/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "messages/characters.h"
#include "messages/message_text.h"

namespace {

// The six letters: code page 850 code, ISO-8859-1 code.
constexpr unsigned char kLetterPairs[6][2] = {
    {0x86, 0xE5}, {0x84, 0xE4}, {0x94, 0xF6}, {0x8F, 0xC5}, {0x8E, 0xC4}, {0x99, 0xD6},
};

// One of the six letters in the other character set; every other byte as it is.
unsigned char convert_letter(unsigned char byte, LineCharset charset)
{
    int from = (charset == LineCharset::CodePage850) ? 1 : 0;
    for (const auto& pair : kLetterPairs) {
        if (byte == pair[from]) {
            return pair[1 - from];
        }
    }
    return byte;
}

// A byte of a catalogue text as a character: one of the six letters in code page 850 is
// that letter, any other byte its ISO-8859-1 character.
char32_t text_character(unsigned char byte) { return convert_letter(byte, LineCharset::Latin1); }

// --- A line put together for one output ---

// Where a line goes: the console (or the tests' sink), the log and its history, or the
// history alone (the lines around a run).
enum class Output { Console, LogAndHistory, HistoryOnly };

constexpr std::size_t kWorkBufferSize = 1024;
constexpr std::size_t kLongestCharacter = 4;  // the UTF-8 bytes of one character

struct Line {
    Output output;
    LineCharset charset;
    std::size_t length;
    char bytes[kWorkBufferSize];
};

Line workLine;  // one line at a time: a stream holds its buffer, and so does a line

ReportSink reportSink = nullptr;  // the tests' receiver of the lines, when set
FileStream historyStream;         // the month's history, open while the log is written

void write_to_stream(FileStream& stream, const Line& line)
{
    if (stream_is_open(stream)) {
        // A failed write to the log or the history is not looked at: the run goes on.
        (void)stream_write(stream, reinterpret_cast<const unsigned char*>(line.bytes),
                           static_cast<std::int64_t>(line.length));
    }
}

void emit(Line& line)
{
    if (line.length == 0) {
        return;
    }
    if (line.output == Output::Console) {
        if (reportSink != nullptr) {
            reportSink(line.bytes, line.length);
        } else if (line.charset == LineCharset::Utf8) {
            console_write_utf8(line.bytes, line.length);
        } else {
            console_write(line.bytes, line.length);
        }
    } else {
        if (line.output == Output::LogAndHistory) {
            write_to_stream(runSettings.logStream, line);
        }
        write_to_stream(historyStream, line);
    }
    line.length = 0;
}

void put_byte(Line& line, char byte)
{
    if (line.length == kWorkBufferSize) {
        emit(line);  // a line longer than the buffer goes out in pieces
    }
    line.bytes[line.length++] = byte;
}

void put_character(Line& line, char32_t character)
{
    if (line.length + kLongestCharacter > kWorkBufferSize) {
        emit(line);
    }
    line.length += encode_character(character, line.charset, line.bytes + line.length);
}

void put_ascii(Line& line, const char* text)
{
    for (const char* cursor = text; *cursor != '\0'; ++cursor) {
        put_byte(line, *cursor);
    }
}

// A catalogue text: its six letters converted as they always were, every other byte as it
// is in code page 850 and ISO-8859-1; in UTF-8, each byte as its character. A control
// character cannot come from the catalogue; should a caller pass one, it is shown as "?".
void put_text(Line& line, const char* text)
{
    for (const char* cursor = text; *cursor != '\0'; ++cursor) {
        auto byte = static_cast<unsigned char>(*cursor);
        if (byte < 0x20) {
            put_byte(line, '?');
        } else if (line.charset == LineCharset::Utf8) {
            put_character(line, text_character(byte));
        } else {
            put_byte(line, static_cast<char>(convert_letter(byte, line.charset)));
        }
    }
}

// A name or path as the system holds it, each character shown in the line's own form.
void put_name(Line& line, const char* name)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t count = std::strlen(name);
    std::size_t position = 0;
    while (position < count) {
        char32_t character = 0;
        position += decode_name_character(bytes + position, count - position, kSystemNameEncoding, character);
        put_character(line, shown_name_character(character));
    }
}

// The console's own line break, or LF for the log, whose text mode writes it as CR LF.
const char* line_break(const Line& line) { return (line.output == Output::Console) ? kConsoleLineBreak : "\n"; }

void write_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace, Output output,
                LineCharset charset)
{
    Line& line = workLine;
    line.output = output;
    line.charset = charset;
    line.length = 0;
    const char* prefix = (indent == Indent::Indented) ? "   " : "";
    const char* detailPrefix = prefix;
    if (text != nullptr) {
        put_ascii(line, prefix);
        put_text(line, text);
        if (detailPlace == DetailPlace::SameLine) {
            detailPrefix = "";
        }
    }
    if (detail != nullptr) {
        if (text != nullptr && detailPlace == DetailPlace::OwnLine) {
            put_ascii(line, line_break(line));
        }
        put_ascii(line, detailPrefix);
        put_name(line, detail);
    }
    put_ascii(line, line_break(line));
    emit(line);
}

void write_console_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    LineCharset charset = (reportSink == nullptr && console_charset() == ConsoleCharset::Utf8) ? LineCharset::Utf8
                                                                                              : LineCharset::CodePage850;
    write_line(text, detail, indent, detailPlace, Output::Console, charset);
}

// --- The log and its history ---

// What this run has done with its log: reset at the end of every run.
struct RunLog {
    bool startTaken = false;
    std::int64_t startSeconds = 0;  // when the run first spoke to its log: its start
    bool closedForRun = false;      // hold_log could not open it: no later line tries again
    bool waitingShown = false;      // the line "Toinen ajo ..." is on the console
    bool historyTried = false;
    bool lineLogged = false;
};
RunLog runLog;

constexpr const char* kLogName = "Log.txt";
constexpr std::size_t kLogNameLength = 7;
// A run that finds the log deleted by the run it waited for opens the name again; a few
// tries are enough for any number of runs that come and go.
constexpr int kLogOpenTries = 8;

// The log's folder is FinvoiceFolder, held in the run's own place for it. A line that comes
// before the folders are prepared (a refused setting, a folder that cannot be made) holds it
// there from the log path; the preparation holds it again in the same place, letting go of
// this hold first, so that the folder is never held twice and every entry beside the log is
// named through the one held folder.
HeldFolder& log_folder() { return runSettings.heldFolder[FinvoiceFolder]; }

// Holds the log's folder unless it is held already. A folder that is not there (yet) gives
// its error: no log for now, and the next line tries again.
SysError hold_log_folder()
{
    if (folder_is_held(log_folder())) {
        return kNoError;
    }
    // The log path is the folder's text, its separator included, followed by the log's name.
    std::size_t logLength = std::strlen(runSettings.logPath.data());
    if (logLength < kLogNameLength) {
        return SysError{ENOENT};
    }
    std::size_t folderLength = logLength - kLogNameLength;
    char folderText[kLogPathRoom];
    static_assert(sizeof(folderText) >= sizeof(runSettings.logPath), "room for the folder of any log path");
    std::memcpy(folderText, runSettings.logPath.data(), folderLength);
    folderText[folderLength] = '\0';
    HoldResult held = hold_folder(log_folder(), folderLength == 0 ? "." : folderText, false);
    if (held.outcome == HoldOutcome::NotAFolder) {
        return SysError{ENOTDIR};
    }
    return held.outcome == HoldOutcome::Failed ? held.error : kNoError;
}

SysError open_beside_log(FileStream& stream, const char* name, WriteOpen how)
{
    SysError error = hold_log_folder();
    return error.failed() ? error : open_text_write_at(stream, log_folder(), name, how);
}

bool identity_beside_log(const char* name, FileIdentity& identity)
{
    return !hold_log_folder().failed() && !identity_at(log_folder(), name, identity).failed();
}

bool exists_beside_log(const char* name)
{
    return !hold_log_folder().failed() && query_entry_at(log_folder(), name).kind != EntryKind::None;
}

bool delete_beside_log(const char* name)
{
    return !hold_log_folder().failed() && !delete_at(log_folder(), name).failed();
}

void note_run_start()
{
    if (!runLog.startTaken) {
        runLog.startTaken = true;
        runLog.startSeconds = clock_seconds();
    }
}

void close_log_stream()
{
    (void)stream_close(runSettings.logStream);  // nothing of this run was written to it
}

// The waiting line, on the console once in a run: a log or a source folder another run has.
void show_waiting_line()
{
    if (!runLog.waitingShown) {
        runLog.waitingShown = true;
        write_console_line(messageText[SourceFolderBusy], nullptr, Indent::FlushLeft, DetailPlace::SameLine);
    }
}

enum class LogLock { Held, NoLocks, Failed };

LogLock lock_log()
{
    LockResult lock = lock_stream(runSettings.logStream, false);
    if (lock.outcome == LockOutcome::Busy) {
        show_waiting_line();
        lock = lock_stream(runSettings.logStream, true);
        return (lock.outcome == LockOutcome::Locked) ? LogLock::Held : LogLock::Failed;
    }
    // A file system without locks: the log is written as it was before runs took turns.
    return (lock.outcome == LockOutcome::Locked) ? LogLock::Held : LogLock::NoLocks;
}

// Whether the log's name still names the file the stream holds: the run this one waited
// for may have deleted its log, and a lock on a file without a name keeps nobody out.
bool log_still_named()
{
    FileIdentity held{};
    if (stream_identity(runSettings.logStream, held).failed()) {
        return true;  // cannot be told: the file is taken as it is
    }
    FileIdentity named{};
    return identity_beside_log(kLogName, named) && same_identity(held, named);
}

// Opens the log without emptying it, waits until no other run has it, and only then
// empties it: a run that waits never cuts the lines of the run it waits for.
bool open_log()
{
    for (int attempt = 0; attempt < kLogOpenTries; ++attempt) {
        if (open_beside_log(runSettings.logStream, kLogName, WriteOpen::Keep).failed()) {
            return false;
        }
        LogLock lock = lock_log();
        if (lock == LogLock::Failed) {
            close_log_stream();
            return false;
        }
        if (lock == LogLock::Held && !log_still_named()) {
            close_log_stream();
            continue;
        }
        if (stream_truncate(runSettings.logStream).failed()) {
            close_log_stream();
            return false;
        }
        return true;
    }
    return false;
}

// The history's lines of its own, around the run's lines.
void write_history_line(const char* text, const char* detail)
{
    write_line(text, detail, Indent::FlushLeft, DetailPlace::SameLine, Output::HistoryOnly, LineCharset::Latin1);
}

// The month's history, opened with the run's first logged line. One that cannot be opened
// gets nothing of this run; the run's code does not depend on it.
void open_history()
{
    runLog.historyTried = true;
    if (stream_is_open(historyStream)) {
        (void)stream_close(historyStream);  // a leftover of a test's run that did not end
    }
    LocalTime start{};
    if (!local_time(runLog.startSeconds, start)) {
        return;
    }
    char name[32];
    int nameLength = std::snprintf(name, sizeof(name), "Log-%04d-%02d.txt", start.year, start.month);
    if (nameLength < 0 || static_cast<std::size_t>(nameLength) >= sizeof(name)) {
        return;
    }
    if (open_beside_log(historyStream, name, WriteOpen::Append).failed()) {
        return;
    }
    // The date and time as Finnish writes them: 24.12.2026 klo 10.05.00.
    char when[64];
    int whenLength = std::snprintf(when, sizeof(when), "%02d.%02d.%04d klo %02d.%02d.%02d", start.day, start.month,
                                   start.year, start.hour, start.minute, start.second);
    if (whenLength > 0 && static_cast<std::size_t>(whenLength) < sizeof(when)) {
        write_history_line(messageText[RunStarted], when);
    }
}

// Deletes the log this run holds. Linux removes a file that is open, so the name goes while
// the lock still keeps other runs out; Windows removes none that is open, and removes it
// once it is closed only when no other run has it open.
void delete_held_log()
{
    if (delete_beside_log(kLogName)) {
        close_log_stream();
        return;
    }
    close_log_stream();
    (void)delete_beside_log(kLogName);  // one that cannot be deleted harms nothing
}

// A run that never opened its log removes the one an earlier run left, unless another run
// is writing it at this moment.
void delete_stale_log()
{
    if (!exists_beside_log(kLogName)) {
        return;
    }
    if (open_beside_log(runSettings.logStream, kLogName, WriteOpen::Keep).failed()) {
        (void)delete_beside_log(kLogName);  // not to be opened: deleted by its name, if it can be
        return;
    }
    LockResult lock = lock_stream(runSettings.logStream, false);
    if (lock.outcome == LockOutcome::Busy || (lock.outcome == LockOutcome::Locked && !log_still_named())) {
        close_log_stream();  // another run's log, or one another run has just made
        return;
    }
    delete_held_log();
}

}  // namespace

void latin1_to_cp850(const char* source, char* destination)
{
    std::size_t index = 0;
    do {
        destination[index] = static_cast<char>(convert_letter(static_cast<unsigned char>(source[index]),
                                                              LineCharset::CodePage850));
    } while (source[index++] != '\0');
}

void cp850_to_latin1(const char* source, char* destination)
{
    std::size_t index = 0;
    do {
        destination[index] = static_cast<char>(convert_letter(static_cast<unsigned char>(source[index]),
                                                              LineCharset::Latin1));
    } while (source[index++] != '\0');
}

void report_message(const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    if (text == nullptr && detail == nullptr) {
        return;
    }
    if (reportSink != nullptr) {
        write_console_line(text, detail, indent, detailPlace);  // neither console nor log
        return;
    }
    note_run_start();
    if (!stream_is_open(runSettings.logStream) && runSettings.logPath[0] != '\0' && !runLog.closedForRun) {
        // A log that cannot be opened yet (its folder may not exist) is tried again next time.
        (void)open_log();
    }
    // The waiting line is on the console once, whichever wait showed it first.
    bool waitingLine = text != nullptr && std::strcmp(text, messageText[SourceFolderBusy]) == 0;
    if (!(waitingLine && runLog.waitingShown)) {
        write_console_line(text, detail, indent, detailPlace);
    }
    runLog.waitingShown = runLog.waitingShown || waitingLine;
    if (stream_is_open(runSettings.logStream)) {
        if (!runLog.historyTried) {
            open_history();
        }
        write_line(text, detail, indent, detailPlace, Output::LogAndHistory, LineCharset::Latin1);
        runLog.lineLogged = true;
        // Each line reaches the files at once: after a crash they hold every line so far.
        (void)stream_flush(runSettings.logStream);  // a failed write to the log is not looked at
        if (stream_is_open(historyStream)) {
            (void)stream_flush(historyStream);  // nor one to the history
        }
    }
}

void set_report_sink(ReportSink sink) { reportSink = sink; }

void report_indented(const char* text) { report_message(text, nullptr, Indent::Indented, DetailPlace::SameLine); }

void report_name_line(const char* path, Indent indent) { report_message(nullptr, path, indent, DetailPlace::SameLine); }

void report_error(SysError error, Indent indent)
{
    report_message(error_text(error), nullptr, indent, DetailPlace::SameLine);
}

void hold_log()
{
    if (reportSink != nullptr || runSettings.logPath[0] == '\0' || stream_is_open(runSettings.logStream) ||
        runLog.closedForRun) {
        return;
    }
    note_run_start();
    runLog.closedForRun = !open_log();
}

void finish_log(ResultCode runCode) { finish_log_status(static_cast<long>(runCode)); }

void finish_log_status(long exitStatus)
{
    if (stream_is_open(runSettings.logStream)) {
        if (runLog.lineLogged) {
            if (stream_is_open(historyStream)) {
                char code[16];
                std::snprintf(code, sizeof(code), "%ld", exitStatus);
                write_history_line(messageText[RunEnded], code);
            }
            // The run's result depends on neither: the history is closed first, while the
            // log's lock still keeps the next run from appending to it.
            (void)stream_close(historyStream);
            (void)stream_close(runSettings.logStream);
        } else {
            delete_held_log();  // emptied, and nothing of this run came: no log stays
        }
    } else if (runSettings.logPath[0] != '\0') {
        delete_stale_log();  // no log of this run: none stays, if any was there
    }
    if (stream_is_open(historyStream)) {
        (void)stream_close(historyStream);  // only a line of the run's own could have opened it
    }
    runLog = RunLog{};
}
