// The material files of the source folder: each one split, archived byte for byte under a
// free name and deleted, or reported and kept when it holds no message.
#pragma once

#include "run/result_code.h"

// Processes every entry of SourceFolder that matches pattern, in the search's order; the
// first failure ends it.
ResultCode process_source_pattern(const char* pattern);

// Makes archivePath name no existing entry: the plain name, or "_N" inserted before the
// last "." of the file name. NameError (path unchanged) when all numbers up to 999999 are taken.
ResultCode make_unique_archive_name(char* archivePath);
