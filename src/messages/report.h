// The one way a line reaches the console and the log, and the two conversions of the six
// Nordic letters between the console's code page 850 and the log's ISO-8859-1.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Where a line starts: flush left, or after three blanks.
enum class Indent : int { FlushLeft = 0, Indented = 1 };
// Where the detail goes: after the text on its line, or on a line of its own.
enum class DetailPlace : int { SameLine = 0, OwnLine = 1 };

// Writes one line: text and then detail, either of which may be absent (nullptr). An
// indented line starts with three blanks; a detail on its own line gets the same indent.
// Once a log path is set, the line also goes to the log, which the first such call opens
// (emptying it).
void report_message(const char* text, const char* detail, Indent indent, DetailPlace detailPlace);

// For the tests and the fuzz targets: from now on every line goes, as the console would
// get it, to sink instead of the console and the log (nullptr: to them again). A line may
// arrive in more than one piece.
using ReportSink = void (*)(const char* bytes, std::size_t count);
void set_report_sink(ReportSink sink);

// One indented line of text alone: the lines of a file that could not be read or written.
void report_indented(const char* text);

// The system's text for the latest failed platform call, as a line of its own.
void report_last_error(Indent indent);

// The system's text for error, as a line of its own.
void report_error(SysError error, Indent indent);

// Copy source into destination, NUL included, with å ä ö Å Ä Ö of one character set
// replaced by the other's codes. The destination holds strlen(source) + 1 bytes.
void latin1_to_cp850(const char* source, char* destination);
void cp850_to_latin1(const char* source, char* destination);

// The end of a run's log: the open log is closed, or, when no line reached it in this run
// and a log path is set, the file at the log path is deleted.
void finish_log();
