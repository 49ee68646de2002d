// A final name that another program takes between the planning and the commit: the
// message gets the next free number and a second "Kirjoitetaan" line that names it, so the
// last line for a message names the file that holds it; nothing is overwritten, and the
// other program's file stays as it wrote it. The second line comes when the message is
// named, after the material file's "Arkistoidaan" line, which was told at the planning. The
// other program acts through the test build's hook just before the commit renames the
// staged file to its final name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;

const std::string kOthers = "toisen ohjelman tiedosto\n";

struct TakenCase {
    const char* label;
    std::string parameters;                                 // besides FinvoiceFolder = Laskut
    std::vector<std::pair<std::string, std::string>> sources;  // material files: name, messages
    std::vector<std::string> before;                        // files in Laskut before the run
    std::string staged;                                     // the staged file whose commit the hook precedes
    std::vector<std::string> taken;                         // what the other program creates in Laskut then
    std::string lines;                                      // the run's lines before the closing ones
    std::vector<std::pair<std::string, std::string>> files; // in Laskut afterwards: name, message
};

class TakenBeforeTheCommit : public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenBeforeTheCommit, TheMessageGetsTheNextFreeNameAndASecondLine)
{
    const TakenCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\n" + row.parameters);
    for (const auto& [name, bytes] : row.sources) {
        space.put(name, bytes);
    }
    test_support::make_folder(space.at("Laskut"));
    for (const std::string& name : row.before) {
        test_support::write_file(space.at("Laskut/" + name), kOthers);
    }
    std::string command;
    for (const std::string& name : row.taken) {
        command += (command.empty() ? "" : "; ") + std::string("printf '%s' '") + kOthers + "' > 'Laskut/" + name + "'";
    }
    auto run = run_tool(FVS_TOOL_FAULTS, {}, space.folder.path(),
                        {"FVS_FAULTS=rename@/" + row.staged + "=hook", "FVS_HOOK=" + command});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, row.lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(row.lines));
    std::vector<std::string> tree = {"Laskut/Log.txt", "Laskut/" + test_support::kHistoryForm, "Param.txt"};
    for (const auto& [name, bytes] : row.sources) {
        tree.push_back("Saapuneet aineistot/Arkisto/" + name);
        EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/" + name)), bytes) << name;
    }
    for (const auto& [name, message] : row.files) {
        tree.push_back("Laskut/" + name);
        EXPECT_EQ(read_file(space.at("Laskut/" + name)), written(message)) << name;
    }
    for (const std::vector<std::string>* others : {&row.before, &row.taken}) {
        for (const std::string& name : *others) {
            tree.push_back("Laskut/" + name);
            EXPECT_EQ(read_file(space.at("Laskut/" + name)), kOthers) << name << ": the other program's file";
        }
    }
    EXPECT_EQ(test_support::history_form(list_tree(space.folder.path())), with(kEmptyLayout, tree));
}

const std::string kA = invoice("A", "1");
const std::string kB = invoice("B", "2");
const std::string kD = invoice("D", "4");
const std::string kAck = feedback();
// An invoice without a seller: a template of that path alone gives it an empty name part.
const std::string kNoSeller = kDeclaration15 + "\r\n<Finvoice Version=\"3.0\">\r\n</Finvoice>";

INSTANTIATE_TEST_SUITE_P(
    Table, TakenBeforeTheCommit,
    ::testing::Values(
        // The lines of m.xml are told while it is split, its archive line the last of them; the
        // second line of the message comes at the commit, when the message is named.
        TakenCase{"the_first_message_of_a_file", "", {{"m.xml", kA + kB}}, {}, "A_1.tmp", {"A_1.xml"},
                  processing("m.xml") + writing("Laskut\\A_1.xml") + writing("Laskut\\B_2.xml") +
                      archiving("m.xml") + writing("Laskut\\A_1_1.xml") + kBlankLine,
                  {{"A_1_1.xml", kA}, {"B_2.xml", kB}}},
        TakenCase{"the_next_number_taken_as_well", "", {{"m.xml", kA}}, {}, "A_1.tmp", {"A_1.xml", "A_1_1.xml"},
                  processing("m.xml") + writing("Laskut\\A_1.xml") + archiving("m.xml") +
                      writing("Laskut\\A_1_2.xml") + kBlankLine,
                  {{"A_1_2.xml", kA}}},
        // Planned with a number (the plain name was taken before the run): the next number
        // counts on from it.
        TakenCase{"a_numbered_name", "", {{"m.xml", kA}}, {"A_1.xml"}, "A_1_1.tmp", {"A_1_1.xml"},
                  processing("m.xml") + writing("Laskut\\A_1_1.xml") + archiving("m.xml") +
                      writing("Laskut\\A_1_2.xml") + kBlankLine,
                  {{"A_1_2.xml", kA}}},
        // A later file of the batch, whose lines are told just before its renames.
        TakenCase{"a_later_file_of_the_batch", "", {{"m.xml", kA}, {"n.xml", kD}}, {}, "D_4.tmp", {"D_4.xml"},
                  processing("m.xml") + writing("Laskut\\A_1.xml") + archiving("m.xml") + kBlankLine +
                      processing("n.xml") + writing("Laskut\\D_4.xml") + archiving("n.xml") +
                      writing("Laskut\\D_4_1.xml") + kBlankLine,
                  {{"A_1.xml", kA}, {"D_4_1.xml", kD}}},
        // An empty name part is numbered without an underscore.
        TakenCase{"an_empty_name_part", "FinvoiceFileName = SellerPartyDetails/SellerOrganisationName\r\n",
                  {{"m.xml", kNoSeller}}, {}, "1.tmp", {"1.xml"},
                  processing("m.xml") + writing("Laskut\\1.xml") + archiving("m.xml") + writing("Laskut\\2.xml") +
                      kBlankLine,
                  {{"2.xml", kNoSeller}}}),
    [](const ::testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.label); });

// The feedback folder, whose messages all share one name.
TEST(TakenBeforeTheCommit, AFeedbackMessageGetsTheNextNumberInItsOwnFolder)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.put("m.xml", kAck + kAck);
    auto run = run_tool(FVS_TOOL_FAULTS, {}, space.folder.path(),
                        {"FVS_FAULTS=rename@/Finvoiceack_1.tmp=hook",
                         "FVS_HOOK=printf '%s' '" + kOthers + "' > Virhepalautteet/Finvoiceack_1.xml"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Virhepalautteet\\Finvoiceack.xml") +
                              writing("Virhepalautteet\\Finvoiceack_1.xml") +
                              archiving("m.xml") + writing("Virhepalautteet\\Finvoiceack_2.xml") + kBlankLine +
                              closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Saapuneet aineistot/Arkisto/m.xml", "Virhepalautteet/Finvoiceack.xml",
                                  "Virhepalautteet/Finvoiceack_1.xml", "Virhepalautteet/Finvoiceack_2.xml"}));
    EXPECT_EQ(read_file(space.at("Virhepalautteet/Finvoiceack.xml")), written(kAck));
    EXPECT_EQ(read_file(space.at("Virhepalautteet/Finvoiceack_1.xml")), kOthers);
    EXPECT_EQ(read_file(space.at("Virhepalautteet/Finvoiceack_2.xml")), written(kAck));
}

}  // namespace
