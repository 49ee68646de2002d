// The delivery of a material file: whole, once, or not at all. A failure after files were
// written for it deletes them again; a root that cannot be delivered makes the file
// invalid; a file of its own failure does not hold back the others; the temporary files a
// crashed run left are removed; a file size limit is a failed write.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::exists;
using test_support::list_tree;
using test_support::read_file;

// The process number in a temporary name differs from run to run.
std::string without_process_number(const std::string& text)
{
    return std::regex_replace(text, std::regex("~fvs-[0-9]+-"), "~fvs-PID-");
}

TEST(WholeDelivery, AWriteFailureAtTheThirdOfFiveMessagesLeavesNothingAndTheNextRunDeliversEachOnce)
{
    Workspace space;
    std::string material;
    std::vector<std::string> bills;
    for (int index = 1; index <= 5; ++index) {
        bills.push_back(invoice("Myyja " + std::to_string(index), "20260101"));
        material += bills.back() + "\r\n";
    }
    space.put("m.xml", material);
    // Each message file takes two writes, its bytes and its CR LF: the fifth is the third's.
    auto failed = space.run_with_faults("write@Laskut/~fvs#5");
    EXPECT_EQ(failed.exitCode, 7);
    EXPECT_EQ(failed.output, processing("m.xml") + writing("Laskut\\Myyja_1_20260101.xml") +
                                 writing("Laskut\\Myyja_2_20260101.xml") + writing("Laskut\\Myyja_3_20260101.xml") +
                                 kIoError + kWriteFailedLine + kRolledBack + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
    EXPECT_EQ(read_file(space.source("m.xml")), material);

    auto again = space.run();
    EXPECT_EQ(again.exitCode, 0);
    std::string lines = processing("m.xml");
    std::vector<std::string> files = {"Saapuneet aineistot/Arkisto/m.xml"};
    for (int index = 1; index <= 5; ++index) {
        std::string name = "Myyja_" + std::to_string(index) + "_20260101.xml";
        lines += writing("Laskut\\" + name);
        files.push_back("Laskut/" + name);
        EXPECT_EQ(read_file(space.at("Laskut/" + name)), written(bills[static_cast<std::size_t>(index - 1)]));
    }
    EXPECT_EQ(again.output, lines + archiving("m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, files));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), material);
}

TEST(WholeDelivery, AFailedDeletionInTheRollbackIsToldInsteadOfTheRollbackLine)
{
    Workspace space;
    std::string material = invoice("Eka", "1") + invoice("Toka", "2");
    space.put("m.xml", material);
    auto run = space.run_with_faults("write@Laskut/~fvs#3,delete@Laskut/~fvs#1+");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(without_process_number(run.output),
              processing("m.xml") + writing("Laskut\\Eka_1.xml") + writing("Laskut\\Toka_2.xml") + kIoError +
                  kWriteFailedLine + kIoError + kDeleteFailedLine + line("   Laskut\\~fvs-PID-1.tmp\\Eka_1.tmp") + kIoError +
                  kDeleteFailedLine + line("   Laskut\\~fvs-PID-1.tmp\\Toka_2.tmp") + closing_lines());
    // What stays is in the run's staging folder under names no program takes for a message,
    // and the next run removes it.
    auto tree = list_tree(space.folder.path());
    EXPECT_EQ(tree.size(), kEmptyLayout.size() + 4);
    for (const std::string& entry : tree) {
        EXPECT_EQ(entry.find(".xml"), entry == "Saapuneet aineistot/m.xml" ? entry.size() - 4 : std::string::npos)
            << entry;
    }
    auto again = space.run();
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Eka_1.xml", "Laskut/Toka_2.xml", "Saapuneet aineistot/Arkisto/m.xml"}));
}

struct InvalidCase {
    const char* label;
    std::string material;
    std::size_t invalidAt;  // offset of the root start tag's "<"
    std::string linesBefore;  // the lines of messages written before it
};

class InvalidRoot : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidRoot, MakesTheFileInvalidAtItsTagAndLeavesNothing)
{
    const InvalidCase& row = GetParam();
    Workspace space;
    space.put("m.xml", row.material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 8);
    std::string rollback = row.linesBefore.empty() ? "" : kRolledBack;
    EXPECT_EQ(run.output, processing("m.xml") + row.linesBefore + invalid_at(row.invalidAt) + rollback + kBlankLine +
                              closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
    EXPECT_EQ(read_file(space.source("m.xml")), row.material);
}

const std::string kFirst = invoice("Eka", "1");
const std::string kFirstLine = writing("Laskut\\Eka_1.xml");
const std::string kWithoutDeclaration = "<Finvoice><SellerPartyDetails><SellerOrganisationName>Ilman"
                                        "</SellerOrganisationName></SellerPartyDetails></Finvoice>";

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidRoot,
    ::testing::Values(
        InvalidCase{"root_whose_end_tag_is_missing",
                    kFirst + "\r\n" + kDeclaration1 + "\r\n<Finvoice><SellerPartyDetails>",
                    kFirst.size() + 2 + kDeclaration1.size() + 2, kFirstLine},
        InvalidCase{"root_whose_end_tag_comes_after_another_declaration",
                    kFirst + kDeclaration1 + "<Finvoice/>" + invoice("Seuraava", "2"), kFirst.size() + kDeclaration1.size(),
                    kFirstLine},
        InvalidCase{"root_without_a_declaration_whose_end_comes_after_one",
                    "<Finvoice><A>x</A>" + kFirst, 0, ""}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.label); });

// A message without a declaration since the previous message (or the start of the file) is
// delivered from its root start tag through its end tag, named from its values like any
// other; the bytes before it are not copied.
struct WithoutDeclarationCase {
    const char* label;
    std::vector<std::string> pieces;   // the material, piece by piece
    std::vector<int> messages;         // the pieces that are messages, in their order
    std::vector<std::string> names;    // each message's file
};

class WithoutDeclaration : public ::testing::TestWithParam<WithoutDeclarationCase> {};

TEST_P(WithoutDeclaration, IsDeliveredFromItsRootStartTag)
{
    const WithoutDeclarationCase& row = GetParam();
    Workspace space;
    std::string material;
    for (const std::string& piece : row.pieces) {
        material += piece;
    }
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    std::string lines = processing("m.xml");
    std::vector<std::string> files = {"Saapuneet aineistot/Arkisto/m.xml"};
    for (std::size_t index = 0; index < row.names.size(); ++index) {
        lines += writing(row.names[index]);
        std::string path = row.names[index];
        std::replace(path.begin(), path.end(), '\\', '/');
        files.push_back(path);
        EXPECT_EQ(read_file(space.at(path)), written(row.pieces[static_cast<std::size_t>(row.messages[index])]))
            << row.names[index];
    }
    EXPECT_EQ(run.output, lines + archiving("m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, files));
}

const std::string kSoapWithoutDeclaration =
    "<SOAP-ENV:Envelope><SOAP-ENV:Header><eb:MessageHeader>x</eb:MessageHeader></SOAP-ENV:Header>"
    "</SOAP-ENV:Envelope>\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, WithoutDeclaration,
    ::testing::Values(
        WithoutDeclarationCase{"alone", {kWithoutDeclaration}, {0}, {"Laskut\\Ilman_.xml"}},
        WithoutDeclarationCase{"first", {kWithoutDeclaration, "\r\n", kFirst}, {0, 2},
                               {"Laskut\\Ilman_.xml", "Laskut\\Eka_1.xml"}},
        WithoutDeclarationCase{"between_two", {kFirst, "\r\n", kWithoutDeclaration, "\r\n", invoice("Toka", "2")},
                               {0, 2, 4}, {"Laskut\\Eka_1.xml", "Laskut\\Ilman_.xml", "Laskut\\Toka_2.xml"}},
        WithoutDeclarationCase{"last", {kFirst, "\r\n", kWithoutDeclaration}, {0, 2},
                               {"Laskut\\Eka_1.xml", "Laskut\\Ilman_.xml"}},
        WithoutDeclarationCase{"feedback", {kFirst, "<Finvoiceack><A>x</A></Finvoiceack>"}, {0, 1},
                               {"Laskut\\Eka_1.xml", "Virhepalautteet\\Finvoiceack.xml"}},
        WithoutDeclarationCase{"after_a_soap_envelope_that_has_none", {kSoapWithoutDeclaration, kWithoutDeclaration}, {1},
                               {"Laskut\\Ilman_.xml"}}),
    [](const ::testing::TestParamInfo<WithoutDeclarationCase>& info) { return std::string(info.param.label); });

// The public sample of a proforma invoice without a declaration, where the checkout has the
// shared samples beside it.
TEST(WithoutDeclaration, TheProformaSampleIsDelivered)
{
    std::string sample = std::string(FVS_SOURCE_DIR) + "/../shared/realdata/finvoice201_proforma_nodecl_a.xml";
    if (!exists(sample)) {
        GTEST_SKIP() << "the shared samples are not beside this checkout";
    }
    Workspace space;
    std::string bytes = read_file(sample);
    space.put("proforma.xml", bytes);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    std::size_t end = bytes.rfind("</Finvoice>") + std::string("</Finvoice>").size();
    EXPECT_EQ(run.output, processing("proforma.xml") + writing("Laskut\\Test_20150727.xml") + archiving("proforma.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Test_20150727.xml")), bytes.substr(0, end) + "\r\n");
}

TEST(WholeDelivery, ACorruptFileBetweenTwoGoodOnesHoldsNeitherBack)
{
    Workspace space;
    std::string good = invoice("Hyva", "1");
    std::string broken = invoice("Rikki", "2");
    broken[70] = '\0';
    std::string later = invoice("Myohempi", "3");
    space.put("a.xml", good);
    space.put("b.xml", broken);
    space.put("c.xml", later);
    space.parameters("FinvoiceFolder = Laskut\r\n");
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 8);
    std::string expected = processing("a.xml") + writing("Laskut\\Hyva_1.xml") + archiving("a.xml") + kBlankLine +
                           processing("b.xml") + invalid_at(70) + kBlankLine + processing("c.xml") +
                           writing("Laskut\\Myohempi_3.xml") + archiving("c.xml") + kBlankLine;
    EXPECT_EQ(run.output, expected + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(expected));
    EXPECT_EQ(read_file(space.at("Laskut/Hyva_1.xml")), written(good));
    EXPECT_EQ(read_file(space.at("Laskut/Myohempi_3.xml")), written(later));
    EXPECT_EQ(read_file(space.source("b.xml")), broken);
    EXPECT_FALSE(exists(space.source("a.xml")));
    EXPECT_FALSE(exists(space.source("c.xml")));
}

// A rolled-back file frees the names it had taken: the next file of the run is given them
// again, as the first free ones, and not the numbers after them.
TEST(WholeDelivery, NamesARolledBackFileHadTakenAreGivenAgainInTheSameRun)
{
    Workspace space;
    std::string first = invoice("Sama", "1", "<Row>a</Row>\r\n");
    std::string second = invoice("Sama", "1", "<Row>b</Row>\r\n");
    // The third root has no end tag: found after the first two are written.
    std::string broken = first + second + kDeclaration15 + "\r\n<Finvoice Version=\"3.0\">\r\n<Row/>\r\n";
    std::size_t root = broken.rfind("<Finvoice");
    std::string later = invoice("Sama", "1", "<Row>c</Row>\r\n");
    space.put("a.xml", broken);
    space.put("b.xml", later);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 8);
    EXPECT_EQ(run.output, processing("a.xml") + writing("Laskut\\Sama_1.xml") + writing("Laskut\\Sama_1_1.xml") +
                              invalid_at(root) + kRolledBack + kBlankLine + processing("b.xml") +
                              writing("Laskut\\Sama_1.xml") + archiving("b.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Sama_1.xml")), written(later));
    EXPECT_FALSE(exists(space.at("Laskut/Sama_1_1.xml")));
}

TEST(WholeDelivery, AFileThatCannotBeOpenedIsPassedOverAndTheFirstFailureIsTheRunsCode)
{
    Workspace space;
    space.put("a.xml", invoice("Eka", "1"));
    space.put("b.xml", invoice("Toka", "2") + "<Finvoice>");
    space.put("c.xml", invoice("Kolmas", "3"));
    auto run = space.run_with_faults("open_read@aineistot/a.xml");
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, processing("a.xml") + kIoError + kOpenFailedLine + kBlankLine +
                              processing("b.xml") + writing("Laskut\\Toka_2.xml") +
                              invalid_at(invoice("Toka", "2").size()) + kRolledBack + kBlankLine +
                              processing("c.xml") + writing("Laskut\\Kolmas_3.xml") + archiving("c.xml") +
                              kBlankLine + closing_lines());
    EXPECT_TRUE(exists(space.source("a.xml")));
    EXPECT_TRUE(exists(space.source("b.xml")));
    EXPECT_FALSE(exists(space.source("c.xml")));
}

// The pass reads each source once, through a window of its own: every read and seek of it
// that fails fails the file, the messages found before included, and leaves nothing.
TEST(WholeDelivery, EveryFailedReadOrSeekOfTheSourceFailsTheFile)
{
    std::string material;
    for (int index = 0; index < 40; ++index) {
        material += invoice("Myyja " + std::to_string(index), "1", std::string(30000, 'r') + "\r\n");
    }
    int failures = 0;
    for (const char* operation : {"seek", "read"}) {
        for (int nth = 1; nth < 50; ++nth) {
            Workspace space;
            space.put("m.xml", material);
            auto run = space.run_with_faults(std::string(operation) + "@aineistot/m.xml#" + std::to_string(nth));
            if (run.exitCode == 0) {
                break;  // past the last such call of the run
            }
            ++failures;
            EXPECT_EQ(run.exitCode, 7) << operation << nth;
            EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"})) << operation << nth;
            EXPECT_EQ(read_file(space.source("m.xml")), material) << operation << nth;
        }
    }
    EXPECT_GT(failures, 3);
}

TEST(WholeDelivery, LeftoversOfACrashedRunAreRemovedAndNothingElse)
{
    Workspace space;
    const std::vector<std::string> leftovers = {"Laskut/~fvs-123-4.tmp", "Virhepalautteet/~fvs-9-1.tmp",
                                                "Vastaanottoilmoitukset/~fvs-1-1.tmp",
                                                "Saapuneet aineistot/Arkisto/~fvs-77-12.tmp"};
    const std::vector<std::string> foreign = {"Laskut/~fvs-x-4.tmp", "Laskut/~fvs-1-2.tmp.xml", "Laskut/fvs-1-2.tmp",
                                              "Laskut/~fvs-12.tmp", "Laskut/~fvs--1.tmp"};
    for (const std::string& folder : {"Laskut", "Virhepalautteet", "Vastaanottoilmoitukset",
                                      "Saapuneet aineistot/Arkisto"}) {
        test_support::make_folder(space.at(folder));
    }
    for (const std::string& name : leftovers) {
        test_support::write_file(space.at(name), "cut");
    }
    for (const std::string& name : foreign) {
        test_support::write_file(space.at(name), "not ours");
    }
    space.put("m.xml", invoice("Eka", "1"));
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(list_tree(space.folder.path()),
              with(with(kEmptyLayout, foreign), {"Laskut/Eka_1.xml", "Saapuneet aineistot/Arkisto/m.xml"}));
}

TEST(WholeDelivery, AFileSizeLimitIsAFailedWriteAndNotADeath)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "Windows has no file size limit of the process (ulimit -f, SIGXFSZ)";
    }
    Workspace space;
    std::string big = invoice("Suuri", "1", std::string(3000, 'x') + "\r\n");
    space.put("m.xml", big);
    // ulimit -f counts blocks of 1,024 bytes: the message file cannot reach its end.
    auto run = test_support::run_tool("/bin/sh", {"-c", std::string("ulimit -f 2 && exec '") + FVS_TOOL + "'"},
                                      space.folder.path());
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Suuri_1.xml") + line("   File too large") +
                              kWriteFailedLine + kRolledBack + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
}

}  // namespace
