// The tool's own files in folders others can write: a journal, a staging folder or a name of
// the tool's form that another account, another run or a sender put there is never taken for
// the run's own. What the run cannot trust is told and left alone; what another live run
// holds is that run's; a staging folder under the run's next name is never adopted; a staged
// file that is no longer the one written gets no final name; and a sender's file named like a
// temporary is passed over. Other accounts are numeric ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "journal_lines.h"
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

constexpr unsigned kSenderAccount = 4002;
const char* const kLinuxAccounts = "other accounts and their files are made with Linux ids";

// The folders of a journal's records, as the run numbers them: SourceArchiveFolder and
// FinvoiceFolder.
const std::string kArchiveFolder = " 1";
const std::string kInvoiceFolder = " 2";

const std::string kArchive = "Saapuneet aineistot/Arkisto";
const std::string kUntrusted = "Ajon tiedostoa ei k\xe4ytet\xe4, koska sit\xe4 voi muuttaa toinen k\xe4ytt\xe4j\xe4: ";

std::string untrusted(const std::string& shownPath) { return line(kUntrusted + shownPath); }

// A staging folder's path as a line shows it, its process number as "PID".
std::string without_pid(const std::string& text) { return std::regex_replace(text, std::regex("~fvs-[0-9]+-"), "~fvs-PID-"); }

void make_archive(const Workspace& space, mode_t mode)
{
    test_support::make_folder(space.at(kArchive));
    ASSERT_EQ(::chmod(space.at(kArchive).c_str(), mode), 0);
}

void own(const std::string& path, unsigned account, mode_t mode)
{
    ASSERT_EQ(::lchown(path.c_str(), account, account), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// --- Another run ---

TEST(OwnFilesOfAnotherRun, TwoRunsIntoOneInvoiceFolderDeliverEveryInvoiceOnce)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    std::vector<std::string> first = {invoice("A", "1"), invoice("B", "2"), invoice("C", "3")};
    std::vector<std::string> second = {invoice("K", "4"), invoice("L", "5")};
    space.put("m.xml", first[0] + first[1] + first[2]);
    test_support::make_folder(space.at("Toinen"));
    test_support::write_file(space.at("Toinen/k.xml"), second[0] + second[1]);
    // The second run's own parameter file: its own source folder, the same invoice folder.
    test_support::write_file(space.at("Param2.txt"),
                             "ShowInfo = NO\r\nSourceFolder = Toinen\r\nSourceArchiveFolder = Toinen\\Arkisto\r\n");
    // The second run starts and ends while the first has its files staged, before its commit.
    std::string command = std::string("'") + FVS_TOOL + "' Param2.txt > second.out; echo $? > second.rc";
    auto run = space.run_with_hook("sync_volume#1=hook", command);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\A_1.xml") + writing("Laskut\\B_2.xml") +
                              writing("Laskut\\C_3.xml") + archiving("m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("second.rc")), "0\n");
    EXPECT_EQ(read_file(space.at("second.out")),
              line("K\xe4sitell\xe4\xe4n Toinen\\k.xml") + writing("Laskut\\K_4.xml") + writing("Laskut\\L_5.xml") +
                  line("Arkistoidaan Toinen\\Arkisto\\k.xml") + kBlankLine + closing_lines());
    const char* names[] = {"A_1", "B_2", "C_3"};
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(read_file(space.at(std::string("Laskut/") + names[index] + ".xml")), written(first[static_cast<std::size_t>(index)]));
    }
    EXPECT_EQ(read_file(space.at("Laskut/K_4.xml")), written(second[0]));
    EXPECT_EQ(read_file(space.at("Laskut/L_5.xml")), written(second[1]));
    for (const std::string& entry : list_tree(space.folder.path())) {
        EXPECT_EQ(entry.find("~fvs-"), std::string::npos) << entry;
    }
}

// --- Forged journals and staging folders ---

struct ForgedCase {
    const char* label;
    // The records of the forged journal after its header; SOURCE stands for the source's
    // identity, SIZE for its size, OLD for the identity of Laskut/Old.xml.
    std::string records;
    unsigned account;   // who owns the journal
    mode_t mode;        // its mode
    bool plantStaging;  // another account's staging folder in the archive, holding a copy "~1"
    std::string header = "H fvsj2 99 1 0 1";
};

// A name as the journals of the earlier form wrote it: its bytes in hex.
std::string hex_name(const std::string& text)
{
    std::string digits = " ";
    char pair[3];
    for (unsigned char byte : text) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        digits += pair;
    }
    return digits;
}

class OwnFilesForged : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(OwnFilesForged, JournalIsToldAndNothingOfItIsDone)
{
    const ForgedCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    // The archive as a shared tree gives it: every account may add to it, sticky.
    make_archive(space, 01777);
    test_support::make_folder(space.at("Laskut"));
    test_support::write_file(space.at("Laskut/Old.xml"), "delivered before");
    std::string records = row.records;
    auto put = [&](const std::string& key, const std::string& value) {
        for (std::size_t at = records.find(key); at != std::string::npos; at = records.find(key)) {
            records.replace(at, key.size(), value);
        }
    };
    put("SOURCE", journal_lines::identity(space.source("m.xml")));
    put("SIZE", std::to_string(journal_lines::size_of(space.source("m.xml"))));
    put("OLD", journal_lines::identity(space.at("Laskut/Old.xml")));
    std::string journal = journal_lines::line_of(row.header);
    std::size_t start = 0;
    for (std::size_t end = records.find('\n'); end != std::string::npos; end = records.find('\n', start)) {
        journal += journal_lines::line_of(records.substr(start, end - start));
        start = end + 1;
    }
    std::string journalPath = space.at(kArchive + "/~fvs-journal-1.tmp");
    test_support::write_file(journalPath, journal);
    own(journalPath, row.account, row.mode);
    std::string lines = "";
    if (row.plantStaging) {
        std::string staging = space.at(kArchive + "/~fvs-9-9.tmp");
        test_support::make_folder(staging);
        test_support::write_file(staging + "/~1", "not the sender's file");
        own(staging + "/~1", kSenderAccount, 0600);
        own(staging, kSenderAccount, 0700);
        lines += untrusted("Saapuneet aineistot\\Arkisto\\~fvs-9-9.tmp");
    }
    lines += untrusted("Saapuneet aineistot\\Arkisto\\~fvs-journal-1.tmp");
    std::vector<std::string> before = list_tree(space.at(kArchive));
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
    EXPECT_EQ(read_file(space.at(kArchive + "/m.xml")), bill);
    EXPECT_EQ(read_file(space.at("Laskut/Old.xml")), "delivered before");
    EXPECT_EQ(read_file(journalPath), journal) << "never read for its records, renamed or deleted";
    EXPECT_EQ(list_tree(space.at(kArchive)), with(before, {"m.xml"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnFilesForged,
    ::testing::Values(
        // Another account's journal moves the sender's file into the archive unsplit.
        ForgedCase{"another_accounts_journal_on_the_rename_route",
                   "F 0" + journal_lines::name("m.xml") + "SOURCE SIZE 0" + journal_lines::name("m.xml") + "\nC\n",
                   kSenderAccount, 0600, false},
        // ... or deletes it on the copy route, its copy a planted file of a planted staging folder.
        ForgedCase{"another_accounts_journal_on_the_copy_route",
                   "S" + kArchiveFolder + journal_lines::name("~fvs-9-9.tmp") + "\nF 0" + journal_lines::name("m.xml") +
                       "SOURCE SIZE 1" + journal_lines::name("m.xml") + "\nA 0" + journal_lines::name("~1") +
                       " 1 0 1\nC\n",
                   kSenderAccount, 0600, true},
        // root's own, but one the group may write.
        ForgedCase{"roots_journal_the_group_may_write",
                   "F 0" + journal_lines::name("m.xml") + "SOURCE SIZE 0" + journal_lines::name("m.xml") + "\nC\n", 0,
                   0664, false},
        // A rollback of delivered invoices: they would be deleted.
        ForgedCase{"a_voided_record_names_delivered_invoices",
                   "M 0" + kInvoiceFolder + journal_lines::name("Old.xml") + " 0OLD\nV 0\nC\n", kSenderAccount, 0600,
                   false},
        // A journal of the earlier form, which earlier versions moved into the archive unsplit.
        ForgedCase{"another_accounts_journal_of_the_earlier_form",
                   "F 0" + hex_name("m.xml") + "SOURCE SIZE 0" + hex_name("m.xml") + "\nC\n", kSenderAccount, 0600,
                   false, "H fvsj1 99"}),
    [](const ::testing::TestParamInfo<ForgedCase>& info) { return std::string(info.param.label); });

TEST(OwnFilesForged, SixtyFourEntriesUnderJournalNamesHoldNoDeliveryBack)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    make_archive(space, 01777);
    std::vector<std::string> names;
    for (int number = 1; number <= 64; ++number) {
        names.push_back("~fvs-journal-" + std::to_string(number) + ".tmp");
        std::string path = space.at(kArchive + "/" + names.back());
        test_support::write_file(path, "x");
        own(path, kSenderAccount, 0644);
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());  // told in the order of the names' bytes
    std::string lines;
    for (const std::string& name : sorted) {
        lines += untrusted("Saapuneet aineistot\\Arkisto\\" + name);
    }
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.at(kArchive)), with(names, {"m.xml"}));
}

// --- The run's own staging folder and staged files ---

// The number that names the staging folders of a run of these source and archive folders:
// FNV-1a over the bytes of their numbers on their volume (0 and the inode each), 31 bits.
std::string configuration_number(const Workspace& space)
{
    std::uint32_t hash = 2166136261U;
    for (const std::string& folder : {std::string("Saapuneet aineistot"), kArchive}) {
        struct stat status {};
        EXPECT_EQ(::stat(space.at(folder).c_str(), &status), 0) << folder;
        for (std::uint64_t part : {std::uint64_t{0}, static_cast<std::uint64_t>(status.st_ino)}) {
            for (int shift = 0; shift < 64; shift += 8) {
                hash = (hash ^ static_cast<std::uint32_t>((part >> shift) & 0xff)) * 16777619U;
            }
        }
    }
    std::uint32_t number = hash & 0x7fffffffU;
    return std::to_string(number != 0 ? number : 1);
}

TEST(OwnFilesPlanted, StagingFolderUnderTheRunsNextNameIsNeverAdopted)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    ASSERT_EQ(space.run().exitCode, 0);  // the folders made: their identities name the staging folders
    std::string bill = invoice("A", "1");
    space.put("m.xml", bill);
    // Made just before the run makes its first staging folder, under the very name it is to
    // take, by another account, with a forged invoice in it.
    std::string planted = "Laskut/~fvs-" + configuration_number(space) + "-1.tmp";
    auto run = space.run_with_hook("mkdir@Laskut/~fvs=hook",
                             "mkdir " + planted + " && printf forged > " + planted + "/A_1.tmp && chown -R " +
                                 std::to_string(kSenderAccount) + " " + planted);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\A_1.xml") + archiving("m.xml") + kBlankLine +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/A_1.xml")), written(bill));
    EXPECT_EQ(read_file(space.at(planted + "/A_1.tmp")), "forged") << "left as it was";
}

TEST(OwnFilesPlanted, StagedFileReplacedBeforeItsRenameFailsItsMaterialFile)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    std::string bill = invoice("A", "1");
    space.put("m.xml", bill);
    // At the commit, another file takes the staged file's place.
    auto run = space.run_with_hook("sync_volume=hook",
                             "for f in Laskut/~fvs-*/A_1.tmp; do printf forged > \"$f.new\" && mv \"$f.new\" \"$f\"; done");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(without_pid(run.output), processing("m.xml") + writing("Laskut\\A_1.xml") + archiving("m.xml") +
                                           line("   Tiedosto muuttui k\xe4sittelyn aikana.") +
                                           line("   Laskut\\~fvs-PID-1.tmp\\A_1.tmp") + kRolledBack + closing_lines());
    EXPECT_FALSE(exists(space.at("Laskut/A_1.xml"))) << "no forged bytes under a final name";
    EXPECT_EQ(read_file(space.source("m.xml")), bill);
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
}

// --- A sender's names of the tool's form ---

TEST(OwnFilesReserved, SourceNamesOfTheToolsFormArePassedOverOnEveryRun)
{
    Workspace space;
    std::string bill = invoice("A", "1");
    space.put("~fvs-1-1.tmp", bill);
    space.put("~FVS-JOURNAL-2.TMP", bill);
    for (int run = 0; run < 2; ++run) {
        auto next = space.run();
        EXPECT_EQ(next.exitCode, 6) << run;
        EXPECT_EQ(next.output, processing("~fvs-1-1.tmp") + kNameCannotBeHandled + kBlankLine +
                                   processing("~FVS-JOURNAL-2.TMP") + kNameCannotBeHandled + kBlankLine +
                                   closing_lines())
            << run;
        EXPECT_EQ(list_tree(space.folder.path()),
                  with(kEmptyLayout, {"Saapuneet aineistot/~FVS-JOURNAL-2.TMP", "Saapuneet aineistot/~fvs-1-1.tmp"}))
            << run;
    }
}

}  // namespace
