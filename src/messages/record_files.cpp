// The record of a run's lines: the log Log.txt, held by one run at a time, the month's
// history beside it, and the lines about the parameter file kept for a log not open yet.
//
// Sections: the files and the kept lines; the log's folder, the log and its history; the
// record as the lines reach it; the run's log held and ended.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/record_files.h"
#include "messages/report.h"

namespace {

// --- The files and the kept lines ---

FileStream historyStream;  // the month's history, open while the log is written

// A file of the record, the log or its history, as the run writes it: once a write to it has
// failed, nothing more is written to it, and the failure is told once the line is done.
struct RecordFile {
    FileStream* stream;
    SysError failure;  // the first write that failed
};
RecordFile logFile{&runSettings.logStream, kNoError};
RecordFile historyFile{&historyStream, kNoError};

void write_to_record(RecordFile& file, const char* bytes, std::size_t count)
{
    if (stream_is_open(*file.stream) && !file.failure.failed()) {
        file.failure = stream_write(*file.stream, reinterpret_cast<const unsigned char*>(bytes),
                                    static_cast<std::int64_t>(count));
    }
}

// The lines about the parameter file that came before the log could be opened (its path not
// known yet, or its folder not made yet): the log gets them first once it opens. A line that
// no longer fits is not kept, nor any after it.
constexpr std::size_t kKeptRoom = 16 * 1024;
struct KeptLines {
    char bytes[kKeptRoom];
    std::size_t length;
    std::size_t lineStart;  // where the line being kept began
    bool full;
};
KeptLines keptLines;

void keep_bytes(const char* bytes, std::size_t count)
{
    if (keptLines.full || count > kKeptRoom - keptLines.length) {
        keptLines.full = true;
        keptLines.length = keptLines.lineStart;  // no part of a line is kept
        return;
    }
    std::memcpy(keptLines.bytes + keptLines.length, bytes, count);
    keptLines.length += count;
}

// --- The log's folder, the log and its history ---

// What this run has done with its log: reset at the end of every run.
struct RunLog {
    bool startTaken = false;
    std::int64_t startSeconds = 0;  // when the run first spoke to its log: its start
    bool closedForRun = false;      // the log is not written in this run: no later line tries again
    bool logRefused = false;        // told: Log.txt cannot be written, and it is left as it is
    bool historyRefused = false;    // told: the history cannot be written
    bool waitingShown = false;      // the line "Toinen ajo ..." is on the console
    bool historyTried = false;
    bool lineLogged = false;
    char historyName[32] = {};      // Log-YYYY-MM.txt of the run's month, once it is known
};
RunLog runLog;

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
    if (logLength < static_cast<std::size_t>(kLogNameLength)) {
        return SysError{ENOENT};
    }
    std::size_t folderLength = logLength - static_cast<std::size_t>(kLogNameLength);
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
    (void)stream_close(runSettings.logStream);  // nothing of this run is to be written to it
}

// A file of the record is written only when it is a plain file of one name that belongs to
// the run's own account or to root: a delivered invoice linked in as Log.txt, or a file of
// another account, is never emptied or filled with lines.
SysError check_record_file(const FileStream& stream)
{
    Ownership what;
    SysError error = stream_ownership(stream, what);
    if (error.failed()) {
        return error;
    }
    if (what.type != EntryType::File || !what.ownAccount) {
        return SysError{EPERM};
    }
    return (what.links == 1) ? kNoError : SysError{EMLINK};
}

// A file of the record that cannot be written, told on the console: its path (the log's
// folder as the settings wrote it, then its name), and the error indented.
void tell_unwritable(const char* name, SysError error)
{
    std::size_t logLength = std::strlen(runSettings.logPath.data());
    auto logNameLength = static_cast<std::size_t>(kLogNameLength);
    std::size_t folderLength = (logLength >= logNameLength) ? logLength - logNameLength : 0;
    char path[kLogPathRoom + sizeof(RunLog::historyName)];
    std::size_t nameLength = std::strlen(name);
    if (nameLength >= sizeof(RunLog::historyName)) {
        nameLength = sizeof(RunLog::historyName) - 1;  // the names of the record are short
    }
    std::memcpy(path, runSettings.logPath.data(), folderLength);
    std::memcpy(path + folderLength, name, nameLength);
    path[folderLength + nameLength] = '\0';
    write_console_line(messageText[LogCannotBeWritten], path, Indent::FlushLeft, DetailPlace::SameLine);
    write_console_line(error_text(error), nullptr, Indent::Indented, DetailPlace::SameLine);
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

LogLock lock_log(SysError& error)
{
    LockResult lock = lock_stream(runSettings.logStream, false);
    if (lock.outcome == LockOutcome::Busy) {
        show_waiting_line();
        lock = lock_stream(runSettings.logStream, true);
        error = lock.error;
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

enum class LogOpen { Opened, NotYet, Refused };

// Log.txt cannot be written in this run: told once, and left as it is.
LogOpen refuse_log(SysError error)
{
    runLog.closedForRun = true;
    runLog.logRefused = true;
    tell_unwritable(kLogName, error);
    return LogOpen::Refused;
}

// Opens the log without emptying it, checks that it is the run's to write, waits until no
// other run has it, and only then empties it: a run that waits never cuts the lines of the
// run it waits for. NotYet while its folder cannot be held (not made yet).
LogOpen open_log()
{
    if (hold_log_folder().failed()) {
        return LogOpen::NotYet;
    }
    for (int attempt = 0; attempt < kLogOpenTries; ++attempt) {
        SysError error = open_text_write_at(runSettings.logStream, log_folder(), kLogName, WriteOpen::Keep);
        if (error.failed()) {
            return refuse_log(error);
        }
        error = check_record_file(runSettings.logStream);
        if (error.failed()) {
            close_log_stream();
            return refuse_log(error);
        }
        LogLock lock = lock_log(error);
        if (lock == LogLock::Failed) {
            close_log_stream();
            return refuse_log(error);
        }
        if (lock == LogLock::Held && !log_still_named()) {
            close_log_stream();
            continue;
        }
        error = stream_truncate(runSettings.logStream);
        if (error.failed()) {
            close_log_stream();
            return refuse_log(error);
        }
        return LogOpen::Opened;
    }
    return refuse_log(SysError{EAGAIN});  // each time another run deleted it under this one
}

// The month's history, opened with the run's first logged line. One that cannot be opened
// is told and gets nothing of this run; the run's code does not depend on it.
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
    int nameLength = std::snprintf(runLog.historyName, sizeof(runLog.historyName), "Log-%04d-%02d.txt", start.year,
                                   start.month);
    if (nameLength < 0 || static_cast<std::size_t>(nameLength) >= sizeof(runLog.historyName)) {
        return;
    }
    SysError error = open_beside_log(historyStream, runLog.historyName, WriteOpen::Append);
    if (!error.failed()) {
        error = check_record_file(historyStream);
        if (error.failed()) {
            (void)stream_close(historyStream);  // nothing was written to it
        }
    }
    if (error.failed()) {
        runLog.historyRefused = true;
        tell_unwritable(runLog.historyName, error);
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

// After the lines of a call: each reaches the files at once (after a crash they hold every
// line so far), and a file whose write failed is told once; nothing more is written to it,
// but it stays open to the end of the run, so that the log's lock keeps other runs out.
void flush_record()
{
    for (RecordFile* file : {&logFile, &historyFile}) {
        if (stream_is_open(*file->stream) && !file->failure.failed()) {
            file->failure = stream_flush(*file->stream);
        }
    }
    if (logFile.failure.failed() && !runLog.logRefused) {
        runLog.logRefused = true;
        tell_unwritable(kLogName, logFile.failure);
    }
    if (historyFile.failure.failed() && !runLog.historyRefused) {
        runLog.historyRefused = true;
        tell_unwritable(runLog.historyName, historyFile.failure);
    }
}

// The log of the run: opened once its path is set and its folder can be held, unless it
// has been given up for the run; once open, it gets the lines kept for it first.
void take_log()
{
    if (!stream_is_open(runSettings.logStream) && runSettings.logPath[0] != '\0' && !runLog.closedForRun) {
        (void)open_log();  // not yet: the next line tries again; refused: told, and no line tries again
    }
    if (stream_is_open(runSettings.logStream) && keptLines.length > 0) {
        if (!runLog.historyTried) {
            open_history();
        }
        write_to_record(logFile, keptLines.bytes, keptLines.length);
        write_to_record(historyFile, keptLines.bytes, keptLines.length);
        keptLines.length = 0;
        runLog.lineLogged = true;
        flush_record();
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
// is writing it at this moment. One the run may not write (it cannot be opened, it is
// another account's or has a second name) is left as it is.
void delete_stale_log()
{
    if (!exists_beside_log(kLogName)) {
        return;
    }
    if (open_beside_log(runSettings.logStream, kLogName, WriteOpen::Keep).failed()) {
        return;
    }
    if (check_record_file(runSettings.logStream).failed()) {
        close_log_stream();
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

// --- The record as the lines reach it ---

void record_bytes(Output output, const char* bytes, std::size_t count)
{
    switch (output) {
    case Output::LogAndHistory:
        write_to_record(logFile, bytes, count);
        write_to_record(historyFile, bytes, count);
        break;
    case Output::HistoryOnly: write_to_record(historyFile, bytes, count); break;
    case Output::Kept: keep_bytes(bytes, count); break;
    case Output::Console: break;  // the lines' own
    }
}

bool log_takes_line()
{
    note_run_start();
    take_log();
    bool logged = stream_is_open(runSettings.logStream);
    if (logged && !runLog.historyTried) {
        open_history();
    }
    return logged;
}

void line_logged()
{
    runLog.lineLogged = true;
    flush_record();
}

bool keep_line_for_log()
{
    if (stream_is_open(runSettings.logStream) || runLog.closedForRun) {
        return false;
    }
    keptLines.lineStart = keptLines.length;
    return true;
}

bool waiting_line_shown() { return runLog.waitingShown; }

void note_waiting_line() { runLog.waitingShown = true; }

// --- The run's log held and ended ---

void hold_log()
{
    if (lines_to_sink() || runSettings.logPath[0] == '\0' || stream_is_open(runSettings.logStream) ||
        runLog.closedForRun) {
        return;
    }
    note_run_start();
    // The folders are prepared: a log folder that cannot be held now never will be in this run.
    SysError folder = hold_log_folder();
    if (folder.failed()) {
        (void)refuse_log(folder);  // told; the run goes on without its log
        return;
    }
    take_log();
}

void finish_log(ResultCode runCode) { finish_log_status(static_cast<long>(runCode)); }

void finish_log_status(long exitStatus)
{
    if (stream_is_open(runSettings.logStream)) {
        if (runLog.lineLogged || runLog.logRefused) {
            if (stream_is_open(historyStream) && !historyFile.failure.failed()) {
                char code[16];
                std::snprintf(code, sizeof(code), "%ld", exitStatus);
                write_history_line(messageText[RunEnded], code);
            }
            // The run's result depends on neither: the history is closed first, while the
            // log's lock still keeps the next run from appending to it. A log whose write
            // failed is left as it is.
            (void)stream_close(historyStream);
            (void)stream_close(runSettings.logStream);
        } else {
            delete_held_log();  // emptied, and nothing of this run came: no log stays
        }
    } else if (runSettings.logPath[0] != '\0' && !runLog.logRefused) {
        delete_stale_log();  // no log of this run: none stays, if any was there
    }
    if (stream_is_open(historyStream)) {
        (void)stream_close(historyStream);  // only a line of the run's own could have opened it
    }
    runLog = RunLog{};
    logFile.failure = kNoError;
    historyFile.failure = kNoError;
    keptLines.length = 0;
    keptLines.lineStart = 0;
    keptLines.full = false;
}
