// The archive step of whole runs: the archive copy under its free name, the source deleted
// or kept, the names of material files the tool takes or passes over, and each failure of
// the step through the failing layer with its lines, exit code and what stays.
#include <gtest/gtest.h>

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

TEST(Archive, NumberedNamesAndFilesWithoutMessagesKept)
{
    Workspace space;
    test_support::make_folder(space.at("Saapuneet aineistot/Arkisto"));
    test_support::write_file(space.at("Saapuneet aineistot/Arkisto/aineisto.txt"), "old");
    test_support::write_file(space.at("Saapuneet aineistot/Arkisto/aineisto_1.txt"), "old");
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("aineisto.txt", bill);
    space.put("empty.txt", "");
    space.put("plain.txt", "no messages here <?xml version=\"1.0\"?>");
    space.parameters("SourceFiles = *.txt\nSourceFiles = p*\n");
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("aineisto.txt") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                              archiving("aineisto_2.txt") + kBlankLine + processing("empty.txt") + kept_notice() +
                              kBlankLine + processing("plain.txt") + kept_notice() + kBlankLine +
                              processing("plain.txt") + kept_notice() + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/aineisto_2.txt")), bill);
    EXPECT_EQ(read_file(space.source("plain.txt")), "no messages here <?xml version=\"1.0\"?>");
    EXPECT_TRUE(exists(space.source("empty.txt")));
    EXPECT_FALSE(exists(space.source("aineisto.txt")));
}

TEST(Archive, FileNameLengthsAgainstTheDefaultFolders)
{
    struct LengthCase {
        std::size_t nameLength;
        int exitCode;
        std::string refusedKey;
    };
    // A name too long for the paths the program forms is passed over and told: the files
    // after it are still delivered.
    for (const LengthCase& lengthCase : std::vector<LengthCase>{{224, 0, ""}, {225, 6, ""}, {239, 6, ""}, {240, 6, ""}}) {
        Workspace space;
        std::string name = std::string(lengthCase.nameLength - 4, 'n') + ".xml";
        std::string bill = invoice("Pitka", "1");
        space.put(name, bill);
        space.put("z.xml", invoice("Seuraava", "2"));
        auto run = space.run();
        EXPECT_EQ(run.exitCode, lengthCase.exitCode) << lengthCase.nameLength;
        std::string after = processing("z.xml") + writing("Laskut\\Seuraava_2.xml") + archiving("z.xml") + kBlankLine;
        if (lengthCase.exitCode == 0) {
            EXPECT_EQ(run.output, processing(name) + writing("Laskut\\Pitka_1.xml") + archiving(name) + kBlankLine +
                                      after + closing_lines());
            EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/" + name)), bill);
        } else {
            EXPECT_EQ(run.output, processing(name) + kNameCannotBeHandled + kBlankLine + after + closing_lines())
                << lengthCase.nameLength;
            EXPECT_EQ(read_file(space.source(name)), bill);
        }
        EXPECT_FALSE(exists(space.source("z.xml")));
    }
}

TEST(Archive, FifoInTheSourceFolderDoesNotHangTheRun)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "Windows has no FIFO that can stand in a folder";
    }
    Workspace space;
    // A FIFO takes no lease: without the age guard, the run reads it and finds nothing.
    space.parameters("SourceFileMinAge = 0\r\n");
    space.put("a.xml", invoice("A", "1"));
    ASSERT_EQ(::mkfifo(space.source("b.pipe").c_str(), 0600), 0);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("a.xml") + writing("Laskut\\A_1.xml") + archiving("a.xml") + kBlankLine +
                              processing("b.pipe") + kept_notice() + kBlankLine + closing_lines());
}

// Failures through the failing layer: each line, the exit code, and what stays.
struct FailureCase {
    const char* label;
    std::string rules;
    int exitCode;
    std::string lines;             // between the "Käsitellään" line and the closing lines
    std::vector<std::string> left; // entries beyond the empty layout
};

class ArchiveFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ArchiveFailure, ReportsItsLinesAndKeepsTheSource)
{
    const FailureCase& row = GetParam();
    Workspace space;
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run_with_faults(row.rules);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(run.output, processing("m.xml") + row.lines + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, row.left));
}

const std::string kSplitLine = writing("Laskut\\Yritys_Oy_20051130.xml");
const std::string kArchiveLine = archiving("m.xml");
// The archive folder as if on another volume: the source's rename is refused (EXDEV, 18), so
// it is copied into the archive and deleted.
const std::string kCopied = "rename@aineistot/m.xml=18,";

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveFailure,
    ::testing::Values(
        FailureCase{"source_cannot_be_opened", "open_read@aineistot/m.xml", 6,
                    kIoError + kOpenFailedLine + kBlankLine, {"Saapuneet aineistot/m.xml"}},
        FailureCase{"message_file_cannot_be_created", "create@Laskut/", 6,
                    kSplitLine + kIoError + kOpenFailedLine, {"Saapuneet aineistot/m.xml"}},
        FailureCase{"message_write_fails", "write@Laskut/", 7,
                    kSplitLine + kIoError + kWriteFailedLine + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        FailureCase{"message_write_and_close_fail", "write@Laskut/,close@Laskut/~fvs", 7,
                    kSplitLine + kIoError + kWriteFailedLine + kIoError + kCloseFailedLine + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        // The archive copy is written into the archive folder's staging folder of the run
        // ("~fvs-", numbers, ".tmp"), as "~" and a number.
        FailureCase{"archive_cannot_be_created", kCopied + "create@.tmp/~", 6,
                    kSplitLine + kArchiveLine + kIoError + kOpenFailedLine +
                        line("   Saapuneet aineistot\\Arkisto\\m.xml") + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        FailureCase{"archive_write_fails", kCopied + "write@.tmp/~", 7,
                    kSplitLine + kArchiveLine + kIoError + kWriteFailedLine +
                        line("   Saapuneet aineistot\\Arkisto\\m.xml") + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        FailureCase{"archive_close_fails", kCopied + "close@.tmp/~", 7,
                    kSplitLine + kArchiveLine + kIoError + kCloseFailedLine +
                        line("   Saapuneet aineistot\\Arkisto\\m.xml") + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        // Copied, the source is renamed to a name of the tool's form before it is deleted.
        FailureCase{"source_cannot_be_deleted", kCopied + "delete@aineistot/~fvs", 7,
                    kSplitLine + kArchiveLine + kIoError + kDeleteFailedLine +
                        line("   Saapuneet aineistot\\m.xml") + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        // A rename into the archive refused for any reason but a taken name: the copy route.
        FailureCase{"source_rename_refused_takes_the_copy_route", "rename@aineistot/m.xml", 0,
                    kSplitLine + kArchiveLine + kBlankLine,
                    {"Laskut/Yritys_Oy_20051130.xml", "Saapuneet aineistot/Arkisto/m.xml"}},
        // A source that cannot leave its folder at all (immutable): the delete failure.
        FailureCase{"source_that_cannot_leave_its_folder", "rename@aineistot/m.xml#1+=1", 7,
                    kSplitLine + kArchiveLine + line("   Operation not permitted") + kDeleteFailedLine +
                        line("   Saapuneet aineistot\\m.xml") + kRolledBack,
                    {"Saapuneet aineistot/m.xml"}},
        FailureCase{"archive_on_another_volume_is_a_copy", "rename@aineistot/m.xml=18", 0,
                    kSplitLine + kArchiveLine + kBlankLine,
                    {"Laskut/Yritys_Oy_20051130.xml", "Saapuneet aineistot/Arkisto/m.xml"}},
        FailureCase{"seek_in_the_scan_fails", "seek@aineistot/m.xml", 7, kIoError, {"Saapuneet aineistot/m.xml"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(Archive, SourceThatGrewWhileProcessedStays)
{
    // The sizes asked for are the listing's, the opened file's and the one just before the
    // deletion: only the last sees the file five bytes longer.
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    auto run = space.run_with_faults("grow@aineistot/m.xml#3=5");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, processing("m.xml") + kSplitLine + kArchiveLine +
                              line("   Tiedosto muuttui k\xe4sittelyn aikana.") + line("   Saapuneet aineistot\\m.xml") +
                              kRolledBack + closing_lines());
    EXPECT_EQ(read_file(space.source("m.xml")), bill);
}

TEST(Archive, SizesBeyond32BitsAreNeitherCutNorTakenAsEmpty)
{
    // The file reports 2^31 and 2^32 more bytes than it holds. Split as a whole, its
    // messages are found; the archive copy must then fall short at the real end rather
    // than copy a size cut to 32 bits and delete the source. (Archived by rename, the file
    // would move whole; its copy, as into an archive folder on another volume, is the case.)
    for (long long bias : {2147483648LL, 4294967296LL}) {
        Workspace space;
        std::string bill = invoice("Suuri", "1");
        space.put("m.xml", bill);
        auto run = space.run_with_faults(kCopied + "grow@aineistot/m.xml=" + std::to_string(bias));
        EXPECT_EQ(run.exitCode, 7) << bias;
        EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Suuri_1.xml") + kArchiveLine +
                                  line("   Success") + line("   Tiedoston luku ep\xe4onnistui.") + kRolledBack +
                                  closing_lines())
            << bias;
        EXPECT_EQ(read_file(space.source("m.xml")), bill) << bias;
        EXPECT_FALSE(exists(space.at("Laskut/Suuri_1.xml"))) << bias;
    }
}

TEST(Archive, NameTakenByADanglingLinkIsNeverOverwritten)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "a dangling Unix link cannot exist on Windows; Wine's move does not see it and replaces the link";
    }
    Workspace space;
    test_support::make_folder(space.at("Laskut"));
    ASSERT_EQ(::symlink("nowhere", space.at("Laskut/Yritys_Oy_20051130.xml").c_str()), 0);
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    // The existence query does not follow a link: one that points nowhere is a taken name,
    // and the message is told once, under the name it gets.
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130_1.xml") + kArchiveLine +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130_1.xml")), written(bill));
    EXPECT_FALSE(exists(space.at("Laskut/nowhere")));
}

TEST(Archive, NoFreeArchiveNameKeepsTheSource)
{
    Workspace space;
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run_with_faults("query@Arkisto/m#1+=17");
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.output, processing("m.xml") + kSplitLine +
                              line("   Tiedostolle ei l\xf6ytynyt yksil\xf6llist\xe4 nime\xe4.") +
                              line("   Saapuneet aineistot\\Arkisto\\m.xml") + kRolledBack + closing_lines());
    EXPECT_TRUE(exists(space.source("m.xml")));
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
}

TEST(Archive, ANameHoldingABackslashNeverReachesAnotherFile)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "no name of a Windows folder holds a backslash";
    }
    // Joined to the source folder, "..\\victim.xml" would name victim.xml in the working
    // folder: it would be split, archived and deleted. It is passed over and told, its "\\"
    // shown as "?", so that the line too names no file outside the folder.
    Workspace space;
    std::string bill = invoice("Uhri", "1");
    test_support::write_file(space.at("victim.xml"), bill);
    space.put("..\\victim.xml", invoice("Ulkopuolinen", "2"));
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, processing("..?victim.xml") + kNameCannotBeHandled + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("victim.xml")), bill);
    EXPECT_TRUE(exists(space.source("..\\victim.xml")));
    EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/..\\victim.xml", "victim.xml"}));
}

// A name with a control character would forge lines: a line feed and "Arkistoidaan ..." in
// a name would write a line of its own. Passed over and told, each such character a "?";
// the good files around it are delivered.
TEST(Archive, NamesHoldingControlCharactersArePassedOverAndShownWithQuestionMarks)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "no name of a Windows folder holds a control character";
    }
    Workspace space;
    space.put("a.xml", invoice("Eka", "1"));
    space.put("b\nArkistoidaan x\r.xml", invoice("Vale", "2"));
    space.put("c.xml", invoice("Toka", "3"));
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, processing("a.xml") + writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine +
                              processing("b?Arkistoidaan x?.xml") + kNameCannotBeHandled + kBlankLine +
                              processing("c.xml") + writing("Laskut\\Toka_3.xml") + archiving("c.xml") + kBlankLine +
                              closing_lines());
    EXPECT_TRUE(exists(space.source("b\nArkistoidaan x\r.xml")));
}

TEST(Archive, TestFilePlantedAsALinkEmptiesNothingElsewhere)
{
    // Whoever delivers into the source folder could leave the test file's name as a link
    // to a file elsewhere; the probe must not follow it and empty that file.
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "a symbolic link planted from Linux is a plain file to Windows programs under Wine; "
                        "a Windows link is a reparse point, which the Windows build refuses to write through";
    }
    Workspace space;
    test_support::write_file(space.at("precious.txt"), "keep me");
    test_support::make_folder(space.at("Saapuneet aineistot"));
    ASSERT_EQ(::symlink("../precious.txt", space.at("Saapuneet aineistot/_T_E_S_T._X_").c_str()), 0);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.output, line("Too many levels of symbolic links") + line("   Testitiedoston avaus ep\xe4onnistui") +
                              line("   Saapuneet aineistot\\_T_E_S_T._X_") + closing_lines());
    EXPECT_EQ(read_file(space.at("precious.txt")), "keep me");
}

TEST(Archive, TestFilePlantedAsASecondNameEmptiesNothingElsewhere)
{
    // The same with a hard link: the test file's name is a second name of a file elsewhere,
    // which the probe must not empty. The name itself goes, as a test file's does.
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    test_support::write_file(space.at("precious.txt"), "keep me");
    ASSERT_EQ(::link(space.at("precious.txt").c_str(), space.at("Saapuneet aineistot/_T_E_S_T._X_").c_str()), 0);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("precious.txt")), "keep me");
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Yritys_Oy_20051130.xml", "Saapuneet aineistot/Arkisto/m.xml", "precious.txt"}));
}

// A test file that stands already and cannot be deleted stays, emptied when it is a file of
// one name and with its bytes when it is a second name of another file.
struct LeftTestFileCase {
    const char* label;
    bool secondName;
    std::string left;  // the bytes under the test file's name after the run
};

class TestFileNotDeleted : public ::testing::TestWithParam<LeftTestFileCase> {};

TEST_P(TestFileNotDeleted, StaysEmptiedOnlyWhenItHasNoOtherName)
{
    const LeftTestFileCase& row = GetParam();
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    test_support::make_folder(space.at("Laskut"));
    test_support::write_file(space.at("precious.txt"), "keep me");
    std::string testFile = space.at("Laskut/_T_E_S_T._X_");
    if (row.secondName) {
        ASSERT_EQ(::link(space.at("precious.txt").c_str(), testFile.c_str()), 0);
    } else {
        test_support::write_file(testFile, "keep me");
    }
    auto run = space.run_with_faults("delete@Laskut/_T_E_S_T._X_");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(testFile), row.left);
    EXPECT_EQ(read_file(space.at("precious.txt")), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Table, TestFileNotDeleted,
                         ::testing::Values(LeftTestFileCase{"a_file_of_one_name", false, ""},
                                           LeftTestFileCase{"a_second_name_of_another_file", true, "keep me"}),
                         [](const ::testing::TestParamInfo<LeftTestFileCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
