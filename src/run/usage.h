// The two questions the tool answers without running: how it is used, and which version
// it is. Asking either reads no parameter file, touches no folder and waits for no key. And
// the refusal of an argument that looks like an option but is none.
#pragma once

#include "core/result_code.h"

// When the command line is exactly one argument "--help" (or "-h" or "/?") or "--version",
// writes the usage or the version line to the console and returns true; otherwise writes
// nothing and returns false, and the arguments name the parameter file as always.
bool answer_information_request(int argc, const char* const* argv);

// An argument that begins with "-" and is none of the options (--foo, -H, "--help ") is a
// mistake, not the name of a parameter file: the first such is told with a pointer to
// --help, and the run ends with CommandLineError before any file is read. An option among
// several arguments still names the parameter file, as before.
ResultCode refuse_unknown_option(int argc, const char* const* argv);
