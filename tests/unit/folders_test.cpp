// The folder texts, the check that no two name the same folder, the preparation of one
// folder (its creation and the test file that proves it writable), and the check that no
// two prepared folders are one folder on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/run_settings.h"
#include "fault_rules.h"
#include "run/folders.h"
#include "run/parameter_file.h"
#include "run/run_driver.h"
#include "test_support.h"

namespace {

using test_support::ConsoleCapture;
using test_support::cp850;
using test_support::TempFolder;

std::string repeat(char character, std::size_t count) { return std::string(count, character); }

// --- normalize_folder ---

struct NormalizeCase {
    const char* label;
    std::string text;
    std::string normalized;  // the text afterwards
    // The length with its separator, or 0 both for an empty text and for one that is too long; the
    // two are told apart only by the text itself.
    int length;
};

class NormalizeFolder : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeFolder, AppendsTheSeparatorWithinTheLimit)
{
    const NormalizeCase& row = GetParam();
    char text[kFolderTextRoom] = {};
    // The buffer must hold the terminator too, so a row as long as the room itself would make the
    // copy below write past the end. The assertion stops the test before that.
    ASSERT_LT(row.text.size(), sizeof(text));
    std::memcpy(text, row.text.c_str(), row.text.size() + 1);
    EXPECT_EQ(normalize_folder(text), row.length);
    EXPECT_EQ(std::string(text), row.normalized);
    // Normalizing again changes nothing.
    EXPECT_EQ(normalize_folder(text), row.length);
    EXPECT_EQ(std::string(text), row.normalized);
}

// The limit of 240 counts the separator. A text of 239 without one grows to 240 and passes; 240
// without one would need 241 and is refused, although 240 that already ends in a separator passes.
// A refused text is left exactly as it was, with no separator added. Either slash counts as a
// separator and is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeFolder,
    ::testing::Values(
        NormalizeCase{"empty", "", "", 0},
        NormalizeCase{"backslash_appended", "Laskut", "Laskut\\", 7},
        NormalizeCase{"slash_kept", "Laskut/", "Laskut/", 7},
        NormalizeCase{"backslash_kept", "Laskut\\", "Laskut\\", 7},
        NormalizeCase{"239_without_separator_grows_to_240", repeat('a', 239), repeat('a', 239) + "\\", 240},
        NormalizeCase{"240_without_separator_refused", repeat('a', 240), repeat('a', 240), 0},
        NormalizeCase{"240_with_separator_kept", repeat('a', 239) + "/", repeat('a', 239) + "/", 240},
        NormalizeCase{"241_with_separator_refused", repeat('a', 240) + "\\", repeat('a', 240) + "\\", 0}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.label); });

// --- find_same_folder ---

struct SamenessCase {
    const char* label;
    const char* text;
    const char* other;
    bool same;
};

class FindSameFolder : public ::testing::TestWithParam<SamenessCase> {};

TEST_P(FindSameFolder, FoldsOnlyAsciiLetters)
{
    const SamenessCase& row = GetParam();
    // The position counts from 1 and counts null entries too: here null is 1, "Other\\" is 2 and
    // the row's text is 3. A result of 0 means that no entry matches.
    int position = find_same_folder(row.text, {nullptr, "Other\\", row.other, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(position, row.same ? 3 : 0);
}

// The comparison is of texts, not of paths: only A to Z fold, the two separators differ from each
// other, and ".\\" is not resolved. The folder on disk behind two different texts is compared by
// check_folder_identities, tested further down.
INSTANTIATE_TEST_SUITE_P(
    Table, FindSameFolder,
    ::testing::Values(
        SamenessCase{"equal", "Laskut\\", "Laskut\\", true},
        SamenessCase{"ascii_case_folded", "Laskut\\", "LASKUT\\", true},
        SamenessCase{"separators_differ", "Laskut\\", "laskut/", false},
        SamenessCase{"dot_prefix_not_resolved", "Laskut\\", ".\\Laskut\\", false},
        SamenessCase{"shorter_other", "Laskut\\", "Laskut", false},
        SamenessCase{"longer_other", "Laskut\\", "Laskut\\\\", false},
        SamenessCase{"a_umlaut_not_folded", "L\xe4hde\\", "L\xc4hde\\", false},
        SamenessCase{"o_umlaut_not_folded", "\xf6\\", "\xd6\\", false}),
    [](const ::testing::TestParamInfo<SamenessCase>& info) { return std::string(info.param.label); });

TEST(FindSameFolderPosition, GivesTheFirstOfSeveral)
{
    // The entry "a\\" at position 4 wins over the exact "A\\" at 5, so the order decides and not
    // the closeness of the match.
    EXPECT_EQ(find_same_folder("A\\", {"B\\", "C\\", "D\\", "a\\", "A\\", nullptr, "A\\"}), 4);
}

// --- check_folder_settings, after the parameter file and the defaults ---

struct CheckCase {
    const char* label;
    std::string parameters;
    std::string output;  // ISO-8859-1; empty when the check passes
};

class CheckFolderSettings : public ::testing::TestWithParam<CheckCase> {
protected:
    // runSettings is global and shared by the tests, so it is reset both before and after each
    // row; a folder text left from one row would otherwise count as given in the next.
    void SetUp() override { reset_run_settings(); }
    void TearDown() override { reset_run_settings(); }
};

// This text is expected from both checks, the one on the folder texts and the one on the folders
// on disk, each time followed by the key and a newline. It is kept in ISO-8859-1 and turned into
// code page 850 only where it is compared with the console.
const std::string kSameFolder = "Samaa kansiota ei saa k\xe4ytt\xe4\xe4 kahdessa parametrissa: ";
const std::string kInvalid = "Parametri on virheellinen tai puuttuu: ";

TEST_P(CheckFolderSettings, NamesTheKeyAtWhoseTurnTheFaultShows)
{
    const CheckCase& row = GetParam();
    TempFolder folder;
    std::string parameterFile = folder / "Param.txt";
    test_support::write_file(parameterFile, row.parameters);
    std::memcpy(runSettings.parameterFileName.data(), parameterFile.c_str(), parameterFile.size() + 1);
    // The capture starts before the parameter file is read, so anything printed by the reading or
    // by the defaults would also fail the comparison.
    ConsoleCapture console;
    ASSERT_EQ(read_parameter_file(), ResultCode::Ok);
    // The defaults must come after the file, since they fill only what the file left open and
    // build an archive folder's text from the folder that was given.
    apply_defaults();
    ResultCode code = check_folder_settings();
    EXPECT_EQ(console.text(), cp850(row.output));
    EXPECT_EQ(code, row.output.empty() ? ResultCode::Ok : ResultCode::ParameterError);
}

// Folders take their turns in folder order; at its turn a text gets its separator and is then
// compared with the others as they stand. With "X\\" and a later "X", nothing matches at the first
// turn; the later one becomes "X\\" at its own turn and is named. The first fault ends the check,
// whether a conflict or a long text. An archive that follows 231 letters has 231 + 1 + 7 = 239
// characters and fits with its separator at 240; one that follows 239 letters does not.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckFolderSettings,
    ::testing::Values(
        CheckCase{"defaults_pass", "", ""},
        CheckCase{"both_with_separator_names_the_earlier", "SourceFolder=X\\\nFinvoiceArchiveFolder=X\\\n",
                  kSameFolder + "SourceFolder\n"},
        CheckCase{"later_without_separator_names_the_later", "SourceFolder=X\\\nFinvoiceArchiveFolder=X\n",
                  kSameFolder + "FinvoiceArchiveFolder\n"},
        CheckCase{"normalized_by_the_file_then_archive_bare",
                  "FinvoiceFolder=Laskut\nFinvoiceArchiveFolder=laskut\n", kSameFolder + "FinvoiceArchiveFolder\n"},
        CheckCase{"normalized_by_the_file_then_archive_with_backslash",
                  "FinvoiceFolder=Laskut\nFinvoiceArchiveFolder=laskut\\\n", kSameFolder + "FinvoiceFolder\n"},
        CheckCase{"slash_against_backslash_passes", "FinvoiceFolder=Laskut\nFinvoiceArchiveFolder=laskut/\n", ""},
        CheckCase{"nordic_case_passes", "SourceFolder=\xe4\xf6\nSourceArchiveFolder=\xc4\xd6\n", ""},
        CheckCase{"given_folder_against_a_default", "FinvoiceackFolder=laskut\n", kSameFolder + "FinvoiceFolder\n"},
        CheckCase{"source_folder_of_240_refused_here", "SourceFolder=" + repeat('s', 240) + "\n",
                  kInvalid + "SourceFolder\n"},
        CheckCase{"conflict_before_a_later_long_text",
                  "SourceFolder=X\\\nFinvoiceArchiveFolder=x\\\nFinvoiceReceiverInfoArchiveFolder=" +
                      repeat('r', 240) + "\n",
                  kSameFolder + "SourceFolder\n"},
        CheckCase{"long_text_before_a_later_conflict",
                  "SourceArchiveFolder=" + repeat('a', 240) + "\nFinvoiceFolder=X\nFinvoiceArchiveFolder=X\n",
                  kInvalid + "SourceArchiveFolder\n"},
        CheckCase{"archive_that_follows_a_folder_of_240_is_too_long",
                  "FinvoiceReceiverInfoFolder=" + repeat('r', 239) + "\n", kInvalid + "FinvoiceReceiverInfoArchiveFolder\n"},
        CheckCase{"archive_that_follows_a_folder_of_231_fits",
                  "FinvoiceReceiverInfoFolder=" + repeat('r', 231) + "\n", ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

// --- an archive folder that is not given follows its folder ---

struct FollowCase {
    const char* label;
    std::string parameters;
    std::vector<std::string> texts;  // the eight folder texts after the defaults, in the folder order
};

class ArchiveFolderFollows : public ::testing::TestWithParam<FollowCase> {
protected:
    void SetUp() override { reset_run_settings(); }
    void TearDown() override { reset_run_settings(); }
};

TEST_P(ArchiveFolderFollows, ItsFolderWhenThatIsGiven)
{
    const FollowCase& row = GetParam();
    TempFolder folder;
    std::string parameterFile = folder / "Param.txt";
    test_support::write_file(parameterFile, row.parameters);
    std::memcpy(runSettings.parameterFileName.data(), parameterFile.c_str(), parameterFile.size() + 1);
    // check_folder_settings is left out on purpose here: it would add a separator to the texts,
    // and the rows state them as they stand before that.
    ASSERT_EQ(read_parameter_file(), ResultCode::Ok);
    apply_defaults();
    std::vector<std::string> texts;
    for (const auto& text : runSettings.folderText) {
        texts.emplace_back(text.data());
    }
    EXPECT_EQ(texts, row.texts);
}

// The defaults carry no separator at the end; they get it only in check_folder_settings. The order
// is that of FolderId, which texts_with uses as its index.
const std::vector<std::string> kDefaultTexts = {
    "Saapuneet aineistot", "Saapuneet aineistot\\Arkisto", "Laskut", "Laskut\\Arkisto", "Virhepalautteet",
    "Virhepalautteet\\Arkisto", "Vastaanottoilmoitukset", "Vastaanottoilmoitukset\\Arkisto"};

// Takes the list by value and gives the changed copy back, so calls can be nested to change two
// folders while kDefaultTexts stays as it is.
std::vector<std::string> texts_with(std::vector<std::string> texts, FolderId folder, const std::string& text)
{
    texts[folder] = text;
    return texts;
}

// The invoice and feedback folders already have their separator after the reading, the source
// folder does not: "Ostolaskut\\" against "In". The archive's text gets a separator before
// "Arkisto" only where the folder has none, so "/srv/In/" gives "/srv/In/Arkisto". Following goes
// one way: an archive given alone leaves its folder at the default.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveFolderFollows,
    ::testing::Values(
        FollowCase{"none_given", "", kDefaultTexts},
        FollowCase{"invoice_folder", "FinvoiceFolder = Ostolaskut\n",
                   texts_with(texts_with(kDefaultTexts, FinvoiceFolder, "Ostolaskut\\"), FinvoiceArchiveFolder,
                              "Ostolaskut\\Arkisto")},
        FollowCase{"source_folder", "SourceFolder = In\n",
                   texts_with(texts_with(kDefaultTexts, SourceFolder, "In"), SourceArchiveFolder, "In\\Arkisto")},
        FollowCase{"source_folder_with_its_slash", "SourceFolder = /srv/In/\n",
                   texts_with(texts_with(kDefaultTexts, SourceFolder, "/srv/In/"), SourceArchiveFolder,
                              "/srv/In/Arkisto")},
        FollowCase{"feedback_folder_and_its_archive_given",
                   "FinvoiceackFolder = Palaute\nFinvoiceackArchiveFolder = Vanhat\n",
                   texts_with(texts_with(kDefaultTexts, FinvoiceackFolder, "Palaute\\"), FinvoiceackArchiveFolder,
                              "Vanhat")},
        FollowCase{"archive_alone_given", "FinvoiceReceiverInfoArchiveFolder = Vanhat\n",
                   texts_with(kDefaultTexts, FinvoiceReceiverInfoArchiveFolder, "Vanhat")}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.label); });

TEST(CheckFolderSettingsResult, StoresNormalizedTextsAndPrefixLengths)
{
    reset_run_settings();
    apply_defaults();
    ASSERT_EQ(check_folder_settings(), ResultCode::Ok);
    EXPECT_EQ(std::string(runSettings.folderText[SourceArchiveFolder].data()), "Saapuneet aineistot\\Arkisto\\");
    // The prefix length counts the separator at the end: 19 for "Saapuneet aineistot", 1, 7 for
    // "Arkisto" and 1 make 28. In the same way the last one below is 22 + 1 + 7 + 1 = 31.
    EXPECT_EQ(runSettings.prefixLength[SourceArchiveFolder], 28);
    EXPECT_EQ(std::string(runSettings.folderText[FinvoiceFolder].data()), "Laskut\\");
    EXPECT_EQ(runSettings.prefixLength[FinvoiceFolder], 7);
    EXPECT_EQ(runSettings.prefixLength[FinvoiceReceiverInfoArchiveFolder], 31);
}

// --- prepare_folder ---

class PrepareFolder : public ::testing::Test {
protected:
    void SetUp() override { reset_run_settings(); }

    // Prepares the folder relative inside the temporary folder, giving its console text.
    ResultCode prepare(const std::string& relative, std::string& console)
    {
        std::string text = folder_ / relative;
        std::memcpy(runSettings.folderText[FinvoiceFolder].data(), text.c_str(), text.size() + 1);
        // prepare_folder is called here without check_folder_settings, so its two inputs are set
        // by hand. The relative text must therefore end in a separator already, as the check would
        // have left it, and the length must count it.
        runSettings.prefixLength[FinvoiceFolder] = static_cast<std::int32_t>(text.size());
        ConsoleCapture capture;
        ResultCode code = prepare_folder(FinvoiceFolder);
        // A prepared folder stays held in runSettings, so it is released here, before the
        // temporary folder goes away. This runs after a failed preparation too.
        release_folder(runSettings.heldFolder[FinvoiceFolder]);
        console = capture.text();
        return code;
    }

    TempFolder folder_;
};

TEST_F(PrepareFolder, CreatesAMissingFolderSilentlyAndLeavesNoTestFile)
{
    std::string console;
    EXPECT_EQ(prepare("Laskut\\", console), ResultCode::Ok);
    EXPECT_EQ(console, "");
    // The setting ends in a backslash, yet a real folder "Laskut" appears, not one with the
    // backslash in its name. The whole tree is compared, so a test file left behind would show.
    EXPECT_EQ(test_support::list_tree(folder_.path()), std::vector<std::string>{"Laskut/"});
}

TEST_F(PrepareFolder, EmptiesAndDeletesAnExistingTestFile)
{
    test_support::make_folder(folder_ / "Laskut");
    // A test file from an interrupted run must not stop the next one. It is taken over and deleted
    // like a new one, while its neighbour keep.xml must keep its content.
    test_support::write_file(folder_ / "Laskut/_T_E_S_T._X_", "left over");
    test_support::write_file(folder_ / "Laskut/keep.xml", "mine");
    std::string console;
    EXPECT_EQ(prepare("Laskut/", console), ResultCode::Ok);
    EXPECT_EQ(console, "");
    EXPECT_EQ(test_support::list_tree(folder_.path()), (std::vector<std::string>{"Laskut/", "Laskut/keep.xml"}));
    EXPECT_EQ(test_support::read_file(folder_ / "Laskut/keep.xml"), "mine");
}

TEST_F(PrepareFolder, PlainFileOfTheNameIsLeftUntouched)
{
    test_support::write_file(folder_ / "Laskut", "an invoice");
    std::string console;
    EXPECT_EQ(prepare("Laskut\\", console), ResultCode::FolderError);
    // The first line is a fixed text here, not the system's error text as in the tests below. The
    // folder is named without its separator at the end.
    EXPECT_EQ(console, cp850("Kansion nimi on jo k\xe4yt\xf6ss\xe4 tiedostolla.\n"
                             "   Kansion luonti ep\xe4onnistui\n"
                             "   " + (folder_ / "Laskut") + "\n"));
    EXPECT_EQ(test_support::read_file(folder_ / "Laskut"), "an invoice");
}

TEST_F(PrepareFolder, FolderBelowAPlainFileCannotBeCreated)
{
    test_support::write_file(folder_ / "Laskut", "an invoice");
    std::string console;
    EXPECT_EQ(prepare("Laskut\\Arkisto\\", console), ResultCode::FolderError);
    // The system's text for the error comes first, then the step that failed, then the path.
    // ENOTDIR shows that the creation itself was tried and failed because "Laskut", the part
    // above, is a plain file.
    EXPECT_EQ(console, std::string(std::strerror(ENOTDIR)) + "\n" +
                           cp850("   Kansion luonti ep\xe4onnistui\n") + "   " + (folder_ / "Laskut\\Arkisto") + "\n");
    EXPECT_EQ(test_support::read_file(folder_ / "Laskut"), "an invoice");
}

TEST_F(PrepareFolder, OnlyOneLevelIsCreated)
{
    std::string console;
    EXPECT_EQ(prepare("Uusi\\Arkisto\\", console), ResultCode::FolderError);
    EXPECT_EQ(console, std::string(std::strerror(ENOENT)) + "\n" +
                           cp850("   Kansion luonti ep\xe4onnistui\n") + "   " + (folder_ / "Uusi\\Arkisto") + "\n");
    // A missing parent is not created on the way: the call fails with ENOENT and the tree stays
    // empty, so a mistyped path leaves nothing behind.
    EXPECT_TRUE(test_support::list_tree(folder_.path()).empty());
}

TEST_F(PrepareFolder, FailedCreationGivesTheErrorOfThatCall)
{
    // A rule names the call, the file name it applies to and the error number to give: here the
    // creation of "Laskut" fails with 13, which is EACCES on Linux. The object must live until
    // prepare() has returned.
    test_support::FaultRules faults("mkdir@Laskut=13");
    std::string console;
    EXPECT_EQ(prepare("Laskut\\", console), ResultCode::FolderError);
    EXPECT_EQ(console, std::string(std::strerror(EACCES)) + "\n" +
                           cp850("   Kansion luonti ep\xe4onnistui\n") + "   " + (folder_ / "Laskut") + "\n");
}

TEST_F(PrepareFolder, TestFileThatCannotBeOpenedIsAProbeError)
{
    test_support::make_folder(folder_ / "Laskut");
    test_support::FaultRules faults("open_write@_T_E_S_T._X_=28");
    std::string console;
    // The folder exists, so only the proof that it is writable fails. That has a result code of
    // its own, and the message names the test file rather than the folder.
    EXPECT_EQ(prepare("Laskut\\", console), ResultCode::ProbeError);
    EXPECT_EQ(console, std::string(std::strerror(ENOSPC)) + "\n" +
                           cp850("   Testitiedoston avaus ep\xe4onnistui\n") + "   " +
                           (folder_ / "Laskut\\_T_E_S_T._X_") + "\n");
}

TEST_F(PrepareFolder, FailingCloseAndDeleteOfTheTestFileAreIgnored)
{
    // Both rules are in force at once, and neither gives an error number. Opening the file for
    // writing has already proved the folder writable, so the result stays Ok and nothing is
    // printed.
    test_support::FaultRules faults("close@_T_E_S_T._X_,delete@_T_E_S_T._X_");
    std::string console;
    EXPECT_EQ(prepare("Laskut\\", console), ResultCode::Ok);
    EXPECT_EQ(console, "");
}

}  // namespace

// --- check_folder_identities ---

// Eight prepared folders d0 to d7 and two links, link5 to d5 and link6 to d6; a row writes
// some folders another way, each as folder number and path inside the temporary folder.
struct IdentityCase {
    const char* label;
    // Only the folders that differ from their plain form "dN/" are listed; the test sets all the
    // others itself.
    std::vector<std::pair<int, std::string>> writtenAs;
    std::string output;  // ISO-8859-1; empty when the check passes
};

class CheckFolderIdentities : public ::testing::TestWithParam<IdentityCase> {
protected:
    void SetUp() override
    {
        reset_run_settings();
        for (int folder = 0; folder < FolderCount; ++folder) {
            test_support::make_folder(folder_ / ("d" + std::to_string(folder)));
        }
        // The link's target is relative to the link's own folder, so it reaches d5 wherever the
        // temporary folder lies. If a link cannot be made, the assertion in SetUp keeps the test's
        // body from running.
        ASSERT_EQ(::symlink("d5", (folder_ / "link5").c_str()), 0);
        ASSERT_EQ(::symlink("d6", (folder_ / "link6").c_str()), 0);
    }
    void TearDown() override { reset_run_settings(); }
    static void set_folder(int folder, const std::string& text)
    {
        std::memcpy(runSettings.folderText[static_cast<std::size_t>(folder)].data(), text.c_str(), text.size() + 1);
    }

    TempFolder folder_;
};

TEST_P(CheckFolderIdentities, NamesTheKeyTheTextComparisonWouldName)
{
    const IdentityCase& row = GetParam();
    // Every folder first gets its own distinct text, then the row overwrites some. Without this
    // the texts would be empty after the reset and the check would have no folders to ask about.
    for (int folder = 0; folder < FolderCount; ++folder) {
        set_folder(folder, folder_ / ("d" + std::to_string(folder) + "/"));
    }
    for (const auto& [folder, path] : row.writtenAs) {
        set_folder(folder, folder_ / path);
    }
    ConsoleCapture console;
    ResultCode code = check_folder_identities();
    EXPECT_EQ(console.text(), cp850(row.output));
    EXPECT_EQ(code, row.output.empty() ? ResultCode::Ok : ResultCode::ParameterError);
}

// Of two settings that reach one folder, the one earlier in folder order is named, whichever of
// them is written in the odd way: 7 written as link5 meets folder 5, and 5 is named. With the
// pairs 2 and 6, 3 and 4, folder 2 comes first. A link alone is no fault: 5 written as link5 still
// reaches a folder that no other setting uses.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckFolderIdentities,
    ::testing::Values(
        IdentityCase{"eight_folders_pass", {}, ""},
        IdentityCase{"links_to_no_other_setting_pass", {{5, "link5/"}, {6, "link6\\"}}, ""},
        IdentityCase{"dot_form_names_the_earlier", {{2, "d0/./"}}, kSameFolder + "SourceFolder\n"},
        IdentityCase{"parent_form_names_the_earlier", {{0, "d3/../d7\\"}}, kSameFolder + "SourceFolder\n"},
        IdentityCase{"link_in_the_earlier_setting", {{1, "link6/"}}, kSameFolder + "SourceArchiveFolder\n"},
        IdentityCase{"link_in_the_later_setting", {{7, "link5\\"}}, kSameFolder + "FinvoiceackArchiveFolder\n"},
        IdentityCase{"two_pairs_name_the_first_folder_of_any",
                     {{6, "d4/../d2/"}, {4, "d3/./"}},
                     kSameFolder + "FinvoiceFolder\n"}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.label); });

TEST_F(CheckFolderIdentities, FolderThatCannotBeAskedIsComparedByItsTextAlone)
{
    // d2 written as d4/../d2 is one folder with FinvoiceReceiverInfoFolder, d3/./ one with
    // FinvoiceackFolder; when d2 cannot be asked, only the second pair is seen.
    for (int folder = 0; folder < FolderCount; ++folder) {
        set_folder(folder, folder_ / ("d" + std::to_string(folder) + "/"));
    }
    set_folder(6, folder_ / "d4/../d2/");
    set_folder(4, folder_ / "d3/./");
    test_support::FaultRules faults("identity@d2");
    ConsoleCapture console;
    // Failing to get a folder's identity is not an error in itself: the check goes on with the
    // other folders, and this result comes from the pair 3 and 4.
    EXPECT_EQ(check_folder_identities(), ResultCode::ParameterError);
    EXPECT_EQ(console.text(), cp850(kSameFolder + "FinvoiceArchiveFolder\n"));
}
