// The two questions the tool answers without running: how it is used, and which version
// it is. Asking either reads no parameter file, touches no folder and waits for no key.
#pragma once

// When the command line is exactly one argument "--help" (or "-h" or "/?") or "--version",
// writes the usage or the version line to the console and returns true; otherwise writes
// nothing and returns false, and the arguments name the parameter file as always.
bool answer_information_request(int argc, const char* const* argv);
