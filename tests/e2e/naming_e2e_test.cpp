// Names that cannot be had: a name the file system refuses is a file that cannot be
// created, and no name is given in a source folder that is also an output folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::exists;
using test_support::read_file;

// A long value with a short output folder: the name part is cut so that each name, with the
// suffix its number gives it, fits the 255 bytes a file system takes for a name. Three
// messages of one long value are all delivered.
TEST(Naming, ANameIsCutToFitTheFileSystemWithItsSuffix)
{
    Workspace space;
    space.parameters("FinvoiceFolder = L\r\nFinvoiceArchiveFolder = L\\Arkisto\r\n");
    std::string seller(251, 'S');
    std::vector<std::string> bills;
    for (const char* date : {"1", "2", "3"}) {
        bills.push_back(invoice(seller, date));
    }
    space.put("a.txt", bills[0] + bills[1] + bills[2]);
    auto run = space.run();
    // "L\\" and the value fill the 253 characters of folder and name part; the plain name
    // then has 255 bytes, and a numbered one keeps the first 249 bytes of the value.
    std::vector<std::string> names = {std::string(251, 'S') + ".xml", std::string(249, 'S') + "_1.xml",
                                      std::string(249, 'S') + "_2.xml"};
    std::string expected = processing("a.txt");
    for (const std::string& name : names) {
        EXPECT_EQ(name.size(), 255u);
        expected += writing("L\\" + name);
    }
    expected += archiving("a.txt") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, expected + closing_lines());
    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(read_file(space.at("L/" + names[index])), written(bills[index]));
    }
    EXPECT_EQ(read_file(space.at("L/Log.txt")), log_form(expected));
}

// The source folder is also the feedback folder under another spelling: the run would free
// names it names into, and split its own output again. The folders are refused once they
// exist, before the source folder is searched.
TEST(Naming, SourceFolderThatIsAlsoAnOutputFolderIsRefusedBeforeAnyNameIsGiven)
{
    Workspace space;
    space.parameters("SourceFolder = In\r\nSourceArchiveFolder = In\\Arkisto\r\nFinvoiceackFolder = .\\In\r\n"
                     "FinvoiceackArchiveFolder = In\\Arkisto2\r\n");
    test_support::make_folder(space.at("In"));
    std::string delivered = feedback("first");
    std::string later = feedback("second");
    test_support::write_file(space.at("In/Finvoiceack.xml"), delivered);
    test_support::write_file(space.at("In/z.txt"), later);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, line("Samaa kansiota ei saa k\xe4ytt\xe4\xe4 kahdessa parametrissa: SourceFolder") +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("In/Finvoiceack.xml")), delivered);
    EXPECT_EQ(read_file(space.at("In/z.txt")), later);
    EXPECT_FALSE(exists(space.at("In/Finvoiceack_1.xml")));
}

// Windows file names ignore letter case: there a name that differs from a taken one only in
// case is taken too and gets a number; Linux keeps both plain.
TEST(Naming, NamesDifferingOnlyInCaseAsEachSystemTellsThem)
{
    Workspace space;
    std::string lower = invoice("Oy", "1");
    std::string upper = invoice("OY", "1");
    space.put("m.xml", lower + upper);
    auto run = space.run();
    std::string second = test_support::tool_is_windows() ? "OY_1_1.xml" : "OY_1.xml";
    EXPECT_EQ(run.exitCode, 0);
    // On Windows the second name is found taken by the first when its file is made, before
    // its line: the line names the file that holds it.
    std::string lines = writing("Laskut\\Oy_1.xml") + writing("Laskut\\" + second) + archiving("m.xml");
    EXPECT_EQ(run.output, processing("m.xml") + lines + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Oy_1.xml")), written(lower));
    EXPECT_EQ(read_file(space.at("Laskut/" + second)), written(upper));
}

// A folder below a plain file: the path goes through something that is not a folder, on
// either system (the folders are reached level by level).
TEST(Naming, FolderBelowAPlainFileIsNotADirectory)
{
    Workspace space;
    test_support::write_file(space.at("Tiedosto"), "plain");
    space.parameters("FinvoiceFolder = Tiedosto\\Laskut\r\n");
    auto run = space.run();
    std::string error = "Not a directory";
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, line(error) + line("   Kansion luonti ep\xe4onnistui") + line("   Tiedosto\\Laskut") +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Tiedosto")), "plain");
}

// --- One exact set of planned names ---

struct PlannedCase {
    const char* label;
    std::vector<std::string> values;  // the seller's name of each invoice, the template's one path
    std::vector<std::string> names;   // the file each gets
};

class PlannedNames : public ::testing::TestWithParam<PlannedCase> {};

// Whatever rule formed a name, once planned it is taken for every later one: each line names
// the file that gets its message, and no name comes twice.
TEST_P(PlannedNames, EachLineNamesTheFileThatGetsTheMessage)
{
    const PlannedCase& row = GetParam();
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\nFinvoiceFileName = SellerPartyDetails/SellerOrganisationName\r\n");
    std::string material;
    for (const std::string& value : row.values) {
        material += invoice(value, "1");
    }
    space.put("m.xml", material);
    auto run = space.run();
    std::string lines = processing("m.xml");
    for (const std::string& name : row.names) {
        lines += writing("Laskut\\" + name);
    }
    lines += archiving("m.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    for (std::size_t index = 0; index < row.names.size(); ++index) {
        EXPECT_EQ(read_file(space.at("Laskut/" + row.names[index])), written(invoice(row.values[index], "1")))
            << row.names[index];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlannedNames,
    ::testing::Values(
        // An empty value is numbered without an underscore: its "1.xml" is the first value's.
        PlannedCase{"a_number_and_an_empty_value", {"1", "", "2"}, {"1.xml", "2.xml", "2_1.xml"}},
        PlannedCase{"a_numbered_name_given_as_a_value", {"a 1", "a", "a"}, {"a_1.xml", "a.xml", "a_2.xml"}}),
    [](const ::testing::TestParamInfo<PlannedCase>& info) { return std::string(info.param.label); });

TEST(PlannedNames, TwentyThousandInvoicesOfThreeHundredSellersEachGetANameOfTheirOwn)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "20,000 files take minutes under Wine; the names are planned alike on both systems";
    }
    Workspace space;
    std::string material;
    std::vector<int> seen(300, 0);
    std::string lines = processing("m.xml");
    std::vector<std::pair<std::string, std::string>> files;
    for (int index = 0; index < 20000; ++index) {
        int seller = (index * 7) % 300;
        std::string value = "Myyja " + std::to_string(seller);
        std::string bill = invoice(value, "20261224");
        material += bill;
        int number = seen[static_cast<std::size_t>(seller)]++;
        std::string name = "Myyja_" + std::to_string(seller) + "_20261224" +
                           (number > 0 ? "_" + std::to_string(number) : "") + ".xml";
        lines += writing("Laskut\\" + name);
        if (index % 997 == 0) {
            files.emplace_back(name, bill);
        }
    }
    lines += archiving("m.xml") + kBlankLine;
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output == lines + closing_lines()) << "the lines differ";
    EXPECT_EQ(test_support::list_tree(space.at("Laskut")).size(), 20001U);
    for (const auto& [name, bill] : files) {
        EXPECT_EQ(read_file(space.at("Laskut/" + name)), written(bill)) << name;
    }
}

// --- A name whose query fails ---

// The query of a final name that fails with another error than "no such entry" is the
// creation's failure: told at once, after the file's own line, and the rollback.
TEST(QueryOfAFinalName, FailsTheMessageRightAfterItsLine)
{
    Workspace space;
    std::string material = invoice("A", "1") + invoice("B", "2") + invoice("C", "3");
    space.put("m.xml", material);
    auto run = space.run_with_faults("query@Laskut/B=13");
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\A_1.xml") + writing("Laskut\\B_2.xml") +
                              line("   Permission denied") + kOpenFailedLine + kRolledBack + closing_lines());
    EXPECT_EQ(test_support::list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
    EXPECT_EQ(read_file(space.source("m.xml")), material);
}

TEST(QueryOfAFinalName, FailsTheArchiveStepWithTheArchivePath)
{
    Workspace space;
    std::string bill = invoice("A", "1");
    space.put("m.xml", bill);
    auto run = space.run_with_faults("query@Arkisto/m.xml=13");
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\A_1.xml") + archiving("m.xml") +
                              line("   Permission denied") + kOpenFailedLine +
                              line("   Saapuneet aineistot\\Arkisto\\m.xml") + kRolledBack + closing_lines());
    EXPECT_EQ(test_support::list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
    EXPECT_EQ(read_file(space.source("m.xml")), bill);
}

// --- The values a name is made of ---

struct ValueCase {
    const char* label;
    std::string content;  // inside the invoice's root element
    std::string name;
};

class ValuesOfThePaths : public ::testing::TestWithParam<ValueCase> {};

// Each step of a path is an element that ends: its first end tag after its start closes what
// the next step is sought in, and an element that never ends holds no value.
TEST_P(ValuesOfThePaths, ComeFromElementsThatEnd)
{
    const ValueCase& row = GetParam();
    Workspace space;
    std::string bill = kDeclaration15 + "\r\n<Finvoice Version=\"3.0\">" + row.content +
                       "<InvoiceDetails><InvoiceDate>1</InvoiceDate></InvoiceDetails></Finvoice>";
    space.put("m.xml", bill);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\" + row.name) + archiving("m.xml") + kBlankLine +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/" + row.name)), written(bill));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValuesOfThePaths,
    ::testing::Values(
        ValueCase{"both_steps_end",
                  "<SellerPartyDetails><SellerOrganisationName>Oy</SellerOrganisationName></SellerPartyDetails>", "Oy_1.xml"},
        ValueCase{"the_enclosing_step_never_ends", "<SellerPartyDetails><SellerOrganisationName>Oy</SellerOrganisationName>",
                  "_1.xml"},
        ValueCase{"the_enclosing_step_ends_before_the_final_one",
                  "<SellerPartyDetails><SellerOrganisationName>Oy</SellerPartyDetails></SellerOrganisationName>", "_1.xml"},
        ValueCase{"the_final_step_never_ends", "<SellerPartyDetails><SellerOrganisationName>Oy</SellerPartyDetails>",
                  "_1.xml"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

// A name the listing at the run's start found taken and another program has deleted since:
// the first free name is the one it freed, for a message as for an archive copy.
struct FreedCase {
    const char* label;
    std::string freed;     // deleted by the hook as the run opens its material file
    std::string lines;     // the run's lines before the closing ones
    std::vector<std::string> tree;
};

class FreedAfterTheListing : public ::testing::TestWithParam<FreedCase> {};

TEST_P(FreedAfterTheListing, TheFreedNameIsTheFirstFree)
{
    const FreedCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    for (const char* taken : {"Laskut/Yritys_Oy_20051130.xml", "Laskut/Yritys_Oy_20051130_1.xml",
                              "Saapuneet aineistot/Arkisto/m.xml", "Saapuneet aineistot/Arkisto/m_1.xml"}) {
        std::string path = space.at(taken);
        test_support::make_folder(path.substr(0, path.rfind('/')));
        test_support::write_file(path, "taken\n");
    }
    auto run = space.run_with_hook("open_read@m.xml=hook", "rm '" + row.freed + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + row.lines + kBlankLine + closing_lines());
    EXPECT_EQ(test_support::list_tree(space.folder.path()), with(kEmptyLayout, row.tree));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreedAfterTheListing,
    ::testing::Values(
        FreedCase{"a_message_name", "Laskut/Yritys_Oy_20051130_1.xml",
                  writing("Laskut\\Yritys_Oy_20051130_1.xml") + archiving("m_2.xml"),
                  {"Laskut/Yritys_Oy_20051130.xml", "Laskut/Yritys_Oy_20051130_1.xml",
                   "Saapuneet aineistot/Arkisto/m.xml", "Saapuneet aineistot/Arkisto/m_1.xml",
                   "Saapuneet aineistot/Arkisto/m_2.xml"}},
        FreedCase{"an_archive_name", "Saapuneet aineistot/Arkisto/m_1.xml",
                  writing("Laskut\\Yritys_Oy_20051130_2.xml") + archiving("m_1.xml"),
                  {"Laskut/Yritys_Oy_20051130.xml", "Laskut/Yritys_Oy_20051130_1.xml", "Laskut/Yritys_Oy_20051130_2.xml",
                   "Saapuneet aineistot/Arkisto/m.xml", "Saapuneet aineistot/Arkisto/m_1.xml"}}),
    [](const ::testing::TestParamInfo<FreedCase>& info) { return std::string(info.param.label); });

}  // namespace
