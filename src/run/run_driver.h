// The program's run: the parameter file name from the command line, the settings and
// their defaults, the checks and folder preparation, the source files, and the one way
// every run ends.
#pragma once

#include "core/result_code.h"

// Joins the arguments after the program's name into the parameter file name of
// runSettings: double quotes dropped, one blank before every argument but the first that
// adds a character, at most 260 characters. Reports each argument at which the name would
// grow too long and then gives CommandLineError.
ResultCode build_parameter_file_name(int argc, const char* const* argv);

// Gives every folder text, template text, the SourceFiles list and SourceFileMinAge that
// is still empty or not given its default; an archive folder whose folder was given follows
// that folder first. A value the parameter file gave is never replaced.
void apply_defaults();

// One whole run, ending in the closing line and the key wait; returns the exit status.
int run_finvoice_split(int argc, const char* const* argv);
