// The name templates: element paths joined by "+", from whose values output files are named.
#pragma once

#include <cstdint>

#include "core/result_code.h"

// Checks the syntax of a template; sets pathCount to 0 and leaves the text as it is.
ResultCode validate_name_template(std::int32_t& pathCount, const char* templateText);

// Cuts an accepted template in place into its paths: a NUL after each path but the last,
// pathOffsets and pathCount filled. At most 11 paths of at most 100 characters.
ResultCode split_name_template(std::int32_t& pathCount, char* templateText, std::int32_t* pathOffsets);
