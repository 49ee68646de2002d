// Between the lines (report.cpp) and the files they are recorded in (record_files.cpp): the
// log Log.txt, the month's history beside it, and the lines kept for a log not open yet.
// The rest of the program asks report.h.
#pragma once

#include <cstddef>

#include "messages/report.h"

// Where a line goes: the console (or the tests' sink), the log and its history, the history
// alone (the lines around a run), or the lines kept for a log that is not open yet.
enum class Output { Console, LogAndHistory, HistoryOnly, Kept };

// --- The lines (report.cpp) ---

// Whether the lines go to the tests' sink instead of the console and the log.
bool lines_to_sink();

// One line on the console, in the console's encoding.
void write_console_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace);

// A line of the history's own, around the run's lines.
void write_history_line(const char* text, const char* detail);

// --- The record (record_files.cpp) ---

// The bytes of a line for one of the record's outputs; nothing for the console.
void record_bytes(Output output, const char* bytes, std::size_t count);

// Before a line that may be logged: the run's start noted, the log opened once it can be
// (waiting while another run has it), the history with it. Whether the line goes to the log.
bool log_takes_line();

// After a line went to the log: each file flushed, one whose write failed told once.
void line_logged();

// Whether a line about the parameter file is kept for a log that is not open yet; when it
// is, the kept line begins here.
bool keep_line_for_log();

// The waiting line "Toinen ajo ...": whether it is on the console in this run, and that it is.
bool waiting_line_shown();
void note_waiting_line();
