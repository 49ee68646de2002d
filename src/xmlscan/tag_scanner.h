// The tag scanner: the program's only means of recognizing XML in a source file. It reads
// forward from an offset and stops at the first tag that opens with "<" directly followed
// by the sought name and closes with ">" inside the range, skipping comments, ignoring CR
// and LF for recognition, and refusing NUL bytes.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "platform/platform.h"

// The result of one tag search. When no tag was found, and after a failure: -1, -1, 0.
struct TagMatch {
    std::int64_t tagStart;  // offset of the tag's "<"
    std::int64_t tagEnd;    // offset of its ">"
    int selfClosing;        // 1 when the last byte other than CR and LF before ">" is "/"
};

// Searches stream from offset from to offset to, both included, for the tag named name.
// Ok whether or not a tag was found; SourceError at a NUL byte and IoError when the seek or
// a read fails, each reported here (indented) before the return.
ResultCode find_tag(const char* name, FileStream& stream, std::int64_t from, std::int64_t to,
                    TagMatch& match);

// Searches the range once for up to four names together; each match is the one a search of
// its own from the same offset would give, and the failures are those that the first of
// those searches to fail would report.
ResultCode find_tags(const char* const* names, int nameCount, FileStream& stream, std::int64_t from,
                     std::int64_t to, TagMatch* matches);
