// Material files as they arrive from outside while a run works: a file still being written,
// a file renamed onto a source, a link planted in the source folder, a second run on the same
// folder, and a run killed in the middle. Another process acts at a chosen call of the run
// through the test build's hook (FVS_HOOK), so that each case happens at the same moment
// every time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::exists;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;
using test_support::ToolRun;

const std::string kBeingWritten = line("   Tiedostoa kirjoitetaan viel\xe4; se k\xe4sitell\xe4\xe4n seuraavassa ajossa.");
// A changed source: its files are deleted again, and it stays for the next run.
const std::string kChanged = line("   Tiedosto muuttui k\xe4sittelyn aikana.") + line("   Saapuneet aineistot\\m.xml") +
                             line("   Aineistosta jo kirjoitetut tiedostot poistettiin.");
const std::string kWaiting = line("Toinen ajo k\xe4sittelee samaa kansiota; odotetaan sen p\xe4\xe4ttymist\xe4.");

// The moment the hooks act: the batch's files are put on stable storage, after the split
// and before anything gets its final name or the source leaves.
const std::string kAtArchiveCopy = "sync_volume=hook";

TEST(BeingWritten, FileAWriterHoldsOpenIsLeftForTheNextRun)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "the writer is a Linux process: its open takes part in no Windows sharing mode under Wine";
    }
    Workspace space;
    std::string first = invoice("Eka", "1");
    std::string second = invoice("Toka", "2");
    space.put("a.xml", first);
    space.put("b.xml", second);
    int writer = ::open(space.source("a.xml").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("a.xml") + kBeingWritten + kBlankLine + processing("b.xml") +
                              writing("Laskut\\Toka_2.xml") + archiving("b.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Laskut/Toka_2.xml", "Saapuneet aineistot/Arkisto/b.xml",
                                                                  "Saapuneet aineistot/a.xml"}));
    // The sender finishes: the next run delivers it.
    std::string rest = invoice("Kolmas", "3");
    ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ASSERT_EQ(::close(writer), 0);
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, processing("a.xml") + writing("Laskut\\Eka_1.xml") + writing("Laskut\\Kolmas_3.xml") +
                               archiving("a.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/a.xml")), first + rest);
    EXPECT_FALSE(exists(space.source("a.xml")));
}

// An open refused because another process holds the file (another's lease on Linux, a
// writer that shares nothing on Windows): the file is its sender's still, and the files
// after it go on.
TEST(BeingWritten, FileWhoseOpenIsRefusedAsHeldIsLeftForTheNextRun)
{
    Workspace space;
    std::string first = invoice("Eka", "1");
    space.put("a.xml", first);
    space.put("b.xml", invoice("Toka", "2"));
    auto run = space.run_with_faults("open_read@aineistot/a.xml=11");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("a.xml") + kBeingWritten + kBlankLine + processing("b.xml") +
                              writing("Laskut\\Toka_2.xml") + archiving("b.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.source("a.xml")), first);
    EXPECT_FALSE(exists(space.at("Laskut/Eka_1.xml")));
}

// Each row: a file of one invoice, a rule (and the hook's command), what the run shows after
// the split and archive lines, and the source's bytes afterwards.
struct ChangeCase {
    const char* label;
    std::string rules;
    std::string command;
    int exitCode;
    std::string lines;   // after the "Arkistoidaan " line
    bool sourceReplaced; // the source path holds the new delivery afterwards
    std::string parameters = "";
};

class ChangedDuringTheRun : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedDuringTheRun, SourceIsDeletedOnlyWhenItIsTheFileThatWasSplit)
{
    const ChangeCase& row = GetParam();
    if (test_support::tool_is_windows() && !row.command.empty()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    std::string newDelivery = invoice("Uusi", "2");
    space.put("m.xml", bill);
    test_support::write_file(space.at("uusi.xml"), newDelivery);
    if (!row.parameters.empty()) {
        space.parameters(row.parameters);
    }
    auto run = space.run_with_hook(row.rules, row.command);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              row.lines + closing_lines());
    if (row.exitCode == 0) {
        EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), bill);
        EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
        EXPECT_FALSE(exists(space.source("m.xml")));
    } else {
        EXPECT_FALSE(exists(space.at("Saapuneet aineistot/Arkisto/m.xml"))) << "rolled back";
        EXPECT_FALSE(exists(space.at("Laskut/Yritys_Oy_20051130.xml"))) << "rolled back";
        EXPECT_EQ(read_file(space.source("m.xml")), row.sourceReplaced ? newDelivery : bill);
    }
}

// A writer that does not wait for the lease: its open fails at once, and the break is
// under way as for a writer that waits.
const std::string kWriterOpens =
    "python3 -c 'import os\ntry: os.open(\"Saapuneet aineistot/m.xml\", os.O_WRONLY | os.O_NONBLOCK)\n"
    "except BlockingIOError: pass'";

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedDuringTheRun,
    ::testing::Values(
        ChangeCase{"writer_opens_it_mid_run", kAtArchiveCopy, kWriterOpens, 7, kChanged, false},
        ChangeCase{"new_file_renamed_onto_it", kAtArchiveCopy, "mv uusi.xml 'Saapuneet aineistot/m.xml'", 7, kChanged,
                   true},
        ChangeCase{"reader_opens_it_mid_run", kAtArchiveCopy, "cat 'Saapuneet aineistot/m.xml' > /dev/null", 0,
                   kBlankLine, false},
        ChangeCase{"its_identity_cannot_be_told", "identity@aineistot/m.xml", "", 7, kChanged, false},
        // Without a lease only the age guard tells a finished file; off, the file is taken.
        ChangeCase{"no_leases_and_no_age_guard", "lease@aineistot/m.xml=13", "", 0, kBlankLine, false,
                   "SourceFileMinAge = 0\r\n"},
        ChangeCase{"lease_reported_broken", "lease@aineistot/m.xml#2", "", 7, kChanged, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.label); });

TEST(Links, SymbolicLinkInTheSourceFolderIsNotFollowed)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "Wine follows a Unix symbolic link as a plain file: no Windows link can be made here";
    }
    Workspace space;
    std::string secret = invoice("Salainen", "1");
    test_support::write_file(space.at("salainen.xml"), secret);
    test_support::make_folder(space.at("Saapuneet aineistot"));
    ASSERT_EQ(::symlink(space.at("salainen.xml").c_str(), space.source("linkki.xml").c_str()), 0);
    std::string after = invoice("Oikea", "2");
    space.put("oikea.xml", after);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, processing("linkki.xml") + line("   Too many levels of symbolic links") +
                              kOpenFailedLine + kBlankLine + processing("oikea.xml") +
                              writing("Laskut\\Oikea_2.xml") + archiving("oikea.xml") + kBlankLine + closing_lines());
    // Nothing of the linked file reached a message folder or the archive, and the link stays;
    // the file after it is delivered.
    EXPECT_EQ(list_tree(space.at("Laskut")), (std::vector<std::string>{"Arkisto/", "Oikea_2.xml"}));
    EXPECT_EQ(list_tree(space.at("Saapuneet aineistot/Arkisto")), std::vector<std::string>{"oikea.xml"});
    struct stat status {};
    ASSERT_EQ(::lstat(space.source("linkki.xml").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(space.at("salainen.xml")), secret);
}

// Waits, with a bound, until path exists and holds a line end; true when it came.
bool wait_for_file(const std::string& path)
{
    for (int tries = 0; tries < 2000; ++tries) {
        if (exists(path) && read_file(path).find('\n') != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(OneRunAtATime, SecondRunWaitsForTheFirstThenFindsNothing)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    // While the first run works on m.xml, its hook starts a second run on the same folder and
    // lets the first go on only once the second has written that it waits.
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    std::string second = "(" + std::string(FVS_TOOL) + " > second.out; echo $? > second.rc) & "
                         "for i in $(seq 2000); do grep -q Toinen second.out 2>/dev/null && break; sleep 0.005; done";
    auto first = space.run_with_hook(kAtArchiveCopy, second);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                                kBlankLine + closing_lines());
    ASSERT_TRUE(wait_for_file(space.at("second.rc")));
    EXPECT_EQ(read_file(space.at("second.rc")), "0\n");
    EXPECT_EQ(read_file(space.at("second.out")), kWaiting + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Yritys_Oy_20051130.xml", "Saapuneet aineistot/Arkisto/m.xml", "second.out",
                                  "second.rc"}))
        << "each message once";
}

TEST(OneRunAtATime, RunThatFindsTheFolderBusySaysSoOnceThenWorks)
{
    // The first try is told that another run holds the folder; the wait then takes the lock.
    Workspace space;
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run_with_faults("lock=11");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, kWaiting + processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                              archiving("m.xml") + kBlankLine + closing_lines());
}

TEST(KilledMidRun, TheLogHoldsEveryLineSoFar)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\n");
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run_with_hook(kAtArchiveCopy, "kill -9 $PPID");
    EXPECT_EQ(run.exitCode, 128 + 9);
    std::string lines = processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml");
    EXPECT_EQ(run.output, lines);
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
}

// An immutable source on the archive's own volume: its rename is refused, so it takes the
// copy route, whose deletion is refused too: the delete failure and the source path.
TEST(ImmutableSource, IsTheDeleteFailureAndNothingOfItStays)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "the immutable attribute is a Linux file system's";
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    std::string path = space.source("m.xml");
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this file system refuses the immutable attribute";
    }
    auto run = space.run();
    EXPECT_EQ(std::system(("chattr -i '" + path + "'").c_str()), 0);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              line("   Operation not permitted") + kDeleteFailedLine + line("   Saapuneet aineistot\\m.xml") +
                              kRolledBack + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
    EXPECT_EQ(read_file(path), bill);
}

}  // namespace
