// The one way a line reaches the console and the log. A line is put together from a
// catalogue text and a name or path: the text's six Nordic letters are converted between
// the console's code page 850 and the log's ISO-8859-1 as they always were; a name is
// decoded as the system holds it (UTF-8 on Linux, ISO-8859-1 on Windows) and written in the
// line's own encoding, "?" for a character that encoding lacks and for every control
// character. Where the console takes UTF-8 (a terminal; on Linux a file or a pipe when the
// locale says UTF-8) the line goes there in UTF-8.
//
// The log, Log.txt in FinvoiceFolder when the parameter file gives it, holds one run: a
// run empties and writes it only while no other run has it (an exclusive lock on the file
// itself, held to the end of the run). Every run that writes it also appends the same lines
// to the month's history Log-YYYY-MM.txt beside it, between a line that tells when the run
// started and one that tells its exit code; the history is never emptied. Either is written
// only when it is a plain file of one name of the run's own account or root's; one that
// cannot be opened or written is told once on the console ("Lokitiedostoon ei voi
// kirjoittaa: " and its path, then the system's error) and not written, and a Log.txt the
// run did not open is left as it is.
#pragma once

#include <cstddef>

#include "core/result_code.h"
#include "platform/platform.h"

// Where a line starts: flush left, or after three blanks.
enum class Indent : int { FlushLeft = 0, Indented = 1 };
// Where the detail goes: after the text on its line, or on a line of its own.
enum class DetailPlace : int { SameLine = 0, OwnLine = 1 };

// Writes one line: text and then detail, either of which may be absent (nullptr). text is
// a catalogue text (ISO-8859-1; the system's error text passes as well); detail is a name or
// a path as the system holds it, or an ASCII key or number, and is shown as a name. An
// indented line starts with three blanks; a detail on its own line gets the same indent.
// Once a log path is set, the line also goes to the log and its history; the first such
// call opens the log (waiting, with the line "Toinen ajo ..." on the console once, while
// another run has it, then emptying it).
void report_message(const char* text, const char* detail, Indent indent, DetailPlace detailPlace);

// A line about the parameter file (a key that is none, say), flush left with its detail on
// the same line: written as report_message writes it, and when the log is not open yet
// (its path not known, its folder not made), kept for it: the log and its history get the
// kept lines first once the log opens.
void report_setting_warning(const char* text, const char* detail);

// One line of a catalogue text alone, indented: the lines of a file that could not be read
// or written.
void report_indented(const char* text);

// A path or name alone on its line, shown as a name.
void report_name_line(const char* path, Indent indent);

// The system's text for an error (error_text), as a line of its own.
void report_error(SysError error, Indent indent);

// For the tests and the fuzz targets: from now on every line goes, as the console would
// get it in code page 850, to sink instead of the console and the log (nullptr: to them
// again). A line may arrive in more than one piece.
using ReportSink = void (*)(const char* bytes, std::size_t count);
void set_report_sink(ReportSink sink);

// Opens the log now, when a log path is set and no line has opened it yet, waiting while
// another run has it, and writes the lines kept for it; a log that cannot be opened here is
// told and stays closed for the rest of the run.
// The run calls it once its folders are prepared and before it locks the source folder:
// every run then takes the log before the source folder, so two runs never wait for each
// other.
void hold_log();

// The end of a run's log: the history gets the line with the exit code and both are
// closed; a log this run emptied but wrote nothing to, or, when it never opened the log, a
// log an earlier run left, is deleted (a log another run is writing at that moment stays).
void finish_log(ResultCode runCode);
// The same for a run that ends with another exit status: one stopped by a signal.
void finish_log_status(long exitStatus);

// Copy source into destination, NUL included, with å ä ö Å Ä Ö of one character set
// replaced by the other's codes. The destination holds strlen(source) + 1 bytes.
void latin1_to_cp850(const char* source, char* destination);
void cp850_to_latin1(const char* source, char* destination);
