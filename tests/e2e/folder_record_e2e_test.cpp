// The record a clean run leaves of the full folders it names files into: the next run takes
// the names from it instead of listing a full folder, and lists again whenever anything but
// the runs changed the folder, or the record could be another account's. Whether a run listed
// a folder is seen through a hook on the start of the folder's listing; what it then names is
// the same as a listing gives: the first free name, a removed file's name again. The invoice
// folder is full: it holds the invoices of earlier months, Vanha.xml to Vanha_1999.xml.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "split_support.h"
#include "test_support.h"

namespace {

using namespace split_support;
using test_support::closing_lines;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;
using test_support::ToolRun;

const std::string kSourceArchive = "Saapuneet aineistot/Arkisto";
const std::string kRecordFolder = "Laskut/Arkisto";  // FinvoiceArchiveFolder, which the record is a note of
const char* const kRecordName = "user.finvoice-split.names";

// The listing of the invoice folder at its start: an "L" in the file "listings" of the
// working folder.
struct Listed {
    bool invoices = false;
};

ToolRun run_watching_listings(const Workspace& space, Listed& listed, const std::string& clockAhead = "0")
{
    std::remove(space.at("listings").c_str());
    ToolRun run = run_tool(FVS_TOOL_FAULTS, {}, space.folder.path(),
                           {"FVS_FAULTS=search@Laskut/*=hook", "FVS_HOOK=printf L >> listings",
                            "FVS_CLOCK_AHEAD=" + clockAhead});
    std::string marks = test_support::exists(space.at("listings")) ? read_file(space.at("listings")) : "";
    std::remove(space.at("listings").c_str());
    listed.invoices = marks.find('L') != std::string::npos;
    return run;
}

constexpr int kEarlierInvoices = 2000;  // as many names as make a folder one the record holds

// A workspace whose invoice folder is full.
void fill_invoice_folder(const Workspace& space)
{
    test_support::make_folder(space.at("Laskut"));
    for (int number = 0; number < kEarlierInvoices; ++number) {
        std::string name = number == 0 ? "Vanha.xml" : "Vanha_" + std::to_string(number) + ".xml";
        test_support::write_file(space.at("Laskut/" + name), "");
    }
}

// The tree of the workspace without the earlier invoices.
std::vector<std::string> tree_but_the_earlier(const Workspace& space)
{
    std::vector<std::string> tree;
    for (const std::string& entry : list_tree(space.folder.path())) {
        if (entry.rfind("Laskut/Vanha", 0) != 0) {
            tree.push_back(entry);
        }
    }
    return tree;
}

std::string delivered(const std::string& material, const std::string& message, const std::string& archived)
{
    return processing(material) + writing("Laskut\\" + message) + archiving(archived) + kBlankLine;
}

bool has_record(const Workspace& space)
{
    return ::getxattr(space.at(kRecordFolder).c_str(), kRecordName, nullptr, 0) > 0;
}

// The first run into the full invoice folder: the invoice A_1.xml from m.xml.
ToolRun first_run(const Workspace& space, Listed& listed)
{
    space.parameters("ShowInfo = NO\r\n");
    fill_invoice_folder(space);
    space.put("m.xml", invoice("A", "1"));
    return run_watching_listings(space, listed);
}

// --- The record taken ---

TEST(FolderRecord, TheNextRunsTakeTheNamesFromItAndNameAsAListingWould)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Listed listed;
    ToolRun first = first_run(space, listed);
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, delivered("m.xml", "A_1.xml", "m.xml") + closing_lines());
    EXPECT_TRUE(listed.invoices) << "without a record the folder is listed";
    EXPECT_TRUE(has_record(space));

    // Runs are apart in time: the folders' last change lies well before the second run starts.
    ::usleep(300 * 1000);
    space.put("m.xml", invoice("A", "1") + invoice("B", "2"));
    ToolRun second = run_watching_listings(space, listed);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output, processing("m.xml") + writing("Laskut\\A_1_1.xml") + writing("Laskut\\B_2.xml") +
                                 archiving("m_1.xml") + kBlankLine + closing_lines());
    EXPECT_FALSE(listed.invoices) << "the record's names stand for the listing";

    space.put("m.xml", invoice("A", "1"));
    ToolRun third = run_watching_listings(space, listed);
    EXPECT_EQ(third.exitCode, 0) << third.output;
    EXPECT_EQ(third.output, delivered("m.xml", "A_1_2.xml", "m_2.xml") + closing_lines());
    EXPECT_FALSE(listed.invoices) << "each run leaves the record for the next";

    EXPECT_EQ(tree_but_the_earlier(space),
              with(kEmptyLayout, {"Laskut/A_1.xml", "Laskut/A_1_1.xml", "Laskut/A_1_2.xml", "Laskut/B_2.xml",
                                  "Param.txt", kSourceArchive + "/m.xml", kSourceArchive + "/m_1.xml",
                                  kSourceArchive + "/m_2.xml"}));
    EXPECT_EQ(read_file(space.at("Laskut/A_1_2.xml")), written(invoice("A", "1")));
    EXPECT_EQ(read_file(space.at(kSourceArchive + "/m_1.xml")), invoice("A", "1") + invoice("B", "2"));
}

// Reading a folder of a few names costs less than watching it: every run lists it, and no
// record of it is left.
TEST(FolderRecord, AFolderOfFewNamesIsListedByEveryRun)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters("ShowInfo = NO\r\n");
    Listed listed;
    for (const char* material : {"m.xml", "n.xml"}) {
        space.put(material, invoice("A", "1"));
        ToolRun run = run_watching_listings(space, listed);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(listed.invoices) << material;
        EXPECT_FALSE(has_record(space));
    }
    EXPECT_EQ(read_file(space.at("Laskut/A_1_1.xml")), written(invoice("A", "1")));
}

// --- The record not taken ---

// What happens to the folders between the first run and the second, and what the second then
// names its invoice "A_1": what a listing finds free. The second run's clock may stand later
// or earlier than the first one's by whole seconds.
struct BetweenCase {
    const char* label;
    std::function<void(const Workspace&)> between;
    std::string named;
    std::string clockAhead = "0";
};

void PrintTo(const BetweenCase& row, std::ostream* out) { *out << row.label; }

class FolderRecordNotTaken : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(FolderRecordNotTaken, TheNextRunListsTheFolderAndNamesWhatIsFree)
{
    const BetweenCase& row = GetParam();
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Listed listed;
    ToolRun first = first_run(space, listed);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_TRUE(has_record(space));

    row.between(space);
    space.put("n.xml", invoice("A", "1"));
    ToolRun second = run_watching_listings(space, listed, row.clockAhead);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output, delivered("n.xml", row.named, "n.xml") + closing_lines());
    EXPECT_TRUE(listed.invoices);
    EXPECT_EQ(read_file(space.at("Laskut/" + row.named)), written(invoice("A", "1")));
}

void write_foreign(const Workspace& space, const std::string& relative)
{
    test_support::write_file(space.at(relative), "another program's file");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderRecordNotTaken,
    ::testing::Values(
        BetweenCase{"a_file_removed",
                    [](const Workspace& space) { ASSERT_EQ(std::remove(space.at("Laskut/A_1.xml").c_str()), 0); },
                    "A_1.xml"},
        BetweenCase{"a_file_renamed_out",
                    [](const Workspace& space) {
                        ASSERT_EQ(std::rename(space.at("Laskut/A_1.xml").c_str(), space.at("Laskut/old.xml").c_str()),
                                  0);
                    },
                    "A_1.xml"},
        BetweenCase{"a_file_made", [](const Workspace& space) { write_foreign(space, "Laskut/A_1_1.xml"); },
                    "A_1_2.xml"},
        BetweenCase{"a_file_renamed_in",
                    [](const Workspace& space) {
                        write_foreign(space, "A_1_1.xml");
                        ASSERT_EQ(std::rename(space.at("A_1_1.xml").c_str(), space.at("Laskut/A_1_1.xml").c_str()),
                                  0);
                    },
                    "A_1_2.xml"},
        // Setting the folder's time of modification back is no way around it: its time of
        // change moves with every change and cannot be set.
        BetweenCase{"a_file_made_and_the_folders_time_set_back",
                    [](const Workspace& space) {
                        struct stat before {};
                        ASSERT_EQ(::stat(space.at("Laskut").c_str(), &before), 0);
                        write_foreign(space, "Laskut/A_1_1.xml");
                        timespec times[2] = {before.st_atim, before.st_mtim};
                        ASSERT_EQ(::utimensat(AT_FDCWD, space.at("Laskut").c_str(), times, 0), 0);
                    },
                    "A_1_2.xml"},
        // A record that another account may have written is no record: nothing in the invoice
        // folder changed, and still it is listed.
        BetweenCase{"the_record_folder_another_accounts",
                    [](const Workspace& space) { ASSERT_EQ(::chown(space.at(kRecordFolder).c_str(), 4002, 4002), 0); },
                    "A_1_1.xml"},
        BetweenCase{"the_record_folder_writable_by_others",
                    [](const Workspace& space) { ASSERT_EQ(::chmod(space.at(kRecordFolder).c_str(), 0777), 0); },
                    "A_1_1.xml"},
        BetweenCase{"the_record_damaged",
                    [](const Workspace& space) {
                        std::string bytes(4096, '\0');
                        ssize_t length =
                            ::getxattr(space.at(kRecordFolder).c_str(), kRecordName, bytes.data(), bytes.size());
                        ASSERT_GT(length, 20);
                        bytes.resize(static_cast<std::size_t>(length));
                        bytes[static_cast<std::size_t>(length) / 2] ^= 1;
                        ASSERT_EQ(::setxattr(space.at(kRecordFolder).c_str(), kRecordName, bytes.data(), bytes.size(),
                                             0),
                                  0);
                    },
                    "A_1_1.xml"},
        // Nothing changed, but the record is older than a day, which no record is trusted past.
        BetweenCase{"the_record_a_day_old", [](const Workspace&) {}, "A_1_1.xml", "86401"},
        // A record from the future: the clock was set back since it was written.
        BetweenCase{"the_record_written_later_than_now", [](const Workspace&) {}, "A_1_1.xml", "-60"},
        BetweenCase{"the_record_removed",
                    [](const Workspace& space) {
                        ASSERT_EQ(::removexattr(space.at(kRecordFolder).c_str(), kRecordName), 0);
                    },
                    "A_1_1.xml"}),
    [](const ::testing::TestParamInfo<BetweenCase>& info) { return std::string(info.param.label); });

// A change that another program makes while the run works in the folder shows in the folder's
// time before the run's end, and so in the record's stamp too: the run's watch of the folder's
// entries tells it, and the run leaves no record of that folder.
TEST(FolderRecord, AChangeWhileTheRunWatchedMeansAListingNextTime)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters("ShowInfo = NO\r\n");
    fill_invoice_folder(space);
    space.put("m.xml", invoice("A", "1"));
    ASSERT_EQ(space.run().exitCode, 0);

    // The second run takes the record; while it reads its material file, A_1.xml is removed.
    space.put("n.xml", invoice("B", "2"));
    ToolRun second = space.run_with_hook("open_read@n.xml=hook", "rm Laskut/A_1.xml");
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output, delivered("n.xml", "B_2.xml", "n.xml") + closing_lines());
    ASSERT_FALSE(test_support::exists(space.at("Laskut/A_1.xml")));

    space.put("o.xml", invoice("A", "1"));
    Listed listed;
    ToolRun third = run_watching_listings(space, listed);
    EXPECT_EQ(third.exitCode, 0) << third.output;
    EXPECT_EQ(third.output, delivered("o.xml", "A_1.xml", "o.xml") + closing_lines());
    EXPECT_TRUE(listed.invoices);
}

// A run killed keeps the record it found (it is replaced or removed only at a run's end), but
// the folder the killed run changed no longer has the record's stamp: the next run lists it,
// and names from what the listing finds.
TEST(FolderRecord, ARunKilledLeavesTheRecordButTheFolderItChangedIsListed)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    Listed listed;
    ASSERT_EQ(first_run(space, listed).exitCode, 0);
    space.put("n.xml", invoice("B", "2"));
    ToolRun killed = space.run_with_hook("rename#1=hook", "kill -9 $PPID");
    ASSERT_NE(killed.exitCode, 0);
    EXPECT_TRUE(has_record(space));

    ASSERT_EQ(std::remove(space.at("Laskut/A_1.xml").c_str()), 0);
    space.put("o.xml", invoice("A", "1"));
    ToolRun next = run_watching_listings(space, listed);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(next.output, delivered("o.xml", "A_1.xml", "o.xml") + closing_lines()) << "the removed name is free again";
    EXPECT_TRUE(listed.invoices);
    EXPECT_EQ(read_file(space.at("Laskut/A_1.xml")), written(invoice("A", "1")));
    EXPECT_EQ(read_file(space.at("Laskut/B_2.xml")), written(invoice("B", "2"))) << "the killed run's batch finished";
    EXPECT_EQ(read_file(space.at(kSourceArchive + "/n.xml")), invoice("B", "2"));
}

// A run that did not end clean leaves no record: the next one lists.
TEST(FolderRecord, ARunThatFailedLeavesNone)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters("ShowInfo = NO\r\n");
    fill_invoice_folder(space);
    space.put("m.xml", invoice("A", "1"));
    ASSERT_EQ(space.run().exitCode, 0);
    ASSERT_TRUE(has_record(space));
    space.put("n.xml", invoice("B", "2"));
    ToolRun failed = space.run_with_faults("read@n.xml");
    EXPECT_EQ(failed.exitCode, 7) << failed.output;
    EXPECT_FALSE(has_record(space));
}

}  // namespace
