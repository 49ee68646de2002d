// Names of message files and archive copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "delivery/free_names.h"
#include "delivery/source_files.h"
#include "split/name_part.h"
#include "test_support.h"

namespace {

using test_support::TempFolder;

TEST(SanitizeName, KeepsLettersDigitsAndDashOnly)
{
    // Here each byte that is not kept turns into one underscore, so the length stays the same. The
    // ä, blank, & and blank before "Co" give four underscores, and the seven signs after it, the
    // last an underscore already, give seven.
    char name[] = "M\xe4kel\xe4 & Co/..\\:;_x-Y9\x01\xff";
    sanitize_name(name);
    EXPECT_STREQ(name, "M_kel____Co_______x-Y9__");
}

struct DeviceCase {
    std::string name;
    bool device;
};

// GoogleTest finds this function by argument lookup and prints the name of a failed row; without
// it the report would show the raw bytes of the struct.
void PrintTo(const DeviceCase& row, std::ostream* out) { *out << row.name; }

class DeviceName : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceName, IsADeviceOfWindowsAloneOrBeforeADot)
{
    const DeviceCase& row = GetParam();
    EXPECT_EQ(names_a_device(row.name.c_str(), static_cast<int>(row.name.size())), row.device);
}

// The part before the first dot decides, with blanks at its end left out: "Aux .txt" and
// "com1.tar.gz" are devices, while ".NUL" has nothing before its dot. The middle byte of "N\xd5L"
// is U with the high bit set, which must not pass for U.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceName,
    ::testing::Values(DeviceCase{"NUL", true}, DeviceCase{"nul", true}, DeviceCase{"Con", true}, DeviceCase{"PRN", true},
                      DeviceCase{"aUx", true}, DeviceCase{"COM1", true}, DeviceCase{"com9", true},
                      DeviceCase{"LPT5", true},
                      // ISO-8859-1's superscript one, two and three are digits of a device too.
                      DeviceCase{"COM\xb9", true}, DeviceCase{"lpt\xb2", true}, DeviceCase{"LPT\xb3", true},
                      DeviceCase{"NUL.xml", true}, DeviceCase{"com1.tar.gz", true}, DeviceCase{"Aux .txt", true},
                      DeviceCase{"PRN ", true},
                      // Not a device: no number, a number out of range, a longer name, an underscore.
                      DeviceCase{"COM", false}, DeviceCase{"COM0", false}, DeviceCase{"LPT10", false},
                      DeviceCase{"COM\xb4", false}, DeviceCase{"CONSOLE", false}, DeviceCase{"NUL_", false},
                      DeviceCase{"NUL_.xml", false}, DeviceCase{".NUL", false}, DeviceCase{"xNUL", false},
                      DeviceCase{"CO", false}, DeviceCase{"", false}, DeviceCase{"N\xd5L", false}));

struct UniqueCase {
    const char* label;
    std::string path;                // relative to the folder
    std::vector<std::string> taken;  // entries that exist; a trailing "/" makes a folder
    std::string result;
    bool free;
};

// An entry must not be empty, since back() needs a character. A folder can be put where a file
// would stand, to show that either kind blocks a name.
void make_entries(const TempFolder& folder, const std::vector<std::string>& taken)
{
    for (const auto& entry : taken) {
        if (entry.back() == '/') {
            test_support::make_folder(folder / entry);
        } else {
            test_support::write_file(folder / entry, "taken");
        }
    }
}

// The first free name of a base in a folder held as the run holds its folders.
std::string first_free(const TempFolder& folder, NameForm form, const std::string& base)
{
    HeldFolder held;
    // ASSERT returns without a value and so needs a void function. EXPECT records the failure and
    // lets the call go on.
    EXPECT_EQ(hold_folder(held, folder.path().c_str(), false).outcome, HoldOutcome::Held);
    // The rows expect the search to begin with the bare name, except that an empty message base
    // begins at 1: "" gives 1.xml, not .xml.
    FreeName free = find_free_name(held, form, base.c_str(), static_cast<int>(base.size()),
                                   first_number(form, static_cast<int>(base.size())));
    release_folder(held);
    return free.outcome == FreeOutcome::Free ? std::string(free.name.text) : std::string("none");
}

class XmlName : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(XmlName, TakesTheFirstFreeSuffix)
{
    const UniqueCase& row = GetParam();
    TempFolder folder;
    make_entries(folder, row.taken);
    EXPECT_EQ(first_free(folder, NameForm::Message, row.path), row.free ? row.result : "none");
}

// Numbers are tried upwards, so a gap is used: with A.xml and A_2.xml taken the answer is A_1.xml.
// The suffix brings its own underscore, which turns the base "_" into __1.xml.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlName,
    ::testing::Values(
        UniqueCase{"plain", "Yritys_Oy", {}, "Yritys_Oy.xml", true},
        UniqueCase{"numbered", "Yritys_Oy", {"Yritys_Oy.xml", "Yritys_Oy_1.xml"}, "Yritys_Oy_2.xml", true},
        UniqueCase{"gap_is_filled", "A", {"A.xml", "A_2.xml"}, "A_1.xml", true},
        UniqueCase{"folder_counts_as_taken", "A", {"A.xml/"}, "A_1.xml", true},
        UniqueCase{"empty_name_part", "", {}, "1.xml", true},
        UniqueCase{"empty_name_part_numbered", "", {"1.xml", "2.xml"}, "3.xml", true},
        UniqueCase{"two_empty_values", "_", {"_.xml"}, "__1.xml", true}),
    [](const ::testing::TestParamInfo<UniqueCase>& info) { return std::string(info.param.label); });

class ArchiveName : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(ArchiveName, InsertsTheNumberBeforeTheLastDotOfTheFileName)
{
    const UniqueCase& row = GetParam();
    TempFolder folder;
    make_entries(folder, row.taken);
    EXPECT_EQ(first_free(folder, NameForm::Archive, row.path), row.free ? row.result : "none");
}

// A dot counts even at either end: .xml becomes _1.xml and x. becomes x_1., while a name without a
// dot gets the number at its end. In the first row a numbered copy exists, but the plain name is
// free and is taken.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveName,
    ::testing::Values(
        UniqueCase{"plain", "aineisto.txt", {"aineisto_1.txt"}, "aineisto.txt", true},
        UniqueCase{"second_number", "aineisto.txt", {"aineisto.txt", "aineisto_1.txt"}, "aineisto_2.txt", true},
        UniqueCase{"last_dot", "a.b.c", {"a.b.c"}, "a.b_1.c", true},
        UniqueCase{"only_dot_first", ".xml", {".xml"}, "_1.xml", true},
        UniqueCase{"no_dot", "LASKU", {"LASKU"}, "LASKU_1", true},
        UniqueCase{"dot_at_end", "x.", {"x."}, "x_1.", true},
        UniqueCase{"folder_counts_as_taken", "a.txt", {"a.txt/"}, "a_1.txt", true}),
    [](const ::testing::TestParamInfo<UniqueCase>& info) { return std::string(info.param.label); });

TEST(ArchiveName, DotInTheFolderNameIsNeverUsed)
{
    TempFolder folder;
    test_support::make_folder(folder / "v1.0");
    test_support::write_file(folder / "v1.0/LASKU", "taken");
    HeldFolder held;
    ASSERT_EQ(hold_folder(held, (folder / "v1.0").c_str(), false).outcome, HoldOutcome::Held);
    // The base is the bare file name with its length, 5, and the search starts at 0. If the path
    // of the held folder were searched for a dot, the number would land inside v1.0 and not after
    // LASKU.
    FreeName free = find_free_name(held, NameForm::Archive, "LASKU", 5, 0);
    release_folder(held);
    EXPECT_EQ(std::string(free.name.text), "LASKU_1");
}

}  // namespace
