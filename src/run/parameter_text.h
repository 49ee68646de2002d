// The text of the parameter file: its encoding found as an editor saved it (UTF-16 with its
// byte order mark, UTF-8, else a single-byte code page), and its characters read as lines,
// held as the system names files, so that a folder name means the folder it reads as.
#pragma once

#include "core/result_code.h"
#include "platform/platform.h"

// One line, or one piece of a longer line, NUL-terminated, its line feed included when it
// had one: at most 1999 bytes. foreign tells that it holds a character the system cannot
// name a file with (or a byte that stands for no character), shown there as "?". The
// handler may change the line in place; a result other than Ok ends the reading.
using ParameterLineHandler = ResultCode (*)(char* line, bool foreign);

// Reads the stream from its start to its end or a Ctrl-Z, handing each line to handle.
// Ok at the end; the handler's result when it stops the reading; IoError after a read or a
// seek that failed has been reported with the parameter file's name.
ResultCode read_parameter_lines(FileStream& file, ParameterLineHandler handle);
