// A refused name template as offices meet it: one line naming the key, exit 3, and no
// folder created, because the templates are checked before the folders are prepared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::closing_lines;
using test_support::run_tool;
using test_support::TempFolder;

TEST(TemplateE2E, RefusedReceiverInfoTemplateStopsBeforeAnyFolder)
{
    TempFolder folder;
    test_support::write_file(folder / "Param.txt", "FinvoiceReceiverInfoFileName = A//B\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, test_support::console_text("Parametri on virheellinen tai puuttuu: FinvoiceReceiverInfoFileName\n") +
                              closing_lines());
    EXPECT_EQ(test_support::list_tree(folder.path()), std::vector<std::string>{"Param.txt"});
}

// With both templates wrong, the invoice template is checked first and alone reported.
TEST(TemplateE2E, RefusedInvoiceTemplateIsReportedFirstAndAlone)
{
    TempFolder folder;
    test_support::write_file(folder / "Param.txt",
                             "FinvoiceFileName = A B\r\nFinvoiceReceiverInfoFileName = A//B\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output,
              test_support::console_text("Parametri on virheellinen tai puuttuu: FinvoiceFileName\n") + closing_lines());
    EXPECT_EQ(test_support::list_tree(folder.path()), std::vector<std::string>{"Param.txt"});
}

}  // namespace
