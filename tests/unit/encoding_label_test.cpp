// The encoding label rewrite of one copy chunk: each "ISO-8859-15" label in double quotes,
// its first three letters in either case, loses its last "5"; nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "split/message_splitter.h"

namespace {

// One row of the table. The label ends the test's name, chunk is copied before the call so the row
// stays as it is, and rewritten is what must stand within the length the call gives back.
struct LabelCase {
    const char* label;
    std::string chunk;
    std::string rewritten;
};

class EncodingLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(EncodingLabel, RewritesLabelsInDoubleQuotesOnly)
{
    const LabelCase& row = GetParam();
    std::string bytes = row.chunk;
    // The rewrite works in place and gives the new length, while bytes keeps its old size, so only
    // that many leading bytes are compared. The declaration row goes in with 24 bytes and comes
    // out with 23.
    int length = rewrite_encoding_labels(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(length)), row.rewritten);
}

// The back-to-back rows fix that a label starting directly after a rewritten one is passed over:
// of three, the first and the third change. A single byte between two labels is enough for both to
// change.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodingLabel,
    ::testing::Values(
        LabelCase{"declaration", "encoding=\"ISO-8859-15\"?>", "encoding=\"ISO-8859-1\"?>"},
        LabelCase{"lower_case_kept", "\"iso-8859-15\"", "\"iso-8859-1\""},
        LabelCase{"mixed_case_kept", "\"IsO-8859-15\"", "\"IsO-8859-1\""},
        LabelCase{"single_quotes_stay", "'ISO-8859-15'", "'ISO-8859-15'"},
        LabelCase{"blank_inside_stays", "\"ISO-8859-15 \"", "\"ISO-8859-15 \""},
        LabelCase{"other_label_stays", "\"ISO-8859-1\"", "\"ISO-8859-1\""},
        LabelCase{"two_back_to_back", "\"ISO-8859-15\"\"ISO-8859-15\"", "\"ISO-8859-1\"\"ISO-8859-15\""},
        LabelCase{"three_back_to_back", "\"ISO-8859-15\"\"ISO-8859-15\"\"ISO-8859-15\"",
                  "\"ISO-8859-1\"\"ISO-8859-15\"\"ISO-8859-1\""},
        LabelCase{"one_byte_between", "\"ISO-8859-15\"x\"ISO-8859-15\"", "\"ISO-8859-1\"x\"ISO-8859-1\""},
        LabelCase{"shorter_than_a_label", "\"ISO-8859-1", "\"ISO-8859-1"},
        LabelCase{"label_at_the_very_end", "ab\"ISO-8859-15\"", "ab\"ISO-8859-1\""},
        LabelCase{"cut_at_the_end", "ab\"ISO-8859-15", "ab\"ISO-8859-15"}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.label); });

}  // namespace
