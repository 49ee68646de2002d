// The parameter file: lines of a key, "=" and a value, read once into runSettings.
#pragma once

#include "core/result_code.h"
#include "platform/platform.h"

// Reads the parameter file that runSettings names. Ok also when the default Param.txt is
// missing (every setting then takes its default); OpenError, reported, when a file named on
// the command line is missing or a file that is there cannot be opened; ParameterError
// after the first faulty line has been reported; IoError after a read that failed has been
// reported. A line of the form of a setting whose key is unknown is named and passed over.
ResultCode read_parameter_file();

// The reading itself, on a stream open for text reading, which stays open: the lines of
// the parameter file from wherever they come.
ResultCode read_parameter_stream(FileStream& parameterFile);

// Whether line (trimmed) is a line of key; -1 when not (nothing reported or stored), 0 when
// the value was stored in target, 3 when refused (reported).
int match_parameter(const char* line, const char* key, char* target, int minLength, int maxLength);

// How many blanks, tabs, line feeds and carriage returns text begins with.
int skip_blanks(const char* text);
