// The element path reader on small source files: the value a path gives inside a range,
// cut at the capacity, with CR and LF left out, and the failures it passes on without a
// line of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "fault_rules.h"
#include "test_support.h"
#include "xmlscan/element_path.h"
#include "xmlscan/tag_scanner.h"
#include "xmlscan_support.h"

namespace {

using namespace std::string_literals;
using test_support::ConsoleCapture;
using test_support::SourceFixture;

// A stray write shows only if its byte differs from this one, so the source texts of these tests
// hold no '#'.
constexpr unsigned char kGuard = '#';

// One file and the reading expected from it. Rows without a NUL leave nulAt at -1, and the test
// then expects the failure's position to be -1 too.
struct PathCase {
    const char* label;
    std::string bytes;  // the range is the whole file, less cutAtEnd bytes at its end
    std::string path;
    std::int32_t capacity;
    ResultCode result;
    std::string value;
    std::int64_t nulAt = -1;  // SourceError: the NUL byte's offset
    std::int64_t cutAtEnd = 0;
};

// gtest prints a row by its label.
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.label; }

struct Reading {
    ResultCode result;
    std::string value;
    ScanFailure failure;
    std::string console;
};

// Reads path in from..to into a buffer guarded on both sides, and checks that nothing
// beyond the stored bytes was written.
Reading read_value(FileStream& stream, const std::string& path, std::int64_t from, std::int64_t to,
                   std::int32_t capacity)
{
    // Eight guard bytes stand on each side of the buffer. With capacity 4 the area is 20 bytes:
    // the value may use 8 to 11, and 0 to 7 and 12 to 19 must stay as they are.
    std::vector<unsigned char> area(static_cast<std::size_t>(capacity) + 16, kGuard);
    // No reading can give this length, so a call that leaves length unset fails the check below.
    std::int32_t length = -5;
    Reading reading;
    {
        // The capture ends with this block, before the checks, so that gtest's failure messages
        // reach the real standard output.
        ConsoleCapture capture;
        reading.result =
            read_path_value(path.c_str(), stream, from, to, area.data() + 8, capacity, length, reading.failure);
        reading.console = capture.text();
    }
    EXPECT_GE(length, 0);
    EXPECT_LE(length, capacity);
    // The checks above do not stop the function, and a length out of range would move the
    // iterators below outside the area.
    if (length < 0 || length > capacity) {
        return reading;
    }
    reading.value.assign(area.begin() + 8, area.begin() + 8 + length);
    for (std::size_t index = 0; index < area.size(); ++index) {
        // Bytes between length and capacity count as outside too: a short value must leave the
        // rest of its buffer untouched.
        bool stored = index >= 8 && index < 8 + static_cast<std::size_t>(length);
        if (!stored) {
            EXPECT_EQ(area[index], kGuard) << "written outside the stored bytes at " << index;
        }
    }
    return reading;
}

// The range as the splitter passes it: strictly inside the root element.
const std::string kRoot = "<Finvoice>";
const std::string kRootEnd = "</Finvoice>";
const std::string kMessageContent =
    "<SellerPartyDetails>\r\n<SellerOrganisationName>Yritys Oy</SellerOrganisationName>\r\n"
    "</SellerPartyDetails>\r\n<InvoiceDetails><InvoiceDate Format='CCYYMMDD'>20051130</InvoiceDate>"
    "</InvoiceDetails>";

struct ExampleCase {
    const char* label;
    const char* path;
    std::int32_t capacity;
    std::string value;
};

// gtest prints a row by its label.
void PrintTo(const ExampleCase& row, std::ostream* out) { *out << row.label; }

class ExampleValue : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleValue, ReadsThePathInsideTheRootElement)
{
    const ExampleCase& row = GetParam();
    reset_run_settings();
    SourceFixture source(kRoot + kMessageContent + kRootEnd);
    std::int64_t from = static_cast<std::int64_t>(kRoot.size());
    // Both ends of the range are inclusive. The start tag is 10 bytes, so from is 10, the first
    // byte after it; to is the last byte before the 11 bytes of the end tag.
    std::int64_t to = source.size() - static_cast<std::int64_t>(kRootEnd.size()) - 1;
    Reading reading = read_value(source.stream(), row.path, from, to, row.capacity);
    EXPECT_EQ(reading.result, ResultCode::Ok);
    EXPECT_EQ(reading.value, row.value);
    EXPECT_EQ(reading.console, "");
}

// The whole_party row shows that inner tags belong to the value while the line breaks around them
// are left out. A missing element is no failure: the result is Ok with an empty value.
INSTANTIATE_TEST_SUITE_P(
    MessageTable, ExampleValue,
    ::testing::Values(
        ExampleCase{"seller_name", "SellerPartyDetails/SellerOrganisationName", 100, "Yritys Oy"},
        ExampleCase{"invoice_date", "InvoiceDetails/InvoiceDate", 100, "20051130"},
        ExampleCase{"invoice_date_cut", "InvoiceDetails/InvoiceDate", 4, "2005"},
        ExampleCase{"whole_party", "SellerPartyDetails", 100,
                    "<SellerOrganisationName>Yritys Oy</SellerOrganisationName>"},
        ExampleCase{"missing", "BuyerPartyDetails/BuyerOrganisationName", 100, ""}),
    [](const auto& info) { return std::string(info.param.label); });

class PathValue : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathValue, GivesTheValueOfTheFirstElementOnThePath)
{
    const PathCase& row = GetParam();
    reset_run_settings();
    SourceFixture source(row.bytes);
    // A cutAtEnd of 1 puts the last '>' outside the range: "<A>x</A>" is 8 bytes, so to is 6
    // instead of 7 and the end tag is not found.
    Reading reading = read_value(source.stream(), row.path, 0, source.last() - row.cutAtEnd, row.capacity);
    EXPECT_EQ(reading.result, row.result);
    EXPECT_EQ(reading.value, row.value);
    EXPECT_EQ(reading.failure.position, row.nulAt);
    EXPECT_EQ(reading.console, "");
}

// The two sides of the limit on a step's length: a name of 100 bytes is found, one of 101 gives an
// empty value.
const std::string kName100(100, 'N');
const std::string kName101(101, 'N');

// Not finding a value is Ok with length 0 throughout. The first element of the name decides even
// when it closes itself, so a later one with content is not tried. Line breaks take no room from
// the capacity: "ab\r\ncd" cut at 3 gives "abc". A separator at the end of the path is harmless,
// but an empty step in the middle finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, PathValue,
    ::testing::Values(
        PathCase{"over_two_lines", "<A>Yritys\r\n Oy</A>", "A", 100, ResultCode::Ok, "Yritys Oy"},
        PathCase{"blanks_kept", "<A> x\t</A>", "A", 100, ResultCode::Ok, " x\t"},
        PathCase{"entity_not_decoded", "<A>A &amp; B</A>", "A", 100, ResultCode::Ok, "A &amp; B"},
        PathCase{"cut_skips_line_breaks", "<A>ab\r\ncd</A>", "A", 3, ResultCode::Ok, "abc"},
        PathCase{"capacity_zero", "<A>x</A>", "A", 0, ResultCode::Ok, ""},
        PathCase{"empty_element", "<A></A>", "A", 100, ResultCode::Ok, ""},
        PathCase{"self_closing_decides", "<A/><A>x</A>", "A", 100, ResultCode::Ok, ""},
        PathCase{"no_end_tag", "<A>x", "A", 100, ResultCode::Ok, ""},
        PathCase{"end_tag_one_past_to", "<A>x</A>", "A", 100, ResultCode::Ok, "", -1, 1},
        PathCase{"longer_name_is_other_element", "<AB>1</AB><A>2</A>", "A", 100, ResultCode::Ok, "2"},
        PathCase{"step_not_in_range", "<X>1</X>", "A", 100, ResultCode::Ok, ""},
        PathCase{"empty_path", "<A>x</A>", "", 100, ResultCode::Ok, ""},
        PathCase{"separator_at_end", "<A>v</A>", "A/", 100, ResultCode::Ok, "v"},
        PathCase{"empty_step", "<A><B>v</B></A>", "A//B", 100, ResultCode::Ok, ""},
        PathCase{"step_of_100", "<" + kName100 + ">v</" + kName100 + ">", kName100, 100, ResultCode::Ok, "v"},
        PathCase{"step_of_101", "<" + kName101 + ">v</" + kName101 + ">", kName101, 100, ResultCode::Ok, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Nesting is not counted: the first end tag of the name ends the value, so "<A><A>x</A>y</A>"
// gives "<A>x". A step matches at any depth inside the element before it, but the search stays
// inside that element: a C in a second A is not found, nor is an end tag of B that comes after the
// end of A.
INSTANTIATE_TEST_SUITE_P(
    Nesting, PathValue,
    ::testing::Values(
        PathCase{"nested_same_name", "<A><A>x</A>y</A>", "A", 100, ResultCode::Ok, "<A>x"},
        PathCase{"any_depth", "<A><B><C>z</C></B></A>", "A/C", 100, ResultCode::Ok, "z"},
        PathCase{"never_goes_back", "<A><B>1</B></A><A><C>2</C></A>", "A/C", 100, ResultCode::Ok, ""},
        PathCase{"backslash_separator", "<A><B>v</B></A>", "A\\B", 100, ResultCode::Ok, "v"},
        PathCase{"end_tag_outside_parent", "<A><B>x</A></B>", "A/B", 100, ResultCode::Ok, ""},
        PathCase{"comment_skipped", "<A><!-- <B>q</B> --><B>r</B></A>", "A/B", 100, ResultCode::Ok, "r"}),
    [](const auto& info) { return std::string(info.param.label); });

// The s suffix keeps the bytes after the NUL, where a plain literal would end as a string. In each
// row '<', 'A', '>' and 'x' fill offsets 0 to 3, so the NUL is at 4. It is reported even with
// capacity 0, so the check does not depend on bytes being stored.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, PathValue,
    ::testing::Values(
        PathCase{"nul_in_value", "<A>x\0y</A>"s, "A", 100, ResultCode::SourceError, "", 4},
        PathCase{"nul_with_capacity_zero", "<A>x\0y</A>"s, "A", 0, ResultCode::SourceError, "", 4},
        PathCase{"nul_in_later_step", "<A>x\0<B>y</B></A>"s, "A/B", 100, ResultCode::SourceError, "", 4}),
    [](const auto& info) { return std::string(info.param.label); });

struct FaultCase {
    const char* label;
    const char* rules;
};

// gtest prints a row by its label.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.label; }

class PathValueFault : public ::testing::TestWithParam<FaultCase> {};

// The start tag's search, the end tag's search and the copy each seek once.
TEST_P(PathValueFault, PassesTheFailureOnWithLengthZero)
{
    reset_run_settings();
    SourceFixture source("<A>value</A>");
    // Set after the fixture has opened its file, so that the rules count only the calls of the
    // reading itself.
    test_support::FaultRules faults(GetParam().rules);
    Reading reading = read_value(source.stream(), "A", 0, source.last(), 100);
    EXPECT_EQ(reading.result, ResultCode::IoError);
    EXPECT_EQ(reading.value, "");
    EXPECT_EQ(reading.failure.error.number, EIO);
    EXPECT_EQ(reading.console, "");
}

// The first three rows fail one seek each, in the order of the steps; the last fails the first
// read of the file.
INSTANTIATE_TEST_SUITE_P(Faults, PathValueFault,
                         ::testing::Values(FaultCase{"start_tag_seek", "seek#1"},
                                           FaultCase{"end_tag_seek", "seek#2"},
                                           FaultCase{"copy_seek", "seek#3"},
                                           FaultCase{"first_read", "read@source.xml#1"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A read that fails in the middle of the copy keeps the bytes stored before it.
TEST(ElementText, FailedReadKeepsTheBytesStoredBefore)
{
    reset_run_settings();
    // Longer than one stream buffer, so that a range can begin in the first buffer and end in the
    // second.
    std::string bytes(static_cast<std::size_t>(kStreamBufferSize) + 100, 'v');
    SourceFixture source(bytes);
    ASSERT_FALSE(stream_seek(source.stream(), 0).failed());
    ASSERT_EQ(stream_get(source.stream()), 'v');  // the first buffer is now read
    // The first buffer is already in memory, so the first read counted from here is the one that
    // fetches the second.
    test_support::FaultRules faults("read@source.xml#1");
    unsigned char buffer[100];
    std::int32_t length = -5;
    ScanFailure failure;
    ResultCode result;
    std::string console;
    {
        ConsoleCapture capture;
        // The range starts 6 bytes before the end of the first buffer. Those 6 are stored, then
        // the next byte needs the failing read, which gives length 6 together with IoError.
        result = read_element_text(source.stream(), kStreamBufferSize - 6, kStreamBufferSize + 20, buffer,
                                   100, length, failure);
        console = capture.text();
    }
    EXPECT_EQ(result, ResultCode::IoError);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(failure.error.number, EIO);
    EXPECT_EQ(console, "");
}

// The copy stops at the capacity without reading on: a failure past that point is never met.
TEST(ElementText, TheRestOfTheRangeIsNotReadOnceCapacityIsReached)
{
    reset_run_settings();
    std::string bytes(static_cast<std::size_t>(kStreamBufferSize) + 100, 'v');
    SourceFixture source(bytes);
    ASSERT_FALSE(stream_seek(source.stream(), 0).failed());
    ASSERT_EQ(stream_get(source.stream()), 'v');
    test_support::FaultRules faults("read@source.xml#1");
    // Exactly the 6 bytes left in the first buffer. Asking for even one byte more would meet the
    // same fault as in the test above and give IoError instead of Ok.
    unsigned char buffer[6];
    std::int32_t length = -5;
    ScanFailure failure;
    ResultCode result = read_element_text(source.stream(), kStreamBufferSize - 6, kStreamBufferSize + 20,
                                          buffer, 6, length, failure);
    EXPECT_EQ(result, ResultCode::Ok);
    EXPECT_EQ(length, 6);
}

TEST(ElementText, FileEndingInsideTheRangeGivesTheBytesStored)
{
    reset_run_settings();
    SourceFixture source("ab\r\nc");
    unsigned char buffer[100];
    std::int32_t length = -5;
    ScanFailure failure;
    // Starts at 'b', leaves out CR LF and takes 'c', which gives 2 bytes. A range that reaches
    // past the end of the file is not a failure here.
    EXPECT_EQ(read_element_text(source.stream(), 1, 1000, buffer, 100, length, failure), ResultCode::Ok);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(std::string(buffer, buffer + 2), "bc");
    // A range whose start is past its end is empty: the result is Ok, and length must be set back
    // to 0 from the 2 of the call before.
    EXPECT_EQ(read_element_text(source.stream(), 3, 2, buffer, 100, length, failure), ResultCode::Ok);
    EXPECT_EQ(length, 0);
}

}  // namespace
