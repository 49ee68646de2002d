// The scanner against a plain transcription of its byte rules, one byte at a time: on
// random bytes rich in "<", "!", "-", ">", "/", line breaks and the letters of the names,
// both must find the same tag, or fail at the same NUL byte. The scanner passes over bytes
// in bulk where they cannot matter; this is what keeps that honest.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "tag_scanner_reference.h"
#include "test_support.h"
#include "xmlscan/tag_scanner.h"
#include "xmlscan_support.h"

namespace {

using test_support::ReferenceResult;
using test_support::reference_find;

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
        ScanFailure failure;
        ResultCode code = find_tag(name.c_str(), source.stream(), from, to, match, failure);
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
        code = find_tags(together, 3, source.stream(), from, to, matches, failure);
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

// Several names in one pass where the pass may leave a "<" to its bulk step only when no
// sought name can go on after its next byte: a name of one byte beside longer ones of the
// same first byte, names sharing their first two bytes, and pairs of bytes that no name
// holds beside a name of the same first byte and one that shares the pair's table entry
// ("Ab" and "CY": a tag "<Ay" looks like one of them there and must still be found
// exactly). Each name must get what its own search gets from the rules.
struct TogetherCase {
    const char* label;
    std::vector<std::string> names;
    std::string bytes;
};

void PrintTo(const TogetherCase& testCase, std::ostream* out) { *out << testCase.label; }

class SeveralNamesInOnePass : public ::testing::TestWithParam<TogetherCase> {};

TEST_P(SeveralNamesInOnePass, EachNameGetsTheTagOfItsOwnSearch)
{
    const TogetherCase& testCase = GetParam();
    std::vector<const char*> names;
    for (const std::string& name : testCase.names) {
        names.push_back(name.c_str());
    }
    auto last = static_cast<std::int64_t>(testCase.bytes.size()) - 1;
    test_support::SourceFixture source(testCase.bytes);
    std::vector<TagMatch> matches(names.size());
    ScanFailure failure;
    ResultCode code =
        find_tags(names.data(), static_cast<int>(names.size()), source.stream(), 0, last, matches.data(), failure);
    ASSERT_EQ(static_cast<int>(code), static_cast<int>(ResultCode::Ok));
    int found = 0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        ReferenceResult alone = reference_find(testCase.names[index], testCase.bytes, 0, last);
        ASSERT_EQ(alone.code, 0);
        EXPECT_EQ(matches[index].tagStart, alone.match.tagStart) << testCase.names[index];
        EXPECT_EQ(matches[index].tagEnd, alone.match.tagEnd) << testCase.names[index];
        EXPECT_EQ(matches[index].selfClosing, alone.match.selfClosing) << testCase.names[index];
        found += alone.match.tagStart >= 0 ? 1 : 0;
    }
    EXPECT_GT(found, 0);  // every case finds something, so a pass that finds nothing fails it
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeveralNamesInOnePass,
    ::testing::Values(
        TogetherCase{"one_byte_name_beside_a_longer_one", {"Fi", "F"}, "<Fx a><Fo/><F>x<Fi>"},
        TogetherCase{"one_byte_name_found_before_the_longer", {"Finvoice", "F", "/F"}, "<Fa><F a='1'/></F><Finvoice>"},
        TogetherCase{"one_byte_name_at_a_line_break", {"Fi", "F"}, "<Fa><F\r\n>x<Fi\r\n/>"},
        TogetherCase{"names_sharing_two_bytes", {"Finvoice", "Finvoiceack", "Fi"}, "<Fin><Finvoiceack><Finvoice/><Fi>"},
        TogetherCase{"a_pair_that_shares_a_table_entry_with_a_name", {"Ab", "CY"}, "<Ay><Az/><Ab x><CY>"},
        TogetherCase{"a_name_that_is_such_a_pair", {"Ab", "CY", "Ay"}, "<Ayy><Ay/><Ab><CY/>"},
        TogetherCase{"end_tags_beside_start_tags", {"/Finvoice", "/F", "Finvoice"}, "</Fx></F></Finvoice ><Finvoice>"}),
    [](const ::testing::TestParamInfo<TogetherCase>& info) { return std::string(info.param.label); });

}  // namespace
