// The material files of the source folder: each one split, archived byte for byte under a
// free name and deleted, or reported and kept when it holds no message.
#pragma once

#include "core/result_code.h"

// Processes every entry of SourceFolder that matches pattern, in the search's order; the
// first failure ends it.
ResultCode process_source_pattern(const char* pattern);
