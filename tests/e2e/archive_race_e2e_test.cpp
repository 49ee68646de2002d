// The archive step against a sender who renames files onto the source's name at its last
// moments: a file that reached the archive in place of the one split goes back, and one that
// cannot go back (another was put there meanwhile) stays in the archive whole and is told;
// nothing is lost, nothing of the split file is kept as if it were delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;

TEST(ArchiveRace, AFileThatReachedTheArchiveAndCannotGoBackIsToldAndStaysWhole)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    test_support::write_file(space.at("first.xml"), "the sender's first other file");
    test_support::write_file(space.at("second.xml"), "the sender's second other file");
    // Just before the archive rename, the sender renames one file onto the source's name;
    // just before the run moves that one back, another.
    auto run = space.run_with_hook("rename@aineistot/m.xml#1=hook,rename@Arkisto/m.xml#1=hook",
                                   "if [ -e first.xml ]; then mv first.xml 'Saapuneet aineistot/m.xml'; "
                                   "else mv second.xml 'Saapuneet aineistot/m.xml'; fi");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              line("   Arkistoon siirtyi tiedosto, jota ei k\xe4sitelty: Saapuneet aineistot\\Arkisto\\m.xml") +
                              kRolledBack + closing_lines());
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), "the sender's first other file");
    EXPECT_EQ(read_file(space.source("m.xml")), "the sender's second other file");
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Saapuneet aineistot/Arkisto/m.xml", "Saapuneet aineistot/m.xml"}))
        << "no message of the split file is kept as delivered";
}

}  // namespace
