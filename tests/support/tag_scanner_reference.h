// The tag scanner's byte rules transcribed plainly, one byte at a time over a string: the
// reference against which the unit tests and the fuzz targets hold the scanner, which
// passes over bytes in bulk where they cannot matter. Header only, so that the fuzz
// targets can use it without the rest of the test support.
#pragma once

#include <cstdint>
#include <string>

#include "xmlscan/tag_scanner.h"

namespace test_support {

struct ReferenceResult {
    int code;  // 0 found or not, 8 NUL
    TagMatch match;
};

inline ReferenceResult reference_find(const std::string& name, const std::string& bytes, std::int64_t from, std::int64_t to)
{
    enum Mode { Normal, Bang, BangDash, Comment };
    ReferenceResult result{0, {-1, -1, 0}};
    if (from >= to) {
        return result;
    }
    const auto n = static_cast<std::int64_t>(name.size());
    Mode mode = Normal;
    std::int64_t candidateStart = -1;
    std::int64_t matched = 0;
    int previous = -1;
    int dashRun = 0;
    for (std::int64_t p = from; p <= to && p < static_cast<std::int64_t>(bytes.size()); ++p) {
        auto b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(p)]);
        if (b == 0) {
            result.code = 8;
            return result;
        }
        if (b == '\r' || b == '\n') {
            continue;
        }
        if (mode == Comment) {
            if (b == '-') {
                ++dashRun;
            } else {
                if (b == '>' && dashRun >= 2) {
                    mode = Normal;
                }
                dashRun = 0;
            }
        } else if (b == '<') {
            candidateStart = p;
            matched = 0;
            mode = Normal;
        } else if (previous == '<') {
            if (b == '!') {
                mode = Bang;
            } else if (b == static_cast<unsigned char>(name[0])) {
                matched = 1;
            }
        } else if (b == '-' && (mode == Bang || mode == BangDash)) {
            mode = (mode == Bang) ? BangDash : Comment;
        } else {
            mode = Normal;
            if (b == '>') {
                if (matched == n) {
                    result.match = {candidateStart, p, previous == '/' ? 1 : 0};
                    return result;
                }
                matched = 0;
            } else if (b == ' ' || b == '\t' || b == '/') {
                if (matched < n) {
                    matched = 0;
                }
            } else if (matched > 0 && matched < n && b == static_cast<unsigned char>(name[static_cast<std::size_t>(matched)])) {
                ++matched;
            } else if (matched < n) {
                matched = 0;
            } else if (p == candidateStart + 1 + n) {
                matched = 0;
            }
        }
        previous = b;
    }
    return result;
}

}  // namespace test_support
