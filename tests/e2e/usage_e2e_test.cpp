// The two answers the tool gives without a run (--help with its short forms -h and /?,
// --version), and the argument lists that only look like them: those still name a
// parameter file and start an ordinary run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;
using test_support::TempFolder;
using test_support::write_file;

// A parameter file with a faulty line: a run that reads it is told so, one that does not
// read it runs on the defaults.
const std::string kFaultyParameters = "ShowInfo = maybe\r\nSourceFolder = In\r\n";

// Passes printable ASCII and line feeds. A carriage return passes only for the Windows tool, and
// another control character, such as a tab, fails. An empty text passes, so the caller has to
// check the content separately.
bool is_ascii(const std::string& text)
{
    for (char byte : text) {
        // The cast makes the range test plain: byte 0x84 is 132 here, while a signed char would
        // hold -124 and never reach 0x80.
        auto value = static_cast<unsigned char>(byte);
        bool lineEnd = byte == '\n' || (byte == '\r' && test_support::tool_is_windows());
        if (value >= 0x80 || (value < 0x20 && !lineEnd)) {
            return false;
        }
    }
    return true;
}

// Param.txt is there to be ignored: the exact output leaves no room for a complaint about its
// faulty line, and the unchanged tree shows that no folders were prepared.
TEST(Usage, VersionIsOneLineAndNoRun)
{
    TempFolder folder;
    write_file(folder / "Param.txt", kFaultyParameters);
    auto run = run_tool(FVS_TOOL, {"--version"}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string("finvoice-split ") + FVS_VERSION + test_support::console_line_break());
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"Param.txt"});
    EXPECT_EQ(read_file(folder / "Param.txt"), kFaultyParameters);
}

TEST(Usage, HelpExplainsTheRunAndIsNoRun)
{
    TempFolder folder;
    write_file(folder / "Param.txt", kFaultyParameters);
    auto run = run_tool(FVS_TOOL, {"--help"}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    const std::string& lineBreak = test_support::console_line_break();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.output.rfind("Usage: finvoice-split [parameter file]" + lineBreak, 0), 0u) << run.output;
    EXPECT_TRUE(is_ascii(run.output)) << "the usage reads the same on every console";
    EXPECT_EQ(run.output.find("Laskujen"), std::string::npos) << "no closing line";
    // Stops the test here if the output is too short; otherwise the unsigned subtraction below
    // would wrap and substr would throw.
    ASSERT_GE(run.output.size(), lineBreak.size());
    EXPECT_EQ(run.output.substr(run.output.size() - lineBreak.size()), lineBreak);
    // The line break in front and the blanks behind tie each code to the start of a line, so a
    // digit elsewhere in the text cannot satisfy the search.
    for (const char* code : {"  0  ", "  1  ", "  3  ", "  4  ", "  5  ", "  6  ", "  7  ", "  8  ", "  9  "}) {
        EXPECT_NE(run.output.find(lineBreak + code), std::string::npos) << "exit code line" << code;
    }
    EXPECT_EQ(run.output.find(lineBreak + "  2  "), std::string::npos) << "there is no code 2";
    EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"Param.txt"});
}

TEST(Usage, HelpPointsToTheManualWhereTheSystemHasOne)
{
    TempFolder folder;
    auto run = run_tool(FVS_TOOL, {"--help"}, folder.path());
    const std::string lineBreak = test_support::console_line_break();
    std::string last = test_support::tool_is_windows()
                           ? "See README.txt beside the program for the parameter keys and the meaning of" + lineBreak +
                                 "each line." + lineBreak
                           : "See finvoice-split(1) for the parameter keys and the meaning of each line." + lineBreak;
    ASSERT_GE(run.output.size(), last.size());
    EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last);
    // Compares two truths: on Windows the manual page must be absent from the text, elsewhere it
    // must be present.
    EXPECT_EQ(test_support::tool_is_windows(), run.output.find("finvoice-split(1)") == std::string::npos)
        << "no manual page is shipped on Windows";
}

class UsageShortForm : public ::testing::TestWithParam<const char*> {};

// The file named -h is a trap: if the argument were taken as a parameter file, that file would be
// found and its faulty line reported. The reference help runs in a folder of its own, so it cannot
// affect the tree checked here.
TEST_P(UsageShortForm, AnswersAsHelpAndIsNoRun)
{
    TempFolder reference;
    auto help = run_tool(FVS_TOOL, {"--help"}, reference.path());

    TempFolder folder;
    write_file(folder / "Param.txt", kFaultyParameters);
    write_file(folder / "-h", kFaultyParameters);
    auto run = run_tool(FVS_TOOL, {GetParam()}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, help.output);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(list_tree(folder.path()), (std::vector<std::string>{"-h", "Param.txt"}));
    EXPECT_EQ(read_file(folder / "-h"), kFaultyParameters);
}

INSTANTIATE_TEST_SUITE_P(Arguments, UsageShortForm, ::testing::Values("-h", "/?"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows no "-", "/" or "?" in a test name, hence the
                             // words. Every index but 0 gets the second name, so a third value
                             // needs a name of its own here.
                             return std::string(info.index == 0 ? "DashH" : "SlashQuestionMark");
                         });

TEST(Usage, FaultsBuildAnswersTheSame)
{
    TempFolder folder;
    auto plain = run_tool(FVS_TOOL, {"--version"}, folder.path());
    auto faults = run_tool(FVS_TOOL_FAULTS, {"--version"}, folder.path());
    EXPECT_EQ(faults.exitCode, 0);
    EXPECT_EQ(faults.output, plain.output);
    EXPECT_TRUE(list_tree(folder.path()).empty());
}

// Argument lists that are not exactly one --help or --version, with the parameter file
// name each one builds.
struct LookAlike {
    const char* name;
    std::vector<std::string> arguments;
    // The arguments joined by one blank, without their quotes: {"--help", "x"} gives "--help x".
    std::string parameterFile;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside LookAlike;
// without it a failure would print the object's raw bytes.
void PrintTo(const LookAlike& lookAlike, std::ostream* out) { *out << lookAlike.name; }

class UsageLookAlike : public ::testing::TestWithParam<LookAlike> {};

// No exit code or message is spelled out: the same bytes are run under the default name and under
// the look-alike name, and both runs must agree.
TEST_P(UsageLookAlike, NamesAParameterFileAndRunsAsUsual)
{
    const LookAlike& lookAlike = GetParam();
    // The same parameter file under the default name, read by a run without arguments.
    TempFolder reference;
    write_file(reference / "Param.txt", kFaultyParameters);
    auto expected = run_tool(FVS_TOOL, {}, reference.path());

    TempFolder folder;
    write_file(folder / lookAlike.parameterFile, kFaultyParameters);
    auto run = run_tool(FVS_TOOL, lookAlike.arguments, folder.path());

    EXPECT_EQ(run.exitCode, expected.exitCode);
    EXPECT_EQ(run.output, expected.output);
    ASSERT_GE(run.output.size(), closing_lines().size());
    EXPECT_EQ(run.output.substr(run.output.size() - closing_lines().size()), closing_lines())
        << "an ordinary run ends with the closing line";
    EXPECT_EQ(run.output.find("Usage:"), std::string::npos);
    EXPECT_EQ(run.output.find("finvoice-split " FVS_VERSION), std::string::npos);

    auto expectedTree = list_tree(reference.path());
    auto tree = list_tree(folder.path());
    // The parameter files differ in name by design; with them removed, what is left is what each
    // run made.
    std::erase(expectedTree, "Param.txt");
    std::erase(tree, lookAlike.parameterFile);
    EXPECT_EQ(tree, expectedTree);
}

// The inner quotes are characters of the argument itself. Case and outer blanks count too, and two
// valid options together still name a file.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageLookAlike,
    ::testing::Values(LookAlike{"QuotedHelp", {"\"--help\""}, "--help"},
                      LookAlike{"QuotedVersion", {"\"--version\""}, "--version"},
                      LookAlike{"HelpAndMore", {"--help", "x"}, "--help x"},
                      LookAlike{"VersionAndHelp", {"--version", "--help"}, "--version --help"},
                      LookAlike{"CapitalHelp", {"--HELP"}, "--HELP"},
                      LookAlike{"CapitalShortHelp", {"-H"}, "-H"},
                      LookAlike{"QuotedShortHelp", {"\"-h\""}, "-h"},
                      LookAlike{"ShortHelpAndMore", {"-h", "x"}, "-h x"},
                      LookAlike{"BlankBeforeHelp", {" --help"}, " --help"},
                      LookAlike{"BlankAfterHelp", {"--help "}, "--help "}),
    [](const ::testing::TestParamInfo<LookAlike>& info) { return std::string(info.param.name); });

TEST(Usage, LookAlikeWithoutItsFileIsAMissingParameterFile)
{
    TempFolder folder;
    auto run = run_tool(FVS_TOOL, {"--help", "x"}, folder.path());
    EXPECT_EQ(run.exitCode, 6);
    // The system's own error text comes from strerror; the last line shows the joined name that
    // was looked for.
    EXPECT_EQ(run.output, test_support::console_text(std::string(std::strerror(ENOENT)) +
                                                    "\nTiedoston avaus ep\x84onnistui\n--help x\n") +
                              closing_lines());
    EXPECT_TRUE(list_tree(folder.path()).empty());
}

}  // namespace
