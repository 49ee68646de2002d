// A run that ends before its delivery does: killed at each step of a committed batch, the
// next run finishes it and every message stands once; a journal whose files are gone and
// whose source changed is kept for a person; a stop by signal finishes what was committed,
// rolls back the rest and tells it; a batch in which one file fails delivers the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
using test_support::run_tool;
using test_support::ToolRun;

// Two material files that one batch takes: m.xml of three invoices, n.xml of one.
struct Batch {
    std::vector<std::string> bills = {invoice("A", "1"), invoice("B", "2"), invoice("C", "3"), invoice("D", "4")};
    std::string m = bills[0] + bills[1] + bills[2];
    std::string n = bills[3];
    void put(const Workspace& space) const
    {
        space.put("m.xml", m);
        space.put("n.xml", n);
    }
};

const std::string kLinesOfM = processing("m.xml") + writing("Laskut\\A_1.xml") + writing("Laskut\\B_2.xml") +
                              writing("Laskut\\C_3.xml") + archiving("m.xml");
const std::string kLinesOfN = processing("n.xml") + writing("Laskut\\D_4.xml") + archiving("n.xml");

const std::vector<std::string> kDelivered = {"Laskut/A_1.xml", "Laskut/B_2.xml", "Laskut/C_3.xml", "Laskut/D_4.xml",
                                             "Saapuneet aineistot/Arkisto/m.xml", "Saapuneet aineistot/Arkisto/n.xml"};

void expect_delivered_once(const Workspace& space, const Batch& batch, const std::vector<std::string>& besides = {})
{
    EXPECT_EQ(test_support::history_form(list_tree(space.folder.path())), with(with(kEmptyLayout, kDelivered), besides));
    const char* names[] = {"A_1", "B_2", "C_3", "D_4"};
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(read_file(space.at(std::string("Laskut/") + names[index] + ".xml")), written(batch.bills[index]))
            << names[index];
    }
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), batch.m);
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/n.xml")), batch.n);
}

// --- Killed ---

struct KillCase {
    const char* label;
    std::string rules;      // the call before which the run is killed
    std::string killedRun;  // what the killed run wrote
    std::string nextRun;    // what the next run writes before its closing lines
};

class KilledDelivery : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledDelivery, TheNextRunFinishesItAndEveryMessageStandsOnce)
{
    const KillCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Batch batch;
    batch.put(space);
    auto killed = space.run_with_hook(row.rules, "kill -9 $PPID");
    EXPECT_EQ(killed.exitCode, 128 + 9);
    EXPECT_EQ(killed.output, row.killedRun);
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, row.nextRun + closing_lines());
    expect_delivered_once(space, batch);
}

// The batch's renames after its commit: the three of m.xml, m.xml into the archive, the one
// of n.xml, n.xml into the archive. The lines of m.xml are written while it is split, those
// of n.xml (a later file of the batch) just before its renames. The next run writes only
// what the killed one had not.
INSTANTIATE_TEST_SUITE_P(
    Table, KilledDelivery,
    ::testing::Values(
        KillCase{"journal_committed_nothing_renamed", "rename#1=hook", kLinesOfM, kLinesOfN + kBlankLine},
        KillCase{"after_the_first_rename", "rename#2=hook", kLinesOfM, kLinesOfN + kBlankLine},
        KillCase{"after_a_middle_rename", "rename#3=hook", kLinesOfM, kLinesOfN + kBlankLine},
        KillCase{"after_the_last_message_of_a_file", "rename#4=hook", kLinesOfM, kLinesOfN + kBlankLine},
        KillCase{"after_the_source_went_into_the_archive", "rename#5=hook", kLinesOfM + kBlankLine + kLinesOfN, ""},
        KillCase{"after_every_rename", "sync_folder#1=hook", kLinesOfM + kBlankLine + kLinesOfN + kBlankLine, ""},
        // The archive on another file system: copied, the source renamed to a name of the
        // tool's form, then deleted.
        KillCase{"copied_source_renamed_before_its_deletion", "rename@aineistot/m.xml=18,delete@aineistot/~fvs=hook",
                 kLinesOfM, kLinesOfN + kBlankLine}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.label); });

const std::string kJournal = "Saapuneet aineistot\\Arkisto\\~fvs-journal-1.tmp";
const std::string kJournalKept =
    "Keskeytynytt\xe4 toimitusta ei voi vied\xe4 loppuun; sen toimitusloki j\xe4tettiin tarkistettavaksi: " + kJournal;

TEST(KilledDelivery, AJournalWhoseSourceChangedIsKeptWholeForAPerson)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Batch batch;
    batch.put(space);
    auto killed = space.run_with_hook("rename#2=hook", "kill -9 $PPID");
    ASSERT_EQ(killed.exitCode, 128 + 9);
    // Someone takes what is left of m.xml out of the staging folder (which counts as taken
    // after its rename, as a program that collects message files would) and adds to its
    // source: the source is no longer the file split.
    std::vector<std::string> staged;
    for (const std::string& entry : list_tree(space.at("Laskut"))) {
        if (entry.find("/B_2.tmp") != std::string::npos || entry.find("/C_3.tmp") != std::string::npos) {
            test_support::remove_file(space.at("Laskut/" + entry));
        }
    }
    std::string changed = batch.m + invoice("E", "5");
    space.put("m.xml", changed);
    std::vector<std::string> left = list_tree(space.folder.path());
    // Told once for the journal, and again for each of its sources the search finds: none
    // is delivered again, for part of it may be delivered.
    std::string lines = line(kJournalKept) + kBlankLine + processing("m.xml") + line("   " + kJournalKept) +
                        kBlankLine + processing("n.xml") + line("   " + kJournalKept) + kBlankLine;
    for (int run = 0; run < 2; ++run) {
        auto next = space.run();
        EXPECT_EQ(next.exitCode, 7) << run;
        EXPECT_EQ(next.output, lines + closing_lines()) << run;
        EXPECT_EQ(list_tree(space.folder.path()), left) << run << ": nothing is guessed, nothing goes";
    }
    EXPECT_EQ(read_file(space.source("m.xml")), changed);
    EXPECT_EQ(read_file(space.at("Laskut/A_1.xml")), written(batch.bills[0]));
}

TEST(KilledDelivery, MessagesTakenAwayAfterTheirRenameCountAsDelivered)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Batch batch;
    batch.put(space);
    // Killed after the first two renames; a program that takes delivered invoices takes them.
    auto killed = space.run_with_hook("rename#3=hook", "kill -9 $PPID");
    ASSERT_EQ(killed.exitCode, 128 + 9);
    test_support::remove_file(space.at("Laskut/A_1.xml"));
    test_support::remove_file(space.at("Laskut/B_2.xml"));
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, kLinesOfN + kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/C_3.xml", "Laskut/D_4.xml", "Saapuneet aineistot/Arkisto/m.xml",
                                  "Saapuneet aineistot/Arkisto/n.xml"}))
        << "the batch finished, no journal left, nothing delivered twice";
    EXPECT_EQ(read_file(space.at("Laskut/C_3.xml")), written(batch.bills[2]));
    EXPECT_EQ(read_file(space.at("Laskut/D_4.xml")), written(batch.bills[3]));
}

// A journal that never committed, whatever else it holds: the batch never began, and the
// next run delivers all of it once.
struct NeverBeganCase {
    const char* label;
    std::string rules;    // the call at which the hook runs
    std::string command;  // what the hook does to the journal before it kills the run
};

class UncommittedJournal : public ::testing::TestWithParam<NeverBeganCase> {};

TEST_P(UncommittedJournal, IsABatchThatNeverBegan)
{
    const NeverBeganCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Batch batch;
    batch.put(space);
    auto killed = space.run_with_hook(row.rules, "f='Saapuneet aineistot/Arkisto/~fvs-journal-1.tmp'; " + row.command +
                                                     "; kill -9 $PPID");
    ASSERT_EQ(killed.exitCode, 128 + 9);
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, kLinesOfM + kBlankLine + kLinesOfN + kBlankLine + closing_lines());
    expect_delivered_once(space, batch);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UncommittedJournal,
    ::testing::Values(
        // Killed as the commit line is written: the journal ends in that line cut short (the
        // hook takes the whole line, "C *" and eight digits, back to three bytes of it).
        NeverBeganCase{"commit_line_cut_short", "sync_volume=hook", "truncate -s -12 \"$f\" && printf 'C *' >> \"$f\""},
        // Killed while n.xml is split: the journal never committed. A power cut on a file
        // system that writes no data before its size may leave what its blocks held before:
        // old lines of a log, NUL bytes.
        NeverBeganCase{"stale_bytes_at_its_head", "create@Laskut/~fvs#4=hook",
                       "{ printf 'Ajo alkoi 01.01.2026 klo 10.00.00\\r\\n'; head -c 24 /dev/zero; cat \"$f\"; } > "
                       "\"$f.new\"; cat \"$f.new\" > \"$f\"; rm \"$f.new\""}),
    [](const ::testing::TestParamInfo<NeverBeganCase>& info) { return std::string(info.param.label); });

TEST(KilledDelivery, ACommittedJournalWithADamagedFirstLineHoldsEverySourceItNames)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Batch batch;
    batch.put(space);
    auto killed = space.run_with_hook("rename#2=hook", "kill -9 $PPID");
    ASSERT_EQ(killed.exitCode, 128 + 9);
    // One byte of the header changed: its line no longer passes its check.
    ASSERT_EQ(std::system(("cd '" + space.folder.path() +
                           "' && printf X | dd of='Saapuneet aineistot/Arkisto/~fvs-journal-1.tmp' bs=1 seek=2 "
                           "conv=notrunc 2>/dev/null")
                              .c_str()),
              0);
    std::vector<std::string> left = list_tree(space.folder.path());
    std::string lines = line(kJournalKept) + kBlankLine + processing("m.xml") + line("   " + kJournalKept) +
                        kBlankLine + processing("n.xml") + line("   " + kJournalKept) + kBlankLine;
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 7);
    EXPECT_EQ(next.output, lines + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), left) << "nothing delivered twice, nothing goes";
    EXPECT_EQ(read_file(space.at("Laskut/A_1.xml")), written(batch.bills[0]));
}

// --- Stopped ---

struct StopCase {
    const char* label;
    std::string rules;
    std::string signal;
    int exitCode;
    std::string lines;   // before "Ajo keskeytettiin."
    bool delivered;      // the batch was committed: both files delivered; else both where they were
};

class StoppedRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, FinishesWhatWasCommittedRollsBackTheRestAndSaysSo)
{
    const StopCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\n");  // the log goes to the invoices' folder when it is named
    Batch batch;
    batch.put(space);
    auto run = space.run_with_hook(row.rules, "kill -" + row.signal + " $PPID");
    std::string lines = row.lines + line("Ajo keskeytettiin.");
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.output, lines) << "no closing line and no key wait: the process ends as the signal ends it";
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    std::vector<std::string> record = {"Laskut/Log.txt", "Laskut/" + test_support::kHistoryForm, "Param.txt"};
    if (row.delivered) {
        expect_delivered_once(space, batch, record);
    } else {
        EXPECT_EQ(test_support::history_form(list_tree(space.folder.path())),
                  with(with(kEmptyLayout, record), {"Saapuneet aineistot/m.xml", "Saapuneet aineistot/n.xml"}))
            << "nothing of the tool's own is left";
        EXPECT_EQ(read_file(space.source("m.xml")), batch.m);
        auto next = space.run();
        EXPECT_EQ(next.exitCode, 0);
        expect_delivered_once(space, batch, record);
    }
}

// A message begun when the stop comes is written to its end; no message begins after it.
INSTANTIATE_TEST_SUITE_P(
    Table, StoppedRun,
    ::testing::Values(
        StopCase{"term_while_a_file_is_split", "create#2=hook", "TERM", 128 + 15,
                 processing("m.xml") + writing("Laskut\\A_1.xml") + kRolledBack + kBlankLine, false},
        StopCase{"int_while_a_file_is_split", "create#2=hook", "INT", 128 + 2,
                 processing("m.xml") + writing("Laskut\\A_1.xml") + kRolledBack + kBlankLine, false},
        StopCase{"hup_while_the_second_file_is_split", "create@Laskut/~fvs#4=hook", "HUP", 128 + 1,
                 kLinesOfM + kRolledBack + kBlankLine + kLinesOfN + kRolledBack + kBlankLine, false},
        StopCase{"term_after_the_commit", "rename#2=hook", "TERM", 128 + 15,
                 kLinesOfM + kBlankLine + kLinesOfN + kBlankLine, true},
        StopCase{"int_after_the_commit", "rename#2=hook", "INT", 128 + 2,
                 kLinesOfM + kBlankLine + kLinesOfN + kBlankLine, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.label); });

TEST(StoppedRun, ASecondSignalEndsTheRunAtOnceAndTheNextRunCleansUp)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Batch batch;
    batch.put(space);
    auto run = space.run_with_hook("create#2=hook", "kill -TERM $PPID; sleep 0.1; kill -TERM $PPID");
    EXPECT_EQ(run.exitCode, 128 + 15);
    EXPECT_EQ(run.output.find("Ajo keskeytettiin."), std::string::npos) << run.output;
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, kLinesOfM + kBlankLine + kLinesOfN + kBlankLine + closing_lines());
    expect_delivered_once(space, batch);
}

// --- A batch with a failing file ---

TEST(BatchWithAFailingFile, TheOthersAreDeliveredAndItAloneIsRolledBackAndTold)
{
    Workspace space;
    std::vector<std::string> bills = {invoice("A", "1"), invoice("B", "2"), invoice("C", "3")};
    space.put("a.xml", bills[0]);
    space.put("b.xml", bills[1]);
    space.put("c.xml", bills[2]);
    // b.xml grows after it was split: at the batch's check before the commit it has changed.
    auto run = space.run_with_faults("grow@aineistot/b.xml#3=5");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("a.xml") + writing("Laskut\\A_1.xml") + archiving("a.xml") + kBlankLine +
                              processing("b.xml") + writing("Laskut\\B_2.xml") + archiving("b.xml") +
                              line("   Tiedosto muuttui k\xe4sittelyn aikana.") + line("   Saapuneet aineistot\\b.xml") +
                              kRolledBack + kBlankLine + processing("c.xml") + writing("Laskut\\C_3.xml") +
                              archiving("c.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/A_1.xml", "Laskut/C_3.xml", "Saapuneet aineistot/Arkisto/a.xml",
                                  "Saapuneet aineistot/Arkisto/c.xml", "Saapuneet aineistot/b.xml"}));
    EXPECT_EQ(read_file(space.at("Laskut/A_1.xml")), written(bills[0]));
    EXPECT_EQ(read_file(space.at("Laskut/C_3.xml")), written(bills[2]));
    EXPECT_EQ(read_file(space.source("b.xml")), bills[1]);
}

// --- The bounds of a batch ---

// How many batches a run made: one flush of the volume each.
long long volume_flushes(const ToolRun& run)
{
    std::size_t at = run.errors.find("sync_volume ");
    return at == std::string::npos ? -1 : std::stoll(run.errors.substr(at + 12));
}

struct BoundCase {
    const char* label;
    int files;            // material files of one invoice each
    std::size_t padding;  // bytes of comment in the second file, before its invoice
    std::string hook;     // run at the first message file's creation
    long long batches;
};

class BatchBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BatchBounds, EndABatchByFilesBytesAndTime)
{
    const BoundCase& row = GetParam();
    if (test_support::tool_is_windows() && !row.hook.empty()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    for (int index = 0; index < row.files; ++index) {
        char name[16];
        std::snprintf(name, sizeof(name), "f%04d.xml", index);
        std::string padding = (index == 1 && row.padding > 0) ? "<!--" + std::string(row.padding, 'x') + "-->\r\n" : "";
        space.put(name, padding + invoice("Myyja", std::to_string(index)));
    }
    std::vector<std::string> environment = {"FVS_FAULT_COUNTS=1"};
    if (row.hook.empty()) {
        environment.push_back("FVS_CLOCK_FROZEN=1");  // a slow machine's second ends no batch here
    } else {
        environment.push_back("FVS_FAULTS=create#1=hook");
        environment.push_back("FVS_HOOK=" + row.hook);
    }
    auto run = run_tool(FVS_TOOL_FAULTS, {}, space.folder.path(), environment);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(volume_flushes(run), row.batches);
    EXPECT_EQ(list_tree(space.at("Saapuneet aineistot/Arkisto")).size(), static_cast<std::size_t>(row.files));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchBounds,
    ::testing::Values(BoundCase{"small_files_share_one", 3, 0, "", 1},
                      BoundCase{"the_257th_file_starts_the_next", 257, 0, "", 2},
                      BoundCase{"a_file_over_a_mebibyte_starts_the_next", 3, std::size_t{1} << 20, "", 2},
                      BoundCase{"a_second_gone_by_ends_it", 2, 0, "sleep 1.1", 2}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.label); });

}  // namespace
