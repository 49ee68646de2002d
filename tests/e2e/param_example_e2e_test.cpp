// The example parameter file that is installed with the tool: as it stands it changes
// nothing, and with every setting line switched on it lists each key once, with values
// the tool accepts and that give the same run as the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;
using test_support::TempFolder;
using test_support::write_file;

const char* const kKeys[] = {
    "SourceFolder",          "SourceArchiveFolder",          "SourceFiles",
    "FinvoiceFolder",        "FinvoiceArchiveFolder",        "FinvoiceackFolder",
    "FinvoiceackArchiveFolder", "FinvoiceFileName",          "FinvoiceReceiverInfoFileName",
    "ShowInfo",              "Change_ISO-8859-15_to_ISO-8859-1", "FinvoiceReceiverInfoFolder",
    "FinvoiceReceiverInfoArchiveFolder", "SourceFileMinAge",
};

std::string example_text() { return read_file(std::string(FVS_SOURCE_DIR) + "/docs/Param.txt.example"); }

// The example with the "#" removed before every setting line ("#Key = value").
std::string switched_on(const std::string& example)
{
    static const std::regex settingLine("^#([A-Za-z][A-Za-z0-9_-]*[ \t]*=)");
    std::istringstream lines(example);
    std::string line;
    std::string result;
    while (std::getline(lines, line)) {
        result += std::regex_replace(line, settingLine, "$1") + "\n";
    }
    return result;
}

// The key of every line that starts with a key and "=".
std::vector<std::string> setting_keys(const std::string& text)
{
    static const std::regex settingLine("^([A-Za-z][A-Za-z0-9_-]*)[ \t]*=.*");
    std::vector<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, settingLine)) {
            keys.push_back(match[1]);
        }
    }
    return keys;
}

void expect_same_run_as_defaults(const std::string& parameters)
{
    TempFolder reference;
    auto expected = run_tool(FVS_TOOL, {}, reference.path());

    TempFolder folder;
    write_file(folder / "Param.txt", parameters);
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, expected.exitCode);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, expected.output);
    auto tree = list_tree(folder.path());
    std::erase(tree, "Param.txt");
    EXPECT_EQ(tree, list_tree(reference.path()));
}

TEST(ParameterExample, AsItStandsIsOnlyComments)
{
    std::string example = example_text();
    EXPECT_TRUE(setting_keys(example).empty());
    for (char byte : example) {
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "the example is plain ASCII";
    }
    expect_same_run_as_defaults(example);
}

TEST(ParameterExample, SwitchedOnListsEveryKeyOnce)
{
    std::vector<std::string> expected(std::begin(kKeys), std::end(kKeys));
    std::vector<std::string> keys = setting_keys(switched_on(example_text()));
    std::sort(expected.begin(), expected.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, expected);
}

TEST(ParameterExample, SwitchedOnGivesTheDefaultRun)
{
    expect_same_run_as_defaults(switched_on(example_text()));
}

}  // namespace
