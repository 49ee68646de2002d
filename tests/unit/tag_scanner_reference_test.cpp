// The scanner against a plain transcription of its byte rules, one byte at a time: on
// random bytes rich in "<", "!", "-", ">", "/", line breaks and the letters of the names,
// both must find the same tag, or fail at the same NUL byte. The scanner passes over bytes
// in bulk where they cannot matter; this is what keeps that honest.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/run_settings.h"
#include "test_support.h"
#include "xmlscan/tag_scanner.h"
#include "xmlscan_support.h"

namespace {

struct ReferenceResult {
    int code;  // 0 found or not, 8 NUL
    TagMatch match;
};

ReferenceResult reference_find(const std::string& name, const std::string& bytes, std::int64_t from, std::int64_t to)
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

TEST(TagScannerReference, FindsWhatTheByteRulesFind)
{
    const char* const names[] = {"Finvoice", "/Finvoice", "?xml", "Fi", "F", "-x"};
    const std::string alphabet = "<<<<>>>!!---//  \r\n\tFinvoiceack?xmlaFF\"'";
    const char* const tokens[] = {"<Finvoice", "</Finvoice", "<?xml", "<Fin\r\nvoice", "<Fi", "<F", "<-x", "<!--",
                                  "-->", "--", ">", "/>", " a='>'", "<!DOCTYPE", "<![CDATA["};
    std::mt19937 random(20261222);
    int found = 0;
    int nulls = 0;
    for (int round = 0; round < 4000; ++round) {
        std::size_t length = 1 + random() % 300;
        std::string bytes;
        while (bytes.size() < length) {
            if (random() % 3 == 0) {
                bytes += tokens[random() % (sizeof(tokens) / sizeof(tokens[0]))];
            } else {
                bytes.push_back(alphabet[random() % alphabet.size()]);
            }
        }
        length = bytes.size();
        if (random() % 8 == 0) {
            bytes[random() % length] = '\0';
        }
        // Long plain stretches cross the stream's buffer edge now and then.
        if (random() % 16 == 0) {
            bytes.insert(random() % length, std::string(static_cast<std::size_t>(kStreamBufferSize) - 50, 'a'));
        }
        std::string name = names[random() % (sizeof(names) / sizeof(names[0]))];
        auto size = static_cast<std::int64_t>(bytes.size());
        std::int64_t from = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size));
        std::int64_t to = from + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size + 20));
        ReferenceResult expected = reference_find(name, bytes, from, to);
        test_support::SourceFixture source(bytes);
        TagMatch match{};
        ResultCode code;
        {
            test_support::ConsoleCapture capture;  // the NUL line is the scanner's own test
            code = find_tag(name.c_str(), source.stream(), from, to, match);
        }
        ASSERT_EQ(static_cast<int>(code), expected.code) << "round " << round;
        ASSERT_EQ(match.tagStart, expected.match.tagStart) << "round " << round;
        ASSERT_EQ(match.tagEnd, expected.match.tagEnd) << "round " << round;
        ASSERT_EQ(match.selfClosing, expected.match.selfClosing) << "round " << round;
        found += match.tagStart >= 0 ? 1 : 0;
        nulls += expected.code == 8 ? 1 : 0;

        // Several names in one pass: each finds what its own search finds, and the pass
        // fails at a NUL exactly when one of those searches would.
        const char* together[] = {"Finvoice", "Fi", "/Finvoice"};
        TagMatch matches[3];
        {
            test_support::ConsoleCapture capture;
            code = find_tags(together, 3, source.stream(), from, to, matches);
        }
        int expectedCode = 0;
        for (int index = 0; index < 3; ++index) {
            ReferenceResult alone = reference_find(together[index], bytes, from, to);
            expectedCode = alone.code != 0 ? alone.code : expectedCode;
            if (expectedCode == 0) {
                ASSERT_EQ(matches[index].tagStart, alone.match.tagStart) << "round " << round << " name " << index;
                ASSERT_EQ(matches[index].tagEnd, alone.match.tagEnd) << "round " << round << " name " << index;
                ASSERT_EQ(matches[index].selfClosing, alone.match.selfClosing) << "round " << round;
            }
        }
        ASSERT_EQ(static_cast<int>(code), expectedCode) << "round " << round;
    }
    EXPECT_GT(found, 150);
    EXPECT_GT(nulls, 100);
}

}  // namespace
