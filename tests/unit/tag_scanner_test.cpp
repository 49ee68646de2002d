// The tag scanner on small source files: which tag a search finds, with its offsets and
// self-closing flag, and where a NUL byte or the stream's error stops it; a search writes
// no line, whatever it finds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

#include "core/run_settings.h"
#include "fault_rules.h"
#include "test_support.h"
#include "xmlscan/tag_scanner.h"
#include "xmlscan_support.h"

namespace {

using namespace std::string_literals;
using test_support::ConsoleCapture;
using test_support::SourceFixture;

// Runs find_tag over small byte strings and compares everything it reports: the result code, both
// offsets, the self-closing flag, the failure position and the console output. The builder
// functions below turn short argument lists into full rows, and the tables feed those rows to a
// single parameterized test, so a new byte rule usually needs only a new row. Separate tests make
// the stream's seek or read fail, and place a tag across the edge of the stream's buffer. Offsets
// count from 0 at the start of the file, and both ends of a tag or range are inclusive.
constexpr std::int64_t kLast = INT64_MIN;  // "to" is the file's last offset

// The builders fill this by position, so a change in the order of the fields must be made in each
// of them too. Both tag offsets are -1 when no tag is expected.
struct ScanCase {
    const char* label;
    std::string bytes;
    const char* name;
    std::int64_t from;
    std::int64_t to;
    ResultCode result;
    std::int64_t tagStart;
    std::int64_t tagEnd;
    int selfClosing;
    std::int64_t nulAt;  // SourceError: the NUL byte's offset
};

// gtest prints a row by its label.
void PrintTo(const ScanCase& row, std::ostream* out) { *out << row.label; }

// The end is the offset of the ">" itself: "<A>" gives 0 and 2, not 3.
ScanCase found(const char* label, std::string bytes, const char* name, std::int64_t start,
               std::int64_t end, int selfClosing = 0)
{
    return {label, std::move(bytes), name, 0, kLast, ResultCode::Ok, start, end, selfClosing, -1};
}

// A missing tag is no error: the result stays Ok and only the offsets of -1 tell it.
ScanCase not_found(const char* label, std::string bytes, const char* name)
{
    return {label, std::move(bytes), name, 0, kLast, ResultCode::Ok, -1, -1, 0, -1};
}

// For rows that set their own range. The self-closing flag is fixed at 0 here, so a self-closing
// tag needs found().
ScanCase in_range(const char* label, std::string bytes, const char* name, std::int64_t from,
                  std::int64_t to, std::int64_t start, std::int64_t end)
{
    return {label, std::move(bytes), name, from, to, ResultCode::Ok, start, end, 0, -1};
}

// A NUL byte fails the search, and the match must then read as if nothing was found, with the
// byte's offset in the failure.
ScanCase nul_at(const char* label, std::string bytes, const char* name, std::int64_t offset)
{
    return {label, std::move(bytes), name, 0, kLast, ResultCode::SourceError, -1, -1, 0, offset};
}

// 49 bytes: the declaration takes 0 to 20, the root's start tag 21 to 36, the "x" 37 and the end
// tag 38 to 48. The ranges in the first table rest on these offsets, so any edit here moves them.
const std::string kExample = "<?xml version='1.0'?><Finvoice a='1'>x</Finvoice>";

class TagScan : public ::testing::TestWithParam<ScanCase> {};

// Every search starts from a match that holds a stale result, which must not survive.
TEST_P(TagScan, FindsTheFirstTagOfTheNameInTheRange)
{
    const ScanCase& row = GetParam();
    reset_run_settings();
    SourceFixture source(row.bytes);
    TagMatch match{7, 7, 1};
    ScanFailure failure;
    ResultCode result;
    std::string console;
    {
        // The capture lives for the search alone. Its text has to be taken before the block ends,
        // and the checks run after it is gone.
        ConsoleCapture capture;
        // kLast is replaced here and nowhere else; handed to find_tag as it stands, it would be a
        // range that ends before it starts.
        result = find_tag(row.name, source.stream(), row.from, row.to == kLast ? source.last() : row.to,
                          match, failure);
        console = capture.text();
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(match.tagStart, row.tagStart);
    EXPECT_EQ(match.tagEnd, row.tagEnd);
    EXPECT_EQ(match.selfClosing, row.selfClosing);
    // Rows that expect Ok carry -1 here, so a search without an error must also leave the position
    // at -1.
    EXPECT_EQ(failure.position, row.nulAt);
    EXPECT_EQ(console, "");
}

// Walks one message as consecutive searches would: each later range starts right after the tag
// found before it, at 21 after 20 and at 37 after 36.
INSTANTIATE_TEST_SUITE_P(
    ExampleMessage, TagScan,
    ::testing::Values(in_range("declaration", kExample, "?xml", 0, 48, 0, 20),
                      in_range("root_start", kExample, "Finvoice", 21, 48, 21, 36),
                      in_range("root_end", kExample, "/Finvoice", 37, 48, 38, 48),
                      in_range("other_kind", kExample, "Finvoiceack", 21, 48, -1, -1)),
    [](const auto& info) { return std::string(info.param.label); });

// A name matches only when the tag's name ends where it does, at a blank, a line break or the ">".
// So "<?xml?>" does not match "?xml", while a line break before the "?" makes it match. A second
// "<" drops the candidate in progress and starts a new one.
INSTANTIATE_TEST_SUITE_P(
    Names, TagScan,
    ::testing::Values(
        not_found("longer_name_receiver_info", "<FinvoiceReceiverInfo>", "Finvoice"),
        found("after_longer_name", "<FinvoiceReceiverInfo><Finvoice>", "Finvoice", 22, 31),
        found("after_ack", "<Finvoiceack><Finvoice>", "Finvoice", 13, 22),
        not_found("end_tag_for_start_name", "</Finvoice>", "Finvoice"),
        found("end_tag", "</Finvoice>", "/Finvoice", 0, 10),
        found("end_tag_blank", "</Finvoice >", "/Finvoice", 0, 11),
        not_found("end_tag_of_longer_name", "</Finvoiceack></FinvoiceReceiverInfo>", "/Finvoice"),
        not_found("other_letter_case", "<finvoice>", "Finvoice"),
        not_found("blank_after_lt", "< Finvoice>", "Finvoice"),
        not_found("longer_by_one", "<FinvoiceX>", "Finvoice"),
        not_found("blank_inside_name", "<Fin voice>", "Finvoice"),
        not_found("gt_inside_name", "<Fin>voice>", "Finvoice"),
        not_found("lt_drops_candidate", "<Finvoice <Finvoiceack>", "Finvoice"),
        found("one_byte_name", "<A>", "A", 0, 2),
        found("one_byte_name_attribute", "<A B>", "A", 0, 4),
        not_found("one_byte_name_longer", "<AB>", "A"),
        not_found("declaration_lengthened", "<?xml?>", "?xml"),
        found("declaration_after_stylesheet", "<?xml-stylesheet href='a'?><?xml version='1.0'?>",
              "?xml", 27, 47),
        found("declaration_line_break_before_question", "<?xml\r\n?>", "?xml", 0, 8)),
    [](const auto& info) { return std::string(info.param.label); });

// Quotes have no meaning to the scanner: in "<Finvoice a='>'>" the tag ends at the quoted ">" at
// 13, not at 15. The flag is set when the last byte before the ">" is a slash, with line breaks
// passed over, so "/\r\n>" counts as self-closing and "/ >" does not.
INSTANTIATE_TEST_SUITE_P(
    QuotesAndSelfClosing, TagScan,
    ::testing::Values(
        found("gt_in_quotes_ends_tag", "<Finvoice a='>'>", "Finvoice", 0, 13),
        not_found("lt_in_quotes_drops_candidate", "<Finvoice a='<b>'>", "Finvoice"),
        found("self_closing", "<Finvoice/>", "Finvoice", 0, 10, 1),
        found("self_closing_blank", "<Finvoice />", "Finvoice", 0, 11, 1),
        found("slash_then_blank", "<Finvoice/ >", "Finvoice", 0, 11, 0),
        found("slash_then_line_break", "<Finvoice/\r\n>", "Finvoice", 0, 12, 1),
        found("self_closing_after_attribute", "<Finvoice a='1'/>", "Finvoice", 0, 16, 1),
        found("slash_inside_attribute", "<Finvoice a/b>", "Finvoice", 0, 13, 0)),
    [](const auto& info) { return std::string(info.param.label); });

// Line breaks are passed over even inside the name, yet they still count in the offsets:
// "<Fin\r\nvoice>" ends at 11 where the unbroken tag would end at 9. The last row pins that a name
// broken this way matches even with an "X" after it, unlike "<FinvoiceX>".
INSTANTIATE_TEST_SUITE_P(
    LineBreaks, TagScan,
    ::testing::Values(
        found("after_lt", "<\r\nFinvoice>", "Finvoice", 0, 11),
        found("before_gt", "<Finvoice\r\n>", "Finvoice", 0, 11),
        found("before_attribute", "<Finvoice\r\nVersion='2.01'>", "Finvoice", 0, 25),
        found("inside_name", "<Fin\r\nvoice>", "Finvoice", 0, 11),
        found("inside_name_then_longer", "<Fin\r\nvoiceX>", "Finvoice", 0, 12)),
    [](const auto& info) { return std::string(info.param.label); });

// The two dashes of the opening do not count towards the closing, so "<!-->" and "<!--->" leave
// the comment open, and "<!---->" is the shortest whole one. Line breaks may split either mark.
// DOCTYPE and CDATA hide nothing: a tag inside CDATA is found.
INSTANTIATE_TEST_SUITE_P(
    Comments, TagScan,
    ::testing::Values(
        found("tag_in_comment_skipped", "<!-- <Finvoice> --><Finvoice>", "Finvoice", 19, 28),
        found("gt_after_opening_does_not_close", "<!--><Finvoice>--><Finvoice>", "Finvoice", 18, 27),
        found("dash_gt_after_opening_does_not_close", "<!---><Finvoice>--><Finvoice>", "Finvoice", 19, 28),
        found("empty_comment", "<!----><Finvoice>", "Finvoice", 7, 16),
        found("two_dashes_then_blank_do_not_close", "<!-- x -- ><Finvoice>--><Finvoice>", "Finvoice",
              24, 33),
        not_found("dashes_apart_do_not_close", "<!-- a - -><Finvoice>", "Finvoice"),
        found("three_dashes_close", "<!-- --->x<Finvoice>", "Finvoice", 10, 19),
        found("line_break_in_opening", "<!\r\n-- <Finvoice> --><Finvoice>", "Finvoice", 21, 30),
        found("line_break_in_closing_dashes", "<!-- a -\r\n-> <Finvoice>", "Finvoice", 13, 22),
        found("bang_dash_blank_is_no_comment", "<!- -><Finvoice>", "Finvoice", 6, 15),
        found("doctype_is_ordinary", "<!DOCTYPE x><Finvoice>", "Finvoice", 12, 21),
        found("cdata_is_ordinary", "<![CDATA[<Finvoice>]]>", "Finvoice", 9, 18)),
    [](const auto& info) { return std::string(info.param.label); });

// A tag counts only if its "<" and its ">" both lie in the range. A range that is empty, reversed
// or reaches past the end of the file is no error: the search just ends with what it has.
INSTANTIATE_TEST_SUITE_P(
    RangeEnds, TagScan,
    ::testing::Values(
        in_range("gt_at_to", "<Finvoice>", "Finvoice", 0, 9, 0, 9),
        in_range("gt_after_to", "<Finvoice>", "Finvoice", 0, 8, -1, -1),
        in_range("from_equals_to", "<Finvoice>", "Finvoice", 0, 0, -1, -1),
        in_range("from_above_to", "<Finvoice>", "Finvoice", 5, 2, -1, -1),
        in_range("from_after_lt", "x<Finvoice>", "Finvoice", 2, 10, -1, -1),
        in_range("from_after_lt_finds_next", "<Finvoice><Finvoice>", "Finvoice", 1, 19, 10, 19),
        in_range("past_end_not_found", "<Fin", "Finvoice", 0, 1000, -1, -1),
        in_range("past_end_found", "<Finvoice>", "Finvoice", 0, 1000, 0, 9)),
    [](const auto& info) { return std::string(info.param.label); });

// A NUL matters only if the search reaches it: one after the found tag, before "from" or after
// "to" is not reported, nor is one in a range of a single byte. The s suffix is needed, since a
// plain literal would be cut at its first NUL when made into a string.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, TagScan,
    ::testing::Values(
        nul_at("before_tag", "ab\0<Finvoice>"s, "Finvoice", 2),
        nul_at("inside_comment", "<!-- \0 --><Finvoice>"s, "Finvoice", 5),
        nul_at("first_of_two", "a\0\0<Finvoice>"s, "Finvoice", 1),
        nul_at("at_offset_99", std::string(99, 'x') + "\0<Finvoice>"s, "Finvoice", 99),
        found("after_found_tag", "<Finvoice>\0"s, "Finvoice", 0, 9),
        in_range("before_from", "\0<Finvoice>"s, "Finvoice", 1, 10, 1, 10),
        in_range("after_to", "<Fin>\0"s, "Finvoice", 0, 4, -1, -1),
        in_range("single_byte_range_not_read", "\0\0"s, "Finvoice", 1, 1, -1, -1)),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TagScanFailure, FailedSeekGivesItsError)
{
    reset_run_settings();
    SourceFixture source("<Finvoice>");
    TagMatch match{7, 7, 1};
    // Declared after the fixture, so the rules come into force once the source exists and are gone
    // before it is destroyed.
    test_support::FaultRules faults("seek#1");
    ScanFailure failure;
    ResultCode result;
    std::string console;
    {
        ConsoleCapture capture;
        result = find_tag("Finvoice", source.stream(), 0, source.last(), match, failure);
        console = capture.text();
    }
    EXPECT_EQ(result, ResultCode::IoError);
    EXPECT_EQ(failure.error.number, EIO);
    EXPECT_EQ(console, "");
    // The stale 7, 7, 1 must be cleared on a failure too, so that a caller never sees an old match
    // beside an error.
    EXPECT_EQ(match.tagStart, -1);
    EXPECT_EQ(match.tagEnd, -1);
    EXPECT_EQ(match.selfClosing, 0);
}

TEST(TagScanFailure, FailedReadIsToldApartFromTheEndOfTheFile)
{
    reset_run_settings();
    SourceFixture source("<Finvoice>");
    TagMatch match{7, 7, 1};
    test_support::FaultRules faults("read@source.xml#1");
    ScanFailure failure;
    ResultCode result;
    std::string console;
    {
        ConsoleCapture capture;
        // The range runs past the file on purpose. Without the fault this ends in Ok, so a failed
        // read taken for the end of the file would pass as a normal result.
        result = find_tag("Finvoice", source.stream(), 0, 1000, match, failure);
        console = capture.text();
    }
    EXPECT_EQ(result, ResultCode::IoError);
    EXPECT_EQ(failure.error.number, EIO);
    EXPECT_EQ(console, "");
    EXPECT_EQ(match.tagStart, -1);
    EXPECT_EQ(match.tagEnd, -1);
    EXPECT_EQ(match.selfClosing, 0);
}

// A tag that straddles the stream's buffer, found from before it and then again by a search
// that seeks back: each search starts afresh from its own offset.
TEST(TagScanStream, FindsATagAcrossTheBufferAndAfterSeekingBack)
{
    reset_run_settings();
    // Leaves "<Fin" as the last four bytes before the buffer size and "voice>" as the first after
    // it.
    const std::int64_t tagAt = kStreamBufferSize - 4;
    std::string bytes(static_cast<std::size_t>(tagAt), 'x');
    bytes += "<Finvoice>";
    // A whole buffer of filler puts the end tag far from the start tag, so the search for the end
    // tag leaves the stream well past the start tag.
    bytes += std::string(static_cast<std::size_t>(kStreamBufferSize), 'y');
    bytes += "</Finvoice>";
    SourceFixture source(bytes);
    TagMatch end{};
    ScanFailure failure;
    ASSERT_EQ(find_tag("/Finvoice", source.stream(), 0, source.last(), end, failure), ResultCode::Ok);
    // The end tag is 11 bytes long and closes the file.
    EXPECT_EQ(end.tagStart, source.size() - 11);
    EXPECT_EQ(end.tagEnd, source.last());
    TagMatch start{};
    // Starts at 0 again with the stream left near the end of the file, so it works only if the
    // search seeks by itself.
    ASSERT_EQ(find_tag("Finvoice", source.stream(), 0, source.last(), start, failure), ResultCode::Ok);
    EXPECT_EQ(start.tagStart, tagAt);
    EXPECT_EQ(start.tagEnd, tagAt + 9);
    // The match still holds the tag found just before, and the search must overwrite it with -1.
    // It starts at the "F", one byte after the "<".
    ASSERT_EQ(find_tag("Finvoice", source.stream(), tagAt + 1, source.last(), start, failure), ResultCode::Ok);
    EXPECT_EQ(start.tagStart, -1) << "a search from inside the tag must not find it";
}

}  // namespace
