// The message splitter: every complete message of one source file into a file of its own,
// named from element values, with the encoding label rewritten on the way.
#pragma once

#include <cstdint>

#include "core/message_kind.h"
#include "core/result_code.h"
#include "platform/platform.h"


// How the root start tags are searched within one file. Remembered keeps, for each kind,
// what its latest search found and gives it again while it still lies ahead: the same tags
// as searching afresh after every declaration, read once instead of once per message.
// Afresh is there for the tests that prove the two the same.
enum class RootSearch { Remembered, Afresh };

// Splits the open source of fileSize bytes; messageCount is set to 0 first and counts the
// output files written and closed, valid after every return.
ResultCode split_source_file(FileStream& stream, std::int64_t fileSize, std::int32_t& messageCount,
                             RootSearch rootSearch = RootSearch::Remembered);

// Rewrites each "ISO-8859-15" label in double quotes to "ISO-8859-1" in place; returns the
// chunk's new length.
int rewrite_encoding_labels(unsigned char* chunk, int length);
