// Whole runs over the settings: the eight folders made in an empty working folder, every
// refusal with its exact lines and exit code, nothing created after a refused setting, the
// log that the parameter file's FinvoiceFolder brings, and the mistakes people make with a
// parameter file: a byte order mark, a misspelt key, a file that is missing or unreadable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "split_support.h"
#include "test_support.h"

namespace {

using test_support::closing_lines;
using test_support::console_text;
using test_support::cp850;
using test_support::list_tree;
using test_support::read_file;
using test_support::run_tool;
using test_support::TempFolder;
using test_support::write_file;

using Tree = std::vector<std::string>;

// Prepares a temporary working folder, runs the tool in it and compares the exit code and the
// whole console text, in most tests also the folder tree or a file's bytes. Expected texts with
// Finnish letters are written in ISO-8859-1 and brought to the console's form by cp850 and
// console_text; the log is compared in ISO-8859-1 with CR LF. Exit codes tell the stages apart: 3
// a refused setting, 4 a folder not made, 5 a failed test file, 6 a parameter file not opened, 7
// one not read. Failures that a plain folder cannot bring about come from FVS_TOOL_FAULTS, steered
// by FVS_FAULTS in the environment.
const Tree kEightFolders = split_support::kEmptyLayout;

// The tree comes by value, so a shared constant such as kEightFolders stays as it is. Sorting is
// needed because vectors compare position by position; duplicates are kept, and the test with a
// linked folder counts on that. In tests that open split_support with a using directive this
// function still wins over split_support::with, as the unnamed namespace is searched before the
// global scope.
Tree with(Tree tree, const std::vector<std::string>& more)
{
    tree.insert(tree.end(), more.begin(), more.end());
    std::sort(tree.begin(), tree.end());
    return tree;
}

// The text comes from the C library of the test program, so a tool that words the same error
// differently fails the comparison. For EISDIR, glibc gives "Is a directory".
std::string error_line(int errorNumber) { return std::string(std::strerror(errorNumber)) + "\n"; }

// ISO-8859-1 lines as the console shows them.
std::string console_lines(const std::string& latin1) { return console_text(cp850(latin1)); }

// With no Param.txt and no file like it, the run takes the defaults without a word: the closing
// lines are the whole output.
TEST(Settings, EmptyFolderGetsAllEightFoldersInOneRun)
{
    TempFolder folder;
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, closing_lines());
    EXPECT_EQ(list_tree(folder.path()), kEightFolders) << "each archive folder inside its kind's folder, no test file left";
}

// A folder under the name Param.txt must not count as a missing file, or the run would go on with
// the defaults. It ends as a failed open, exit code 6, not as the failed read that gives 7.
TEST(Settings, FolderNamedAsTheParameterFileEndsTheRunWithOpenError)
{
    TempFolder folder;
    test_support::make_folder(folder / "Param.txt");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 6);
    // Converting just the Finnish line is enough: the system's error text and the file name are
    // ASCII, which has the same bytes in ISO-8859-1 and code page 850.
    EXPECT_EQ(run.output, console_text(error_line(EISDIR) + cp850("Tiedoston avaus ep\xe4onnistui\n") + "Param.txt\n") +
                              closing_lines());
    EXPECT_EQ(list_tree(folder.path()), Tree{"Param.txt/"}) << "no default folder is created";
}

// The first line here is the tool's own sentence about a name taken by a file, where other failed
// creations show the system's error text.
TEST(Settings, PlainFileWhereAFolderShouldBeIsLeftUntouched)
{
    TempFolder folder;
    write_file(folder / "Laskut", "not a folder\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, console_lines("Kansion nimi on jo k\xe4yt\xf6ss\xe4 tiedostolla.\n"
                                        "   Kansion luonti ep\xe4onnistui\n"
                                        "   Laskut\n") +
                              closing_lines());
    EXPECT_EQ(read_file(folder / "Laskut"), "not a folder\r\n");
    // The tree also fixes the order of creation: the source folder and its archive are made before
    // Laskut is tried, and nothing follows the failure.
    EXPECT_EQ(list_tree(folder.path()), (Tree{"Laskut", "Saapuneet aineistot/", "Saapuneet aineistot/Arkisto/"}));
}

// A missing folder is made one level deep below an existing one. Puuttuva does not exist, so
// making Puuttuva\Saapuneet fails with ENOENT, and the parent is not made on the way.
TEST(Settings, FolderTwoLevelsBelowAMissingOneIsNotCreated)
{
    TempFolder folder;
    write_file(folder / "Param.txt", "SourceFolder = Puuttuva\\Saapuneet\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, console_lines(error_line(ENOENT) + "   Kansion luonti ep\xe4onnistui\n"
                                                              "   Puuttuva\\Saapuneet\n") +
                              closing_lines());
    // SourceFolder is the first folder tried, so its failure leaves the working folder with the
    // parameter file alone.
    EXPECT_EQ(list_tree(folder.path()), Tree{"Param.txt"});
}

TEST(Settings, FolderLinesShowAFolderWithALetterBeyondAsciiAsEveryLineDoes)
{
    // Earlier versions showed the UTF-8 bytes of the folder's text one by one: L\xc3\x83\xc2\xa4hde.
    TempFolder folder;
    // The setting is written in UTF-8, where ä is the two bytes C3 A4. The expected line holds it
    // as the single byte E4 of ISO-8859-1, which console_lines turns into 84 of code page 850. The
    // missing parent folder is there to bring out a line that shows the name.
    write_file(folder / "Param.txt", "SourceFolder = L\xc3\xa4hde\\Puuttuva\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, console_lines(error_line(ENOENT) + "   Kansion luonti ep\xe4onnistui\n"
                                                              "   L\xe4hde\\Puuttuva\n") +
                              closing_lines());
}

TEST(Settings, TestFileLineShowsAFolderWithALetterBeyondAsciiAsEveryLineDoes)
{
    TempFolder folder;
    // Two letters, å as C3 A5 and Ä as C3 84, must come out as E5 and C4. The fault rule matches
    // on the ASCII part of the path, so it does not depend on how the letters are encoded.
    write_file(folder / "Param.txt", "FinvoiceackFolder = Palautteet \xc3\xa5\xc3\x84\r\n");
    // Wine gives a Windows name its Unix form through the locale's character set: in the C
    // locale no letter beyond ASCII has one. The Windows console's code page stays 850.
    std::vector<std::string> environment = {"FVS_FAULTS=open_write@Palautteet"};
    if (test_support::tool_is_windows()) {
        environment.push_back("LC_ALL=C.UTF-8");
    }
    auto run = run_tool(FVS_TOOL_FAULTS, {}, folder.path(), environment);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.output, console_lines(error_line(EIO) + "   Testitiedoston avaus ep\xe4onnistui\n"
                                                           "   Palautteet \xe5\xc4\\_T_E_S_T._X_\n") +
                              closing_lines());
}

// A folder's name held by a symbolic link that leads nowhere: the folder cannot be made, and
// the line says why with the creation's own error, not that of the look after it.
struct LinkNowhereCase {
    // Becomes the last part of the test's name, where GoogleTest takes letters, digits and
    // underscores.
    const char* label;
    // The text stored in the link, resolved from the folder the link is in. Since the link itself
    // is called Laskut, the target Laskut makes it point at itself.
    const char* target;
};

class FolderNameHeldByALinkToNowhere : public ::testing::TestWithParam<LinkNowhereCase> {};

// Creating a folder over a link gives EEXIST wherever the link leads. Following the link
// afterwards would give ENOENT for the dangling one and ELOOP for the loop, so the EEXIST expected
// in both cases shows that the first error was kept.
TEST_P(FolderNameHeldByALinkToNowhere, IsToldWithTheCreationsError)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "the link is made with the Linux call";
    }
    TempFolder folder;
    ASSERT_EQ(::symlink(GetParam().target, (folder / "Laskut").c_str()), 0);
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, console_lines(error_line(EEXIST) + "   Kansion luonti ep\xe4onnistui\n   Laskut\n") +
                              closing_lines());
    // is_symlink looks at the link itself; a check that follows links would find nothing behind
    // either of these.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "Laskut")) << "left as it is";
}

INSTANTIATE_TEST_SUITE_P(Table, FolderNameHeldByALinkToNowhere,
                         ::testing::Values(LinkNowhereCase{"dangling", "Puuttuu"},
                                           LinkNowhereCase{"loop", "Laskut"}),
                         [](const ::testing::TestParamInfo<LinkNowhereCase>& info) {
                             return std::string(info.param.label);
                         });

// The rule makes opening the test file for writing fail, with EIO because it names no error
// number. Its path has a forward slash, while the console shows the same path with a backslash.
TEST(Settings, FolderWhereNoTestFileCanBeCreatedEndsTheRunWithProbeError)
{
    TempFolder folder;
    auto run = run_tool(FVS_TOOL_FAULTS, {}, folder.path(), {"FVS_FAULTS=open_write@Laskut/_T_E_S_T._X_"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.output, console_lines(error_line(EIO) + "   Testitiedoston avaus ep\xe4onnistui\n"
                                                           "   Laskut\\_T_E_S_T._X_\n") +
                              closing_lines());
    // Laskut is there but Laskut/Arkisto is not: a folder is tested right after it is made, before
    // the next one is created.
    EXPECT_EQ(list_tree(folder.path()), (Tree{"Laskut/", "Saapuneet aineistot/", "Saapuneet aineistot/Arkisto/"}));
}

TEST(Settings, FolderGivenAloneTakesItsArchiveFolderInsideIt)
{
    // Earlier versions kept the default Laskut\Arkisto, which cannot be made where Laskut is
    // not, and every run ended with exit code 4 on a folder nobody wrote.
    using namespace split_support;
    TempFolder folder;
    std::string material = invoice("Myyja Oy", "20240131");
    // The archive folders are left out on purpose. Each must be derived from its own folder's
    // setting: Saapuvat gives Saapuvat\Arkisto and Ostolaskut gives Ostolaskut\Arkisto, while the
    // two kinds not mentioned keep their defaults.
    write_file(folder / "Param.txt", "FinvoiceFolder = Ostolaskut\r\nSourceFolder = Saapuvat\r\nShowInfo = NO\r\n");
    test_support::make_folder(folder / "Saapuvat");
    write_file(folder / "Saapuvat/a.xml", material);
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    std::string lines = line("K\xe4sitell\xe4\xe4n Saapuvat\\a.xml") + writing("Ostolaskut\\Myyja_Oy_20240131.xml") +
                        line("Arkistoidaan Saapuvat\\Arkisto\\a.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(folder / "Saapuvat/Arkisto/a.xml"), material);
    // Naming FinvoiceFolder brings Log.txt into that folder even with ShowInfo = NO. The listing
    // goes through history_form first, so that the history entry can be compared with the fixed
    // text kHistoryForm.
    EXPECT_EQ(test_support::history_form(list_tree(folder.path())),
              (Tree{"Ostolaskut/", "Ostolaskut/Arkisto/", "Ostolaskut/" + test_support::kHistoryForm,
                    "Ostolaskut/Log.txt", "Ostolaskut/Myyja_Oy_20240131.xml", "Param.txt", "Saapuvat/",
                    "Saapuvat/Arkisto/", "Saapuvat/Arkisto/a.xml", "Vastaanottoilmoitukset/",
                    "Vastaanottoilmoitukset/Arkisto/", "Virhepalautteet/", "Virhepalautteet/Arkisto/"}))
        << "no Laskut and no Saapuneet aineistot";
}

// --- refused settings: one line, exit 3, nothing created ---

struct RefusalCase {
    const char* label;
    // The entire content of Param.txt, line ends included.
    std::string parameters;
    std::string line;  // ISO-8859-1
};

class SettingRefused : public ::testing::TestWithParam<RefusalCase> {};

// Every row must fail before the first folder is made, so the tree still holds the parameter file
// alone. The refusal is a single line, followed by the closing lines.
TEST_P(SettingRefused, WritesItsLineAndCreatesNothing)
{
    const RefusalCase& row = GetParam();
    TempFolder folder;
    write_file(folder / "Param.txt", row.parameters);
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, console_lines(row.line) + closing_lines());
    EXPECT_EQ(list_tree(folder.path()), Tree{"Param.txt"});
}

// The name of the refused key follows directly. The text is pure ASCII, so the log tests can use
// it without conversion.
const std::string kInvalid = "Parametri on virheellinen tai puuttuu: ";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingRefused,
    ::testing::Values(
        RefusalCase{"repeated_key", "SourceFolder=A\nSOURCEFOLDER=B\n", "Parametreja on liian monta: SourceFolder\n"},
        RefusalCase{"same_folder_twice", "SourceFolder=Sama\\\nFinvoiceArchiveFolder=sama\\\n",
                    "Samaa kansiota ei saa k\xe4ytt\xe4\xe4 kahdessa parametrissa: SourceFolder\n"},
        RefusalCase{"source_folder_too_long", "SourceFolder=" + std::string(240, 's') + "\n", kInvalid + "SourceFolder\n"},
        RefusalCase{"pattern_with_backslash", "SourceFiles=*.xml\nSourceFiles=sub\\*.xml\n", kInvalid + "SourceFiles\n"},
        RefusalCase{"pattern_with_slash", "SourceFiles=sub/*.xml\n", kInvalid + "SourceFiles\n"},
        RefusalCase{"pattern_of_257_after_in", "SourceFolder=In\nSourceFiles=" + std::string(257, 'p') + "\n",
                    kInvalid + "SourceFiles\n"},
        RefusalCase{"pattern_reaching_260_after_default_source_folder",
                    "SourceFiles=" + std::string(260 - 20, 'p') + "\n", kInvalid + "SourceFiles\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// The other side of the limit in the refusal table: In, a separator and 256 characters make 2 + 1
// + 256 = 259, one less than the refused 260. No file matches the pattern, so the run ends quietly
// after making its folders.
TEST(Settings, PatternThatFillsThePathTo259IsAccepted)
{
    TempFolder folder;
    write_file(folder / "Param.txt",
               "SourceFolder=In\nSourceArchiveFolder=In\\Arkisto\nSourceFiles=" + std::string(256, 'p') + "\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, closing_lines());
    EXPECT_TRUE(test_support::is_directory(folder / "In"));
}

// --- a failed read of the parameter file ---

TEST(Settings, FailedReadOfTheParameterFileEndsTheRunWithIoError)
{
    TempFolder folder;
    write_file(folder / "My Params.txt", "SourceFolder=In\n");
    // The two arguments are joined with a blank into the one name My Params.txt. The rule lets the
    // open succeed and fails the read after it, which is why the exit code is 7 and the sentence
    // differs from that of a failed open.
    auto run = run_tool(FVS_TOOL_FAULTS, {"My", "Params.txt"}, folder.path(), {"FVS_FAULTS=read@Params.txt"});
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, console_lines(error_line(EIO) + "Tiedoston luku ep\xe4onnistui.\nMy Params.txt\n") +
                              closing_lines());
    EXPECT_EQ(list_tree(folder.path()), Tree{"My Params.txt"}) << "no folder is created";
}

// --- the parameter file as people write and name it ---

const std::string kOpenFailed = cp850("Tiedoston avaus ep\xe4onnistui\n");

// The three bytes EF BB BF stand directly before the key. Taken as part of it, they would make the
// key unknown, and the run would search the default source folder instead of Inbox.
TEST(Settings, ByteOrderMarkBeforeASettingOnTheFirstLineIsSkipped)
{
    using namespace split_support;
    TempFolder folder;
    std::string material = invoice("Myyja Oy", "20240131");
    test_support::make_folder(folder / "Inbox");
    write_file(folder / "Inbox/a.xml", material);
    write_file(folder / "Param.txt", "\xef\xbb\xbfSourceFolder = Inbox\r\nSourceArchiveFolder = Inbox\\Arkisto\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, line("K\xe4sitell\xe4\xe4n Inbox\\a.xml") + writing("Laskut\\Myyja_Oy_20240131.xml") +
                              line("Arkistoidaan Inbox\\Arkisto\\a.xml") + kBlankLine + closing_lines());
    // The two copies differ in form: the split file is compared with written(material), the
    // archived one with the source's exact bytes.
    EXPECT_EQ(read_file(folder / "Laskut/Myyja_Oy_20240131.xml"), written(material));
    EXPECT_EQ(read_file(folder / "Inbox/Arkisto/a.xml"), material);
    EXPECT_EQ(list_tree(folder.path()),
              with(split_support::folder_layout({{SourceFolder, "Inbox"}, {SourceArchiveFolder, "Inbox\\Arkisto"}}),
                   {"Inbox/Arkisto/a.xml", "Laskut/Myyja_Oy_20240131.xml", "Param.txt"}))
        << "no default source folder";
}

// An unknown key is reported and skipped, not refused. SourceFiles comes after the bad line and
// must still take effect, which b.txt shows by staying where it was.
TEST(Settings, MisspeltKeyIsNamedAndTheGoodOneBesideItTaken)
{
    using namespace split_support;
    TempFolder folder;
    std::string material = invoice("Myyja Oy", "20240131");
    test_support::make_folder(folder / "Laskut");
    test_support::make_folder(folder / "Saapuneet aineistot");
    write_file(folder / "Saapuneet aineistot/a.xml", material);
    write_file(folder / "Saapuneet aineistot/b.txt", "not material\r\n");
    // FinvoiceFolder repeats the default on purpose: naming it is what brings the log. It stands
    // first, so the line about the unknown key is logged too.
    write_file(folder / "Param.txt", "FinvoiceFolder = Laskut\r\nSourceFoler = Inbox\r\nSourceFiles = *.xml\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    std::string lines = console_text("Tuntematon parametri ohitettiin: SourceFoler\n") + processing("a.xml") +
                        writing("Laskut\\Myyja_Oy_20240131.xml") + archiving("a.xml") + kBlankLine;
    EXPECT_EQ(run.output, lines + closing_lines());
    // The log holds the same lines as the console up to the closing lines, which are left out of
    // it.
    EXPECT_EQ(read_file(folder / "Laskut/Log.txt"), log_form(lines));
    EXPECT_EQ(test_support::history_form(list_tree(folder.path())),
              with(kEightFolders, {"Laskut/" + test_support::kHistoryForm, "Laskut/Log.txt", "Laskut/Myyja_Oy_20240131.xml", "Param.txt",
                                   "Saapuneet aineistot/Arkisto/a.xml", "Saapuneet aineistot/b.txt"}))
        << "no folder Inbox; b.txt does not match SourceFiles";
}

// A line that looks like a setting but is none: a key with a blank inside, or a key and a
// colon. It is named, and the run takes the default it did not set.
struct NearMissCase {
    const char* label;
    // Written as the first line of Param.txt; its line end is added by the test.
    std::string line;
    // The key as the tool names it. A colon stays with the key but a blank before it is dropped:
    // "Source Folder : Inbox" is shown as "Source Folder:".
    std::string shown;
};

class NearMissKey : public ::testing::TestWithParam<NearMissCase> {};

// A line without an equals sign is reported as well, not passed over like free text. The run still
// ends with 0, and because the setting was not taken, the source folder is the default one.
TEST_P(NearMissKey, IsNamedAndTheDefaultFolderTaken)
{
    const NearMissCase& row = GetParam();
    TempFolder folder;
    write_file(folder / "Param.txt", row.line + "\r\nShowInfo = NO\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, console_text("Tuntematon parametri ohitettiin: " + row.shown + "\n") + closing_lines());
    EXPECT_EQ(list_tree(folder.path()), with(kEightFolders, {"Param.txt"})) << "no folder Inbox";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NearMissKey,
    ::testing::Values(NearMissCase{"blank_inside_the_key", "Source Folder = Inbox", "Source Folder"},
                      NearMissCase{"colon_after_the_key", "SourceFolder: Inbox", "SourceFolder:"},
                      NearMissCase{"blank_and_colon", "Source Folder : Inbox", "Source Folder:"}),
    [](const ::testing::TestParamInfo<NearMissCase>& info) { return std::string(info.param.label); });

// The default Param.txt missing beside a file that was most likely meant for it: each such
// file is named, and the run takes every default as before.
struct LikelyParameterFileCase {
    // Ends up in the test's name, so it is written with underscores.
    const char* label;
    std::vector<std::string> present;  // files beside the missing Param.txt
    std::vector<std::string> folders;  // and folders
    std::string lines;                 // what the console shows before the closing line
    bool linuxOnly;                    // a name Windows takes as Param.txt itself
};

class MissingDefaultParameterFile : public ::testing::TestWithParam<LikelyParameterFileCase> {};

// Each file placed here holds a setting that would lead to the folder Kansio. Its absence from the
// tree shows that the file was named on the console but its content was not used.
TEST_P(MissingDefaultParameterFile, NamesAFileLikeItAndTakesTheDefaults)
{
    const LikelyParameterFileCase& row = GetParam();
    if (row.linuxOnly && test_support::tool_is_windows()) {
        GTEST_SKIP() << "Windows names files without regard to letter case: the file is Param.txt there";
    }
    TempFolder folder;
    Tree tree = kEightFolders;
    for (const std::string& name : row.present) {
        write_file(folder / name, "SourceFolder = Kansio\r\n");
        tree.push_back(name);
    }
    for (const std::string& name : row.folders) {
        test_support::make_folder(folder / name);
        // list_tree marks a folder with a trailing slash, so the expected entry needs one too.
        tree.push_back(name + "/");
    }
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, console_text(row.lines) + closing_lines());
    // Nothing is added here; the call is for the sorting, since the names were appended behind the
    // default folders.
    EXPECT_EQ(list_tree(folder.path()), with(tree, {})) << "the defaults, no folder Kansio";
}

// The name of the file found follows. With several such files the whole sentence is repeated for
// each.
const std::string kLikely = "Parametritiedostoa Param.txt ei ole; kansiossa on ";

INSTANTIATE_TEST_SUITE_P(
    Table, MissingDefaultParameterFile,
    ::testing::Values(
        LikelyParameterFileCase{"saved_with_a_second_extension", {"Param.txt.txt"}, {}, kLikely + "Param.txt.txt\n",
                                false},
        LikelyParameterFileCase{"in_small_letters", {"param.txt"}, {}, kLikely + "param.txt\n", true},
        LikelyParameterFileCase{"both_in_the_search_order",
                                {"PARAM.TXT", "param.txt.TXT"},
                                {},
                                kLikely + "PARAM.TXT\n" + kLikely + "param.txt.TXT\n",
                                true},
        LikelyParameterFileCase{"a_folder_of_such_a_name_is_no_parameter_file", {}, {"param.txt", "Param.txt.txt"}, "",
                                true},
        LikelyParameterFileCase{"names_that_only_begin_alike", {"Param.txt.bak", "Param.tx", "OldParam.txt"}, {}, "",
                                false}),
    [](const ::testing::TestParamInfo<LikelyParameterFileCase>& info) { return std::string(info.param.label); });

// A parameter file named on the command line that is not there: with the arguments, the
// name they build and a file that is there beside it.
struct MissingNamedCase {
    const char* label;
    std::vector<std::string> arguments;
    // The arguments joined with one blank, as the console must show them.
    std::string name;
    // Left empty when no other file is to be there.
    std::string present;
};

class MissingNamedParameterFile : public ::testing::TestWithParam<MissingNamedCase> {};

// A missing default file means default settings, but a missing file that was asked for ends the
// run with code 6. This also holds when the name given is Param.txt itself.
TEST_P(MissingNamedParameterFile, EndsTheRunWithOpenErrorBeforeAnyFolderIsMade)
{
    const MissingNamedCase& row = GetParam();
    TempFolder folder;
    // Stays empty in rows with no file present, so the comparison at the end then asks for an
    // entirely empty folder.
    Tree tree;
    if (!row.present.empty()) {
        write_file(folder / row.present, "SourceFolder = In\r\n");
        tree.push_back(row.present);
    }
    auto run = run_tool(FVS_TOOL, row.arguments, folder.path());
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, console_text(error_line(ENOENT) + kOpenFailed + row.name + "\n") + closing_lines());
    EXPECT_EQ(list_tree(folder.path()), tree);
}

// The first row shows that the run does not fall back on an existing Param.txt. In the third, a
// file named My exists, yet the joined name My Params.txt is what counts. A missing folder on the
// way gives the same ENOENT as a missing file.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingNamedParameterFile,
    ::testing::Values(MissingNamedCase{"misspelt_beside_the_default_file", {"ofice.txt"}, "ofice.txt", "Param.txt"},
                      MissingNamedCase{"the_default_name_given", {"Param.txt"}, "Param.txt", ""},
                      MissingNamedCase{"joined_from_two_arguments", {"My", "Params.txt"}, "My Params.txt", "My"},
                      MissingNamedCase{"in_a_missing_folder", {"Asetukset/Param.txt"}, "Asetukset/Param.txt", ""}),
    [](const ::testing::TestParamInfo<MissingNamedCase>& info) { return std::string(info.param.label); });

// A parameter file that is there but cannot be opened: the rules that make the open fail,
// the arguments, the file's name and the error the failure leaves.
struct UnopenableCase {
    const char* label;
    // The value for FVS_FAULTS: an operation, then @ and a part of the path, and optionally = with
    // an error number.
    std::string rules;
    std::vector<std::string> arguments;
    std::string name;
    // Must agree with the rule: without a number the failure is EIO, and =13 is EACCES on Linux.
    int errorNumber;
};

class UnopenableParameterFile : public ::testing::TestWithParam<UnopenableCase> {};

// The file exists in every row, so a failed open must not be mistaken for a missing default file,
// which would let the run go on with the defaults.
TEST_P(UnopenableParameterFile, EndsTheRunWithOpenErrorBeforeAnyFolderIsMade)
{
    const UnopenableCase& row = GetParam();
    TempFolder folder;
    write_file(folder / row.name, "SourceFolder = In\r\n");
    auto run = run_tool(FVS_TOOL_FAULTS, row.arguments, folder.path(), {"FVS_FAULTS=" + row.rules});
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, console_text(error_line(row.errorNumber) + kOpenFailed + row.name + "\n") + closing_lines());
    EXPECT_EQ(list_tree(folder.path()), Tree{row.name});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnopenableParameterFile,
    ::testing::Values(UnopenableCase{"default_file_io_error", "open_read@Param.txt", {}, "Param.txt", EIO},
                      UnopenableCase{"default_file_no_permission", "open_read@Param.txt=13", {}, "Param.txt", EACCES},
                      UnopenableCase{"named_file", "open_read@Params.txt=13", {"My", "Params.txt"}, "My Params.txt",
                                     EACCES}),
    [](const ::testing::TestParamInfo<UnopenableCase>& info) { return std::string(info.param.label); });

// --- one folder under two names ---

const std::string kSameFolder = "Samaa kansiota ei saa k\xe4ytt\xe4\xe4 kahdessa parametrissa: ";

TEST(Settings, FolderWrittenTwoWaysIsRefusedBeforeAnySourceIsSearched)
{
    using namespace split_support;
    TempFolder folder;
    std::string material = invoice("Myyja Oy", "20240131");
    test_support::make_folder(folder / "In");
    write_file(folder / "In/a.xml", material);
    write_file(folder / "Param.txt", "SourceFolder = In\r\nSourceArchiveFolder = In\\Arkisto\r\n"
                                     "FinvoiceFolder = ./In\r\nFinvoiceArchiveFolder = In\\Laskuarkisto\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, console_lines(kSameFolder + "SourceFolder\n") + closing_lines());
    // FinvoiceFolder is ./In, the same folder as the source, so the log lands beside a.xml. The
    // text is in ISO-8859-1 here, without the conversion made for the console.
    EXPECT_EQ(read_file(folder / "In/Log.txt"), kSameFolder + "SourceFolder\r\n");
    EXPECT_EQ(read_file(folder / "In/a.xml"), material);
    EXPECT_EQ(test_support::history_form(list_tree(folder.path())),
              with(split_support::folder_layout({{SourceFolder, "In"}, {SourceArchiveFolder, "In\\Arkisto"}, {FinvoiceFolder, "In"},
                                  {FinvoiceArchiveFolder, "In\\Laskuarkisto"}}),
                   {"In/" + test_support::kHistoryForm, "In/Log.txt", "In/a.xml", "Param.txt"}))
        << "the folders are prepared, the material is not touched";
}

// The two settings have different texts and lead to one folder through the link. The other half of
// the pair is not written in Param.txt: Virhepalautteet\Arkisto is the default of
// FinvoiceackArchiveFolder, so defaults take part in the comparison.
TEST(Settings, FolderSettingThatLinksToAnotherSettingsFolderIsRefused)
{
    TempFolder folder;
    test_support::make_folder(folder / "Virhepalautteet/Arkisto");
    ASSERT_EQ(::symlink("Virhepalautteet/Arkisto", (folder / "Linkki").c_str()), 0);
    write_file(folder / "Param.txt", "FinvoiceReceiverInfoArchiveFolder = Linkki\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, console_lines(kSameFolder + "FinvoiceackArchiveFolder\n") + closing_lines())
        << "the pair names its earlier folder, as two equal texts do";
    // The listing shows the link under its folder's name: that folder twice.
    EXPECT_EQ(list_tree(folder.path()), with(split_support::folder_layout({{FinvoiceReceiverInfoArchiveFolder, ""}}),
                                             {"Param.txt", "Virhepalautteet/Arkisto/"}));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "Linkki"));
}

// --- the log ---

TEST(Settings, LogHoldsTheLinesAfterTheFinvoiceFolderLine)
{
    TempFolder folder;
    write_file(folder / "Param.txt", "FinvoiceFolder=Ulos\r\nFinvoiceArchiveFolder=Ulos\\Arkisto\r\n");
    // The fault is placed in a folder prepared after Ulos, so the log's folder already exists when
    // the error is reported.
    auto run = run_tool(FVS_TOOL_FAULTS, {}, folder.path(), {"FVS_FAULTS=open_write@Virhepalautteet/_T_E_S_T"});
    EXPECT_EQ(run.exitCode, 5);
    std::string lines = error_line(EIO) + "   Testitiedoston avaus ep\xe4onnistui\n   Virhepalautteet\\_T_E_S_T._X_\n";
    EXPECT_EQ(run.output, console_lines(lines) + closing_lines());
    // Same three lines as on the console, but each ends in CR LF, the Finnish letters stay in
    // ISO-8859-1 and the closing lines are missing.
    EXPECT_EQ(read_file(folder / "Ulos/Log.txt"), std::string(std::strerror(EIO)) +
                                                      "\r\n   Testitiedoston avaus ep\xe4onnistui\r\n"
                                                      "   Virhepalautteet\\_T_E_S_T._X_\r\n");
}

// The log is in force from the FinvoiceFolder line onwards, so the order of the two settings
// matters. The refusal stops the run before folders are made; the log can be written because Ulos
// was there already.
TEST(Settings, RefusalAfterTheFinvoiceFolderLineIsLoggedWhenTheFolderExists)
{
    TempFolder folder;
    test_support::make_folder(folder / "Ulos");
    write_file(folder / "Param.txt", "FinvoiceFolder=Ulos\nShowInfo=KYLLA\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, console_lines(kInvalid + "ShowInfo\n") + closing_lines());
    EXPECT_EQ(read_file(folder / "Ulos/Log.txt"), kInvalid + "ShowInfo\r\n");
}

// The counterpart of the test before it: a refusal does not create Ulos for the sake of the log,
// so the console is the one place that tells the reason.
TEST(Settings, RefusalAfterTheFinvoiceFolderLineReachesOnlyTheConsoleWhenTheFolderIsMissing)
{
    TempFolder folder;
    write_file(folder / "Param.txt", "FinvoiceFolder=Ulos\nShowInfo=KYLLA\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, console_lines(kInvalid + "ShowInfo\n") + closing_lines());
    EXPECT_EQ(list_tree(folder.path()), Tree{"Param.txt"});
}

TEST(Settings, StaleLogIsDeletedByARunThatLogsNothing)
{
    TempFolder folder;
    test_support::make_folder(folder / "Ulos");
    write_file(folder / "Ulos/Log.txt", "an earlier run\r\n");
    // The trailing slash and the forward slashes are accepted: the layout expected below is that
    // of plain Ulos and Ulos/Arkisto.
    write_file(folder / "Param.txt", "FinvoiceFolder = Ulos/\nFinvoiceArchiveFolder = Ulos/Arkisto\nShowInfo = NO\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, closing_lines());
    // Without this deletion, the text of an earlier run would look like the result of this one. No
    // material was there, so no new log is written in its place.
    EXPECT_FALSE(test_support::exists(folder / "Ulos/Log.txt"));
    EXPECT_EQ(list_tree(folder.path()),
              with(split_support::folder_layout({{FinvoiceFolder, "Ulos"}, {FinvoiceArchiveFolder, "Ulos/Arkisto"}}),
                   {"Param.txt"}));
}

// Param.txt is missing, so no FinvoiceFolder line switches the log on. A Log.txt in the default
// folder is then left alone, although the same folder named in the parameter file would have its
// log managed by the run.
TEST(Settings, LogInTheDefaultFinvoiceFolderIsNeitherWrittenNorRemoved)
{
    TempFolder folder;
    test_support::make_folder(folder / "Laskut");
    write_file(folder / "Laskut/Log.txt", "kept\r\n");
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, closing_lines());
    EXPECT_EQ(read_file(folder / "Laskut/Log.txt"), "kept\r\n");
}

}  // namespace
