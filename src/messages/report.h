// The one way a line reaches the console and the log, and the two conversions of the six
// Nordic letters between the console's code page 850 and the log's ISO-8859-1.
#pragma once

// Writes one line: text and then detail, either of which may be absent (nullptr). With
// indent set, three blanks stand before the text; with detailOnNewLine set, the detail
// goes on a line of its own with the same indent. Once a log path is set, the line also
// goes to the log, which the first such call opens (emptying it).
void report_message(const char* text, const char* detail, int indent, int detailOnNewLine);

// Copy source into destination, NUL included, with å ä ö Å Ä Ö of one character set
// replaced by the other's codes. The destination holds strlen(source) + 1 bytes.
void latin1_to_cp850(const char* source, char* destination);
void cp850_to_latin1(const char* source, char* destination);

// The end of a run's log: the open log is closed, or, when no line reached it in this run
// and a log path is set, the file at the log path is deleted.
void finish_log();
