// The journal of a batch: every record comes back as it was written, the commit line
// included, and a line anyone changed or cut, or one that names something a journal may not
// name, is read as damage and never as a record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "delivery/journal.h"
#include "delivery/own_names.h"
#include "journal_lines.h"
#include "test_support.h"

namespace {

using test_support::TempFolder;

EntryName entry(const char* text)
{
    EntryName name;
    // snprintf gives the length the whole text would need, so length is right only for a text that
    // fits the room; the names used here are short.
    name.length = std::snprintf(name.text, sizeof(name.text), "%s", text);
    return name;
}

FileIdentity identity(std::uint64_t volume, std::uint64_t object)
{
    FileIdentity made{};
    made.volume = volume;
    // A fixed value other than zero, so that a journal that dropped the high part of the object
    // number would fail the comparison after reading.
    made.objectHigh = 7;
    made.object = object;
    return made;
}

JournalRecord record_of(RecordType type)
{
    // Fields a record type does not use stay zero. The test relies on this when it compares the
    // index of every record, those without an index included.
    JournalRecord made{};
    made.type = type;
    return made;
}

struct Held {
    TempFolder folder;
    HeldFolder held;
    Held() { EXPECT_EQ(hold_folder(held, folder.path().c_str(), false).outcome, HoldOutcome::Held); }
    // The body of a destructor runs before the members are destroyed, so the folder is released
    // before TempFolder goes away.
    ~Held() { release_folder(held); }
};

// A journal's writer and reader hold stream buffers: too large for the stack.
JournalWriter& writer()
{
    // One writer serves the tests in turn, so each test that begins a journal also ends it, with
    // journal_close_kept or journal_remove.
    static JournalWriter journal;
    return journal;
}

JournalReader& reader()
{
    static JournalReader journal;
    return journal;
}

// Reads the journal whole: the records up to the first outcome that is not a record, and that outcome.
std::vector<JournalRecord> read_all(const Held& space, const char* name, ReadOutcome& last)
{
    std::vector<JournalRecord> records;
    EXPECT_FALSE(journal_reader_open(reader(), space.held, name).failed());
    JournalRecord record{};
    SysError error;
    // The loop ends at End and at damage alike, and last tells which of them it was. Records after
    // a damaged line are therefore not in the result.
    while ((last = journal_read(reader(), record, error)) == ReadOutcome::Record) {
        records.push_back(record);
    }
    journal_reader_close(reader());
    return records;
}

// The records of one batch of two material files, each field set.
std::vector<JournalRecord> batch_records()
{
    std::vector<JournalRecord> records;
    JournalRecord staging = record_of(RecordType::Staging);
    staging.folder = output_folder_of(0);
    staging.name = staging_folder_name(4242, 1);
    records.push_back(staging);
    JournalRecord source = record_of(RecordType::Source);
    source.index = 1;
    // The name has a blank, which also separates the fields of a line, and a byte outside ASCII;
    // both must survive the writing and the reading.
    source.name = entry("aineisto \xe4.xml");
    source.identity = identity(2049, 123456789012ULL);
    // The size and the object number above are both larger than 32 bits can hold (4294967295), so
    // a field cut to 32 bits on the way would show.
    source.size = 5000000000LL;
    source.route = ArchiveRouteId::Copy;
    source.archive = entry("aineisto \xe4_3.xml");
    records.push_back(source);
    JournalRecord message = record_of(RecordType::Message);
    message.index = 1;
    message.folder = output_folder_of(2);
    message.name = entry("Yritys_Oy_20051130_12.xml");
    message.number = 12;
    message.identity = identity(2049, 99);
    records.push_back(message);
    JournalRecord copy = record_of(RecordType::Copy);
    copy.index = 1;
    copy.name = entry("~3");
    copy.identity = identity(2050, 5);
    records.push_back(copy);
    JournalRecord route = record_of(RecordType::Route);
    route.index = 1;
    route.route = ArchiveRouteId::Rename;
    records.push_back(route);
    JournalRecord removing = record_of(RecordType::Removing);
    removing.index = 0;
    removing.name = staging_folder_name(4242, 9);
    records.push_back(removing);
    JournalRecord voided = record_of(RecordType::Voided);
    voided.index = 0;
    records.push_back(voided);
    JournalRecord told = record_of(RecordType::Told);
    told.index = 1;
    records.push_back(told);
    records.push_back(record_of(RecordType::Commit));
    return records;
}

bool same_identity_fields(const FileIdentity& left, const FileIdentity& right)
{
    return left.volume == right.volume && left.objectHigh == right.objectHigh && left.object == right.object;
}

TEST(Journal, GivesBackEveryRecordAsWrittenUpToTheCommit)
{
    Held space;
    FileIdentity sourceFolder = identity(2049, 4711);
    ASSERT_FALSE(journal_begin(writer(), space.held, sourceFolder).failed());
    // The name is copied out while the journal is open, because the file is read by this name
    // after the writer has closed it.
    std::string name = writer().name.text;
    EXPECT_EQ(name, "~fvs-journal-1.tmp");
    std::vector<JournalRecord> written = batch_records();
    for (const JournalRecord& record : written) {
        journal_append(writer(), record);
    }
    // The appends above are not checked one by one; this flush must succeed before the records can
    // be expected in the file.
    ASSERT_FALSE(journal_flush(writer()).failed());
    journal_close_kept(writer());
    ReadOutcome last = ReadOutcome::Record;
    std::vector<JournalRecord> read = read_all(space, name.c_str(), last);
    EXPECT_EQ(last, ReadOutcome::End);
    // Nine records are written and ten read, since journal_begin writes the header itself. That is
    // why the loop below compares written[index] with read[index + 1].
    ASSERT_EQ(read.size(), written.size() + 1) << "the header first, then each record";
    EXPECT_EQ(read[0].type, RecordType::Header);
    EXPECT_EQ(read[0].processNumber, process_number());
    EXPECT_TRUE(same_identity_fields(read[0].identity, sourceFolder));
    for (std::size_t index = 0; index < written.size(); ++index) {
        const JournalRecord& want = written[index];
        const JournalRecord& got = read[index + 1];
        SCOPED_TRACE(static_cast<char>(want.type));
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.index, want.index);
        // Each type is compared only in the fields its line carries. Voided, Told and Commit have
        // nothing beyond the type and the index, which are already compared above.
        switch (want.type) {
        case RecordType::Staging:
            EXPECT_EQ(got.folder, want.folder);
            EXPECT_STREQ(got.name.text, want.name.text);
            break;
        case RecordType::Source:
            EXPECT_STREQ(got.name.text, want.name.text);
            EXPECT_TRUE(same_identity_fields(got.identity, want.identity));
            EXPECT_EQ(got.size, want.size);
            EXPECT_EQ(got.route, want.route);
            EXPECT_STREQ(got.archive.text, want.archive.text);
            break;
        case RecordType::Message:
            EXPECT_EQ(got.folder, want.folder);
            EXPECT_STREQ(got.name.text, want.name.text);
            EXPECT_EQ(got.number, want.number);
            EXPECT_TRUE(same_identity_fields(got.identity, want.identity));
            break;
        case RecordType::Copy:
            EXPECT_STREQ(got.name.text, want.name.text);
            EXPECT_TRUE(same_identity_fields(got.identity, want.identity));
            break;
        case RecordType::Route: EXPECT_EQ(got.route, want.route); break;
        case RecordType::Removing: EXPECT_STREQ(got.name.text, want.name.text); break;
        default: break;
        }
    }
    EXPECT_FALSE(journal_is_open(writer()));
}

TEST(Journal, TakesTheNextNameWhileAnotherJournalStands)
{
    Held space;
    // The content is no journal at all: a file that merely has the name is enough to make the
    // writer take the next number, and it must be neither overwritten nor removed.
    test_support::write_file(space.folder / "~fvs-journal-1.tmp", "kept for a person\n");
    ASSERT_FALSE(journal_begin(writer(), space.held, identity(1, 2)).failed());
    EXPECT_STREQ(writer().name.text, "~fvs-journal-2.tmp");
    ASSERT_FALSE(journal_remove(writer(), space.held).failed());
    EXPECT_FALSE(test_support::exists(space.folder / "~fvs-journal-2.tmp"));
    EXPECT_EQ(test_support::read_file(space.folder / "~fvs-journal-1.tmp"), "kept for a person\n");
}

// A line as the journal writes one: its content, a blank, "*" and the content's checksum.
using journal_lines::line_of;

std::string hex(const std::string& text)
{
    std::string digits;
    char pair[3];
    // The byte must be unsigned: a negative char would be widened with its sign, and the byte e4
    // would print as ffffffe4 and be cut to "ff".
    for (unsigned char byte : text) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        digits += pair;
    }
    return digits;
}

struct LineCase {
    const char* label;
    std::string line;  // the line after a good header
    bool isRecord;
};

class JournalLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(JournalLine, IsARecordOnlyWhenItNamesWhatAJournalMayName)
{
    const LineCase& row = GetParam();
    Held space;
    // This header has the form "fvsj1", in which names are written in hexadecimal digits and the
    // header carries no folder identity. The header is good in each row, so one record is read in
    // any case and the row's line decides about a second.
    test_support::write_file(space.folder / "~fvs-journal-1.tmp", line_of("H fvsj1 12") + row.line);
    ReadOutcome last = ReadOutcome::Record;
    std::vector<JournalRecord> read = read_all(space, "~fvs-journal-1.tmp", last);
    EXPECT_EQ(read.size(), row.isRecord ? 2U : 1U);
    EXPECT_EQ(last, row.isRecord ? ReadOutcome::End : ReadOutcome::Damaged);
}

const std::string kLaskut = std::to_string(output_folder_of(0));
const std::string kIdentity = " 2049 0 77";

// Apart from the first three false rows below, where the checksum no longer fits or is cut, the
// checksums are right and the content alone is refused. The changed row replaces "M 0" by "M 1"
// after the checksum was made; the cut one keeps only "C *" and three of its digits. "T 0 0" fails
// because a field is left after the last one expected.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalLine,
    ::testing::Values(
        LineCase{"commit", line_of("C"), true},
        LineCase{"message", line_of("M 0 " + kLaskut + " " + hex("A_1.xml") + " 1" + kIdentity), true},
        LineCase{"checksum_of_other_content", line_of("M 0 " + kLaskut + " " + hex("A_1.xml") + " 1" + kIdentity).replace(0, 3, "M 1"), false},
        LineCase{"cut_short", line_of("C").substr(0, 6), false},
        LineCase{"message_name_with_a_separator", line_of("M 0 " + kLaskut + " " + hex("../A.xml") + " 0" + kIdentity), false},
        LineCase{"message_name_of_another_suffix", line_of("M 0 " + kLaskut + " " + hex("A.sh") + " 0" + kIdentity), false},
        LineCase{"message_into_the_source_folder", line_of("M 0 " + std::to_string(SourceFolder) + " " + hex("A.xml") + " 0" + kIdentity), false},
        LineCase{"message_number_past_the_last", line_of("M 0 " + kLaskut + " " + hex("A_1000000.xml") + " 1000000" + kIdentity), false},
        LineCase{"staging_folder_of_another_form", line_of("S " + kLaskut + " " + hex("Arkisto")), false},
        LineCase{"source_name_dot_dot", line_of("F 0 " + hex("..") + kIdentity + " 10 0 " + hex("a.xml")), false},
        LineCase{"unknown_letter", line_of("X 0"), false},
        LineCase{"route_past_the_last", line_of("R 0 9"), false},
        LineCase{"field_left_over", line_of("T 0 0"), false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// --- Today's form ---

std::string name_field(const std::string& text) { return " " + std::to_string(text.size()) + ":" + text; }

class JournalField : public ::testing::TestWithParam<LineCase> {};

// Each line after a good header of today's form: read as a record exactly when every field
// is within the bound of its own type.
TEST_P(JournalField, IsARecordOnlyWithinItsBounds)
{
    const LineCase& row = GetParam();
    Held space;
    // The header of this form also carries the identity of the source folder, here 2049 0 5, after
    // the process number 12. Names are written as their length in bytes, a colon and the text, so
    // "m.xml" becomes "5:m.xml".
    test_support::write_file(space.folder / "~fvs-journal-1.tmp", line_of("H fvsj2 12 2049 0 5") + row.line);
    ReadOutcome last = ReadOutcome::Record;
    std::vector<JournalRecord> read = read_all(space, "~fvs-journal-1.tmp", last);
    EXPECT_EQ(read.size(), row.isRecord ? 2U : 1U);
    EXPECT_EQ(last, row.isRecord ? ReadOutcome::End : ReadOutcome::Damaged);
}

// The identity and the size of a source record, which stand between its name and its route. The
// blank in front separates it from the name.
const std::string kSource = " 2049 0 77 10";

// The bounds are tried at the edge: index 255 passes and 256 fails, and folder 8 is one past the
// eight folders 0 to 7. 18446744073709551616 is 2 to the 64th and 9223372036854775808 is 2 to the
// 63rd, each one more than its field can hold. "4:m.xml" takes "m.xm" as the name and leaves an
// "l" where a blank must follow.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalField,
    ::testing::Values(
        LineCase{"route_of_the_copy", line_of("R 0 1"), true},
        // A digit past a field's maximum wraps no number: a route of 9 against a last route of 1.
        LineCase{"route_past_the_last", line_of("R 0 9"), false},
        LineCase{"route_past_the_last_in_a_source", line_of("F 0" + name_field("m.xml") + kSource + " 9" + name_field("m.xml")), false},
        LineCase{"index_at_the_last_place_of_a_batch", line_of("T 255"), true},
        LineCase{"index_past_the_last_place_of_a_batch", line_of("T 256"), false},
        LineCase{"index_far_past", line_of("V 99999999999999999999"), false},
        LineCase{"folder_past_the_last", line_of("M 0 8" + name_field("A.xml") + " 0 2049 0 77"), false},
        LineCase{"number_past_999999", line_of("M 0 " + kLaskut + name_field("A_1000000.xml") + " 1000000 2049 0 77"), false},
        LineCase{"identity_past_64_bits", line_of("M 0 " + kLaskut + name_field("A.xml") + " 0 18446744073709551616 0 77"), false},
        LineCase{"size_past_63_bits", line_of("F 0" + name_field("m.xml") + " 2049 0 77 9223372036854775808 0" + name_field("m.xml")), false},
        LineCase{"name_with_blanks", line_of("F 0" + name_field("aineisto 1.xml") + kSource + " 0" + name_field("aineisto 1.xml")), true},
        LineCase{"name_longer_than_told", line_of("F 0 4:m.xml" + kSource + " 0" + name_field("m.xml")), false},
        LineCase{"name_of_the_tools_form", line_of("F 0" + name_field("~fvs-1-1.tmp") + kSource + " 0" + name_field("m.xml")), false},
        LineCase{"renamed_message", line_of("N 0 3" + name_field("A_2.xml") + " 2"), true},
        LineCase{"renamed_to_no_message_name", line_of("N 0 3" + name_field("../A.xml") + " 0"), false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

TEST(Journal, ReadsOnPastADamagedLine)
{
    Held space;
    test_support::write_file(space.folder / "~fvs-journal-1.tmp",
                             line_of("H fvsj2 12 2049 0 5") + "T 0 *00000000\n" + line_of("T 1") + line_of("C"));
    EXPECT_FALSE(journal_reader_open(reader(), space.held, "~fvs-journal-1.tmp").failed());
    JournalRecord record{};
    SysError error;
    std::vector<ReadOutcome> outcomes;
    ReadOutcome outcome;
    // Unlike read_all, this loop goes on after damage and stops only at End. The outcomes are the
    // header, the line with the wrong checksum, "T 1" and the commit.
    while ((outcome = journal_read(reader(), record, error)) != ReadOutcome::End) {
        outcomes.push_back(outcome);
    }
    journal_reader_close(reader());
    EXPECT_EQ(outcomes, (std::vector<ReadOutcome>{ReadOutcome::Record, ReadOutcome::Damaged, ReadOutcome::Record,
                                                  ReadOutcome::Record}));
    // The last call gave End and must have left record alone, so it still holds the commit line
    // read just before.
    EXPECT_EQ(record.type, RecordType::Commit);
}

}  // namespace
