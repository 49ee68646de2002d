// The parameter file name as the command line gives it, and the usage as --help writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "run/run_driver.h"
#include "run/usage.h"
#include "test_support.h"

namespace {

// One command line without the program's name, and what joining it must give. The name is compared
// only when code is 0; tooLongLines is how many times the refusal line must appear.
struct JoinCase {
    const char* label;
    std::vector<std::string> arguments;
    std::string name;
    int code;
    int tooLongLines;
};

std::string repeat(char character, std::size_t count) { return std::string(count, character); }

const std::string kTooLong = "Parametritiedoston nimi on liian pitk\x84.\n";

class CommandLine : public ::testing::TestWithParam<JoinCase> {};

TEST_P(CommandLine, JoinsArgumentsIntoTheName)
{
    const JoinCase& joinCase = GetParam();
    // The name is stored in the global runSettings, so a name left by an earlier row must be
    // cleared first.
    reset_run_settings();
    // The program's name takes index 0, as in main. The pointers added after it stay valid because
    // the strings belong to the test's parameter.
    std::vector<const char*> argv = {"finvoice-split"};
    for (const auto& argument : joinCase.arguments) {
        argv.push_back(argument.c_str());
    }
    test_support::ConsoleCapture console;
    ResultCode code = build_parameter_file_name(static_cast<int>(argv.size()), argv.data());
    std::string expectedOutput;
    for (int line = 0; line < joinCase.tooLongLines; ++line) {
        expectedOutput += kTooLong;
    }
    EXPECT_EQ(static_cast<int>(code), joinCase.code);
    EXPECT_EQ(console.text(), expectedOutput);
    if (joinCase.code == 0) {
        EXPECT_EQ(std::string(runSettings.parameterFileName.data()), joinCase.name);
    }
}

// The rows fix these rules: quotes are dropped and not counted, and a later argument gets a blank
// before it unless it is empty or begins with a quote. The blank counts towards the limit of 260:
// 258 + 1 + 1 fits, 259 + 1 + 1 is refused. A refusal does not end the joining, so after 260 bytes
// "a" and "b" give a line each, while an empty argument and a lone quote give none.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        JoinCase{"none", {}, "", 0, 0},
        JoinCase{"empty_and_quotes_only", {"", "\"\"", "\""}, "", 0, 0},
        JoinCase{"two_words", {"My", "Params.txt"}, "My Params.txt", 0, 0},
        JoinCase{"quoted_blank_kept", {"My Params.txt"}, "My Params.txt", 0, 0},
        JoinCase{"quotes_dropped_inside", {"a\"b\"c"}, "abc", 0, 0},
        JoinCase{"empty_first_then_x", {"", "x"}, " x", 0, 0},
        JoinCase{"quote_first_joins_without_blank", {"a", "\"b"}, "ab", 0, 0},
        JoinCase{"empty_middle_adds_nothing", {"a", "", "b"}, "a b", 0, 0},
        JoinCase{"exactly_260", {repeat('p', 260)}, repeat('p', 260), 0, 0},
        JoinCase{"259_and_1_with_blank_is_260", {repeat('p', 258), "q"}, repeat('p', 258) + " q", 0, 0},
        JoinCase{"261_refused_once", {repeat('p', 261)}, "", 1, 1},
        JoinCase{"259_and_1_refused_at_second", {repeat('p', 259), "q"}, "", 1, 1},
        JoinCase{"260_then_two_more_refused_twice", {repeat('p', 260), "a", "b"}, "", 1, 2},
        JoinCase{"260_then_empty_and_quote_once", {repeat('p', 260), "", "\"", "c"}, "", 1, 1},
        JoinCase{"quotes_do_not_count", {"\"" + repeat('p', 260) + "\""}, repeat('p', 260), 0, 0}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.label); });

// --- the usage ---

// The usage as --help writes it, and the same with every line break and indent one blank.
struct Usage {
    std::string text;
    // Searched for whole phrases, so that a test does not depend on where the lines wrap.
    std::string flowing;
};

Usage usage_text()
{
    const char* argv[] = {"finvoice-split", "--help"};
    test_support::ConsoleCapture console;
    EXPECT_TRUE(answer_information_request(2, argv));
    Usage usage{console.text(), ""};
    // Tells whether the previous byte was a blank or a line break; only the first of such a run is
    // copied, as one blank. "a\n   b" becomes "a b".
    bool blank = false;
    for (char byte : usage.text) {
        bool space = byte == ' ' || byte == '\n';
        if (!(space && blank)) {
            usage.flowing += space ? ' ' : byte;
        }
        blank = space;
    }
    return usage;
}

TEST(UsageText, ListsEveryKindAndItsFolderFromTheKindsTable)
{
    std::string kinds;
    std::string folders;
    for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
        // Joins names as a sentence does: three would read "A, B and C", and the folders below "A,
        // B or C". The phrases come from the table, so a change to the table that the usage does
        // not follow fails here.
        const char* separator = (kind == 0) ? "" : (kind + 1 == kKinds.size()) ? " and " : ", ";
        kinds += separator + std::string(kKinds[kind].rootName);
        const char* folderSeparator = (kind == 0) ? "" : (kind + 1 == kKinds.size()) ? " or " : ", ";
        folders += folderSeparator + std::string(kKinds[kind].folderKey) + " (\"" + kKinds[kind].folderDefault + "\")";
    }
    Usage usage = usage_text();
    EXPECT_NE(usage.flowing.find("holding many " + kinds + " messages"), std::string::npos) << usage.text;
    EXPECT_NE(usage.flowing.find("a file of its own in " + folders + ", first"), std::string::npos) << usage.text;
    for (FolderId folder : {SourceFolder, SourceArchiveFolder}) {
        // The closing parenthesis is left out of the searched text, so more words may follow the
        // quoted default inside the parentheses.
        EXPECT_NE(usage.flowing.find(std::string(kFolders[folder].key) + " (\"" + kFolders[folder].defaultText + "\""),
                  std::string::npos);
    }
}

TEST(UsageText, WrapsEveryLineWithinSeventyEightColumnsAndNeverInsideAQuotedFolder)
{
    Usage usage = usage_text();
    std::size_t start = 0;
    while (start < usage.text.size()) {
        std::size_t end = usage.text.find('\n', start);
        // Must stop the test, not just record a failure: npos + 1 is 0, so the loop would start
        // again from the first line without end.
        ASSERT_NE(end, std::string::npos) << "every line ends with its line break";
        std::string line = usage.text.substr(start, end - start);
        EXPECT_LE(line.size(), 78u) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "no blank at a line's end: " << line;
        // An odd number of quotes means that a quoted name was broken across two lines.
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << "a quoted name on one line: " << line;
        start = end + 1;
    }
}

}  // namespace
