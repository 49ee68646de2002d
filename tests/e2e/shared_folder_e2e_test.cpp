// A source folder that other accounts write: their uploads are not cut while they may still
// be writing, their links do not redirect the run's folders, a file they put under the
// source's name is never deleted in its place, and two first runs do not fail each other.
// The other accounts are numeric ids; the run as another account goes through setpriv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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
using test_support::TempFolder;
using test_support::ToolRun;

constexpr unsigned kToolAccount = 4001;
constexpr unsigned kSenderAccount = 4002;

const char* const kLinuxAccounts = "other accounts and their files are made with Linux ids and symbolic links";
const std::string kBeingWritten = line("   Tiedostoa kirjoitetaan viel\xe4; se k\xe4sitell\xe4\xe4n seuraavassa ajossa.");
const std::string kChanged = line("   Tiedosto muuttui k\xe4sittelyn aikana.") + line("   Saapuneet aineistot\\m.xml") +
                             line("   Aineistosta jo kirjoitetut tiedostot poistettiin.");

// The tool as the account kToolAccount, which may not lease a file another account owns.
ToolRun run_as_tool_account(const Workspace& space, const std::string& executable,
                            const std::vector<std::string>& environment = {})
{
    return run_tool("/usr/bin/setpriv",
                    {"--reuid=" + std::to_string(kToolAccount), "--regid=" + std::to_string(kToolAccount),
                     "--clear-groups", executable},
                    space.folder.path(), environment);
}

// A workspace every account may write, with the sender's upload m.xml in its source folder.
void put_upload(const Workspace& space, const std::string& bytes)
{
    ASSERT_EQ(::chmod(space.folder.path().c_str(), 0777), 0);
    test_support::make_folder(space.at("Saapuneet aineistot"));
    ASSERT_EQ(::chmod(space.at("Saapuneet aineistot").c_str(), 0777), 0);
    space.put("m.xml", bytes);
    ASSERT_EQ(::chown(space.source("m.xml").c_str(), kSenderAccount, kSenderAccount), 0);
    ASSERT_EQ(::chmod(space.source("m.xml").c_str(), 0666), 0);
}

struct UploadCase {
    const char* label;
    std::string parameters;
    std::string touch;  // a command run on the upload before the run
    bool taken;
};

class UploadOfAnotherAccount : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadOfAnotherAccount, IsLeftWhileItChangedLessThanSourceFileMinAgeAgo)
{
    const UploadCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    put_upload(space, bill);
    if (!row.parameters.empty()) {
        space.parameters(row.parameters);
    }
    if (!row.touch.empty()) {
        ASSERT_EQ(std::system(("cd '" + space.folder.path() + "' && " + row.touch).c_str()), 0);
    }
    auto run = run_as_tool_account(space, FVS_TOOL);
    EXPECT_EQ(run.exitCode, 0);
    if (row.taken) {
        EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                                  kBlankLine + closing_lines());
        EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
        EXPECT_FALSE(exists(space.source("m.xml")));
    } else {
        EXPECT_EQ(run.output, processing("m.xml") + kBeingWritten + kBlankLine + closing_lines());
        EXPECT_EQ(read_file(space.source("m.xml")), bill);
        EXPECT_EQ(list_tree(space.at("Laskut")), std::vector<std::string>{"Arkisto/"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadOfAnotherAccount,
    ::testing::Values(
        UploadCase{"fresh_upload_is_left", "", "", false},
        // The time of change counts, not only the modification time a sender can set back.
        UploadCase{"modification_time_set_back_is_still_fresh", "", "touch -d '1 hour ago' 'Saapuneet aineistot/m.xml'",
                   false},
        UploadCase{"the_guard_turned_off_takes_it", "SourceFileMinAge = 0\r\n", "", true}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.label); });

TEST(UploadOfAnotherAccount, IsDeliveredWholeOnceItHasRestedLongEnough)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    std::string first = invoice("Eka", "1");
    put_upload(space, first);
    // Three seconds: the first run must come while the upload is fresh even on a machine
    // busy with every other test at once.
    space.parameters("SourceFileMinAge = 3\r\n");
    auto early = run_as_tool_account(space, FVS_TOOL);
    EXPECT_EQ(early.output, processing("m.xml") + kBeingWritten + kBlankLine + closing_lines());
    // The sender writes the rest, then stops.
    std::string rest = invoice("Toka", "2");
    test_support::write_file(space.source("m.xml"), first + rest);
    ::sleep(4);
    auto later = run_as_tool_account(space, FVS_TOOL);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(later.output, processing("m.xml") + writing("Laskut\\Eka_1.xml") + writing("Laskut\\Toka_2.xml") +
                                archiving("m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), first + rest);
}

TEST(UploadOfAnotherAccount, ItsAgeCountsToTheNanosecondNotByWholeSeconds)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.parameters("SourceFileMinAge = 2\r\n");
    // The upload is last changed late in a second, its modification time set back an hour;
    // the run comes 1.3 seconds later, in the second after the next: two seconds later by
    // whole seconds, younger than the setting by the clock.
    timespec now{};
    do {
        ::usleep(5000);
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
    } while (now.tv_nsec < 900000000L);
    put_upload(space, bill);
    ASSERT_EQ(std::system(("touch -m -d '1 hour ago' '" + space.source("m.xml") + "'").c_str()), 0);
    const time_t changed = now.tv_sec;
    do {
        ::usleep(5000);
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
    } while (now.tv_sec < changed + 2 || (now.tv_sec == changed + 2 && now.tv_nsec < 200000000L));
    auto run = run_as_tool_account(space, FVS_TOOL);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + kBeingWritten + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.source("m.xml")), bill);
}

TEST(UploadOfAnotherAccount, RewrittenAtTheSameSizeWhileSplitIsChangedAndStays)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    put_upload(space, bill);
    space.parameters("SourceFileMinAge = 0\r\n");
    // Once split, before the batch's check: one byte of the seller's name changes in place.
    std::string rewritten = bill;
    std::size_t at = rewritten.find("Yritys");
    rewritten[at] = 'X';
    auto run = run_as_tool_account(
        space, FVS_TOOL_FAULTS,
        {"FVS_FAULTS=sync_volume=hook", "FVS_HOOK=printf X | dd of='Saapuneet aineistot/m.xml' bs=1 seek=" +
                                            std::to_string(at) + " conv=notrunc status=none"});
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kChanged + closing_lines());
    EXPECT_EQ(read_file(space.source("m.xml")), rewritten);
    EXPECT_EQ(list_tree(space.at("Laskut")), std::vector<std::string>{"Arkisto/"});
}

// --- Links in place of the run's folders ---

TEST(LinkInPlaceOfAFolder, OfAnotherAccountIsRefusedAndNothingGoesWhereItPoints)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    TempFolder elsewhere;
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    std::string link = space.at("Saapuneet aineistot/Arkisto");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kSenderAccount, kSenderAccount), 0);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, line("Kansion nimi on jo k\xe4yt\xf6ss\xe4 tiedostolla.") +
                              line("   Kansion luonti ep\xe4onnistui") + line("   Saapuneet aineistot\\Arkisto") +
                              closing_lines());
    EXPECT_TRUE(list_tree(elsewhere.path()).empty());
    EXPECT_TRUE(exists(space.source("m.xml")));
}

TEST(LinkInPlaceOfAFolder, OfTheRunsOwnAccountIsFollowedAsBefore)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    TempFolder elsewhere;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), space.at("Saapuneet aineistot/Arkisto").c_str()), 0);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(read_file(elsewhere / "m.xml"), bill);
}

TEST(LinkInPlaceOfAFolder, PutThereDuringTheRunLeavesTheRunWithTheFolderItHolds)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    TempFolder elsewhere;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    // As the first message file is made, the uploader renames the archive folder away and
    // puts its link in its place.
    auto run = run_tool(FVS_TOOL_FAULTS, {}, space.folder.path(),
                        {"FVS_FAULTS=create#1=hook",
                         "FVS_HOOK=mv 'Saapuneet aineistot/Arkisto' 'Saapuneet aineistot/Vanha' && ln -s '" +
                             elsewhere.path() + "' 'Saapuneet aineistot/Arkisto'"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Vanha/m.xml")), bill);
    EXPECT_TRUE(list_tree(elsewhere.path()).empty());
}

// --- The copy route never deletes by name ---

TEST(CopyRoute, AFileRenamedOntoTheSourceAtTheLastMomentStaysAndTheSourceCountsAsChanged)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    std::string newDelivery = invoice("Uusi", "2");
    space.put("m.xml", bill);
    test_support::write_file(space.at("uusi.xml"), newDelivery);
    // The archive as if on another volume: the source's rename into it is refused (EXDEV),
    // so it is copied; as the source is taken aside to be deleted, a new file has its name.
    auto run = run_tool(FVS_TOOL_FAULTS, {}, space.folder.path(),
                        {"FVS_FAULTS=rename@aineistot/m.xml=18,rename@aineistot/m.xml#2=hook",
                         "FVS_HOOK=mv uusi.xml 'Saapuneet aineistot/m.xml'"});
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kChanged + closing_lines());
    EXPECT_EQ(read_file(space.source("m.xml")), newDelivery) << "the new file is never deleted in the source's place";
    EXPECT_EQ(list_tree(space.at("Laskut")), std::vector<std::string>{"Arkisto/"});
    EXPECT_EQ(list_tree(space.at("Saapuneet aineistot")), (std::vector<std::string>{"Arkisto/", "m.xml"}));
}

// --- Two first runs ---

struct FirstRunCase {
    const char* label;
    std::string rule;    // the folder creation at which the other run makes that folder
    std::string folder;
};

class TwoFirstRuns : public ::testing::TestWithParam<FirstRunCase> {};

TEST_P(TwoFirstRuns, AFolderTheOtherRunMadeCountsAsMade)
{
    const FirstRunCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    TempFolder folder;
    auto run = run_tool(FVS_TOOL_FAULTS, {}, folder.path(),
                        {"FVS_FAULTS=" + row.rule, "FVS_HOOK=mkdir '" + row.folder + "'"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, closing_lines());
    EXPECT_EQ(list_tree(folder.path()), kEmptyLayout);
}

INSTANTIATE_TEST_SUITE_P(Table, TwoFirstRuns,
                         ::testing::Values(FirstRunCase{"source_folder", "mkdir#1=hook", "Saapuneet aineistot"},
                                           FirstRunCase{"an_archive_folder", "mkdir@Laskut/Arkisto=hook",
                                                        "Laskut/Arkisto"}),
                         [](const ::testing::TestParamInfo<FirstRunCase>& info) { return std::string(info.param.label); });

}  // namespace
