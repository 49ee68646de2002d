// The whole program as offices start it: the command line and the end of every run.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test_support::closing_lines;
using test_support::console_text;
using test_support::run_tool;
using test_support::TempFolder;

TEST(Driver, NameOf261CharactersIsRefusedWithExitOne)
{
    TempFolder folder;
    auto run = run_tool(FVS_TOOL, {std::string(261, 'p')}, folder.path());
    EXPECT_EQ(run.exitCode, 1);
    // Byte \x84 is "ä" in the DOS code pages 437 and 850. The closing lines are expected even
    // after a refusal.
    EXPECT_EQ(run.output, console_text("Parametritiedoston nimi on liian pitk\x84.\n") + closing_lines());
    EXPECT_TRUE(test_support::list_tree(folder.path()).empty()) << "nothing is read or created";
}

// The two messages for three arguments show that length is counted over the arguments together:
// 260 characters still fit, then "a" and "b", short as they are, each go past the limit and bring
// one message.
TEST(Driver, EachArgumentPastTheLimitIsReportedOnce)
{
    TempFolder folder;
    auto run = run_tool(FVS_TOOL, {std::string(260, 'p'), "a", "b"}, folder.path());
    EXPECT_EQ(run.exitCode, 1);
    std::string line = console_text("Parametritiedoston nimi on liian pitk\x84.\n");
    EXPECT_EQ(run.output, line + line + closing_lines());
}

}  // namespace
