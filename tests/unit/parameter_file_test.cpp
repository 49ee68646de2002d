// The parameter file: how a line matches a key, the value bounds and repetitions, the
// flags, the output folders normalized as they are read, the log from FinvoiceFolder on,
// unknown keys and a byte order mark, a file that cannot be opened and a read that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "fault_rules.h"
#include "run/parameter_file.h"
#include "run/run_driver.h"
#include "test_support.h"

namespace {

using test_support::ConsoleCapture;
using test_support::cp850;
using test_support::TempFolder;

std::string repeat(char character, std::size_t count) { return std::string(count, character); }

// Both texts are followed by the key in the program's own spelling, whatever case the line used,
// and a line end. The first says that a parameter is invalid or missing, the second that there are
// too many.
const std::string kInvalid = "Parametri on virheellinen tai puuttuu: ";
const std::string kRepeated = "Parametreja on liian monta: ";

TEST(SkipBlanks, CountsBlanksTabsAndLineEndsAtTheStart)
{
    EXPECT_EQ(skip_blanks(""), 0);
    EXPECT_EQ(skip_blanks("In"), 0);
    // Blank, tab, carriage return, line feed and blank make 5; the count stops at the I, so the
    // blank after "In" is not in it. In the next case the end of the text stops it at 3.
    EXPECT_EQ(skip_blanks(" \t\r\n In "), 5);
    EXPECT_EQ(skip_blanks("  \t"), 3);
}

// --- match_parameter ---

struct MatchCase {
    const char* label;
    std::string line;
    const char* before;  // the target before the call
    // 0 means the value was stored, 3 that the line has this key but was refused with a message,
    // and -1 that the line is not for this key, which leaves the target and the console untouched.
    int result;
    std::string after;   // the target after the call
    std::string output;  // ISO-8859-1
};

class MatchParameter : public ::testing::TestWithParam<MatchCase> {
protected:
    // The settings are global, so each row starts from a reset and not from what an earlier test
    // left in them.
    void SetUp() override { reset_run_settings(); }
};

TEST_P(MatchParameter, StoresRefusesOrPassesTheLine)
{
    const MatchCase& row = GetParam();
    char target[kFolderTextRoom] = {};
    // A target that already holds text is what makes a line a repetition, so the rows with "Old"
    // stand for a key that was given before.
    std::strcpy(target, row.before);
    ConsoleCapture console;
    // The two numbers bound the length of the value: at least 1 and at most kFolderTextMax, which
    // the rows place at 240. The key is passed in its proper spelling, and the messages use that
    // one: the row of 241 writes "sourcefolder" and is reported as SourceFolder.
    EXPECT_EQ(match_parameter(row.line.c_str(), "SourceFolder", target, 1, kFolderTextMax), row.result);
    EXPECT_EQ(std::string(target), row.after);
    // The console gets code page 850, while the rows are written in ISO-8859-1, so the expected
    // text is converted before it is compared.
    EXPECT_EQ(console.text(), cp850(row.output));
}

// Quotes are dropped only as a pair around the whole value, so a lone quote stays and "" leaves an
// empty value, which is refused. The length is measured after the quotes are gone and is checked
// before the repetition: an empty value over "Old" is reported as invalid, not as repeated.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchParameter,
    ::testing::Values(
        MatchCase{"plain", "SourceFolder=In", "", 0, "In", ""},
        MatchCase{"lower_case_and_blanks", "sourcefolder = In", "", 0, "In", ""},
        MatchCase{"capitals", "SOURCEFOLDER=In", "", 0, "In", ""},
        MatchCase{"tabs_around_equals", "SourceFolder\t=\tIn", "", 0, "In", ""},
        MatchCase{"blanks_inside_kept", "SourceFolder = Saapuneet  aineistot", "", 0, "Saapuneet  aineistot", ""},
        MatchCase{"equals_kept", "SourceFolder=a=b", "", 0, "a=b", ""},
        MatchCase{"enclosing_quotes_dropped", "SourceFolder=\"a=b\"", "", 0, "a=b", ""},
        MatchCase{"blanks_inside_quotes_kept", "SourceFolder = \" In \"", "", 0, " In ", ""},
        MatchCase{"quote_at_one_end_kept", "SourceFolder=\"In", "", 0, "\"In", ""},
        MatchCase{"lone_quote_kept", "SourceFolder=\"", "", 0, "\"", ""},
        MatchCase{"quotes_inside_kept", "SourceFolder=a \"b\" c", "", 0, "a \"b\" c", ""},
        MatchCase{"empty_quotes_are_an_empty_value", "SourceFolder=\"\"", "", 3, "", kInvalid + "SourceFolder\n"},
        MatchCase{"no_equals", "SourceFolder In", "", -1, "", ""},
        MatchCase{"longer_key", "SourceFolders=In", "", -1, "", ""},
        MatchCase{"misspelt_key", "SourceFoldr=In", "", -1, "", ""},
        MatchCase{"key_only", "SourceFolder", "", -1, "", ""},
        MatchCase{"other_key", "SourceArchiveFolder=In", "", -1, "", ""},
        MatchCase{"empty_value", "SourceFolder=", "", 3, "", kInvalid + "SourceFolder\n"},
        MatchCase{"value_of_240", "SourceFolder=" + repeat('v', 240), "", 0, repeat('v', 240), ""},
        MatchCase{"value_of_241", "sourcefolder=" + repeat('v', 241), "", 3, "", kInvalid + "SourceFolder\n"},
        MatchCase{"repeated", "SourceFolder=In", "Old", 3, "Old", kRepeated + "SourceFolder\n"},
        MatchCase{"repeated_with_wrong_length_is_invalid", "SourceFolder=", "Old", 3, "Old",
                  kInvalid + "SourceFolder\n"}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.label); });

// --- read_parameter_file ---

class ParameterFile : public ::testing::Test {
protected:
    // runSettings is shared by all tests of the program, so it is reset on both sides of a test.
    // The reset afterwards also closes a log that was opened in the test folder, and it runs
    // before the fixture's members, folder_ among them, are destroyed.
    void SetUp() override { reset_run_settings(); }
    void TearDown() override { reset_run_settings(); }

    // Writes the file, reads it and keeps what the console got.
    ResultCode read(const std::string& bytes)
    {
        test_support::write_file(parameterFile_, bytes);
        return read_named(parameterFile_);
    }
    // Reads whatever the name points to without writing it first, so that a test can use a missing
    // file or a folder. console_ is replaced by each call and holds the output of the latest one.
    ResultCode read_named(const std::string& name)
    {
        // The one byte more copies the terminating zero. The name has to fit in parameterFileName
        // together with it.
        std::memcpy(runSettings.parameterFileName.data(), name.c_str(), name.size() + 1);
        ConsoleCapture capture;
        ResultCode code = read_parameter_file();
        // The text has to be taken here, while the capture still exists.
        console_ = capture.text();
        return code;
    }
    static std::string folder(FolderId id) { return runSettings.folderText[id].data(); }

    TempFolder folder_;
    // Members are initialized in the order of their declaration, so folder_ must stay above this
    // one.
    std::string parameterFile_ = folder_ / "Param.txt";
    std::string console_;
};

TEST_F(ParameterFile, StoresEveryKeyInItsPlace)
{
    // The values mix both separators and both cases of a key, so one reading shows what is
    // normalized and what is kept. SourceFileMinAge is not among these lines; it has its own tests
    // below.
    ASSERT_EQ(read("sourcefolder = In\n"
                   "SourceArchiveFolder=In\\Arkisto\n"
                   "SourceFiles=*.xml\n"
                   "FinvoiceFolder=Out\n"
                   "FinvoiceArchiveFolder=Out\\Arkisto\n"
                   "FinvoiceackFolder=Ack/\n"
                   "FinvoiceackArchiveFolder=Ack/Arkisto\n"
                   "FinvoiceFileName=A/B + C\n"
                   "FinvoiceReceiverInfoFileName=D/E\n"
                   "ShowInfo=NO\n"
                   "Change_ISO-8859-15_to_ISO-8859-1=yes\n"
                   "FinvoiceReceiverInfoFolder=Info\n"
                   "FinvoiceReceiverInfoArchiveFolder=Info\\Arkisto\n"),
              ResultCode::Ok);
    EXPECT_EQ(console_, "");
    EXPECT_EQ(folder(SourceFolder), "In");
    EXPECT_EQ(folder(SourceArchiveFolder), "In\\Arkisto");
    EXPECT_EQ(runSettings.sourceFileCount, 1);
    EXPECT_EQ(std::string(runSettings.sourceFiles[0].data()), "*.xml");
    // A separator is added to the output folder because file names are appended to it: "Out"
    // becomes "Out\". The source folder and the archive folders in this test stay as they were
    // written.
    EXPECT_EQ(folder(FinvoiceFolder), "Out\\");
    EXPECT_EQ(folder(FinvoiceArchiveFolder), "Out\\Arkisto");
    // A value that ends in a slash already has its separator and gets no second one.
    EXPECT_EQ(folder(FinvoiceackFolder), "Ack/");
    EXPECT_EQ(folder(FinvoiceackArchiveFolder), "Ack/Arkisto");
    EXPECT_EQ(std::string(runSettings.finvoiceFileName.templateText.data()), "A/B + C");
    EXPECT_EQ(std::string(runSettings.finvoiceReceiverInfoFileName.templateText.data()), "D/E");
    // The flags hold 1 for yes, 0 for no and -1 as long as the file has not given them.
    EXPECT_EQ(runSettings.showInfo, 0);
    EXPECT_EQ(runSettings.changeEncodingLabel, 1);
    EXPECT_EQ(folder(FinvoiceReceiverInfoFolder), "Info\\");
    EXPECT_EQ(folder(FinvoiceReceiverInfoArchiveFolder), "Info\\Arkisto");
    // The path is the normalized folder with Log.txt after it, so it depends on the separator
    // having been added first.
    EXPECT_EQ(std::string(runSettings.logPath.data()), "Out\\Log.txt");
}

TEST_F(ParameterFile, IgnoresLinesOfNoKey)
{
    // Each of the first six lines fails in its own way: a comment sign, nothing at all, no equals
    // sign, a dot in the word, no word before the equals sign, and a key alone. The last line is a
    // setting again and shows that the blanks, tabs and carriage return around key and value are
    // dropped.
    ASSERT_EQ(read("# SourceFolder=Commented\n"
                   "\n"
                   "SourceFolder Nothing\n"
                   "Source.Folder=Split\n"
                   "=Value\n"
                   "ShowInfo\n"
                   "  \t SourceArchiveFolder \t= \tArk  \t\r\n"),
              ResultCode::Ok);
    // None of these lines is reported as an unknown key either, since none has the form of a
    // setting with a plain word before its sign.
    EXPECT_EQ(console_, "");
    EXPECT_EQ(folder(SourceFolder), "");
    EXPECT_EQ(folder(SourceArchiveFolder), "Ark");
    EXPECT_EQ(runSettings.showInfo, -1);
}

// --- a line of the form of a setting whose key is unknown ---

struct UnknownKeyCase {
    const char* label;
    std::string line;
    std::string output;  // what the console gets
};

// ParameterFile is a Test already, so only the parameter interface is added; TestWithParam would
// bring in a second Test base. The parameterized fixtures below are built in the same way.
class UnknownKey : public ParameterFile, public ::testing::WithParamInterface<UnknownKeyCase> {};

TEST_P(UnknownKey, IsNamedAndPassedOver)
{
    const UnknownKeyCase& row = GetParam();
    // The second line is a good setting, there to prove that an unknown key does not end the
    // reading as a refused value does.
    ASSERT_EQ(read(row.line + "\r\nSourceArchiveFolder = Ark\r\n"), ResultCode::Ok);
    EXPECT_EQ(console_, row.output);
    EXPECT_EQ(folder(SourceFolder), "");
    EXPECT_EQ(folder(SourceArchiveFolder), "Ark") << "the line after it is still read";
}

// The text says that an unknown parameter was passed over. The word follows it as the line spelled
// it, since there is no proper spelling to use.
const std::string kUnknown = "Tuntematon parametri ohitettiin: ";

// A word of letters, digits, underscores, hyphens and inner blanks is named; a comment sign, a dot
// or a letter outside ASCII keeps the line silent. Blanks before the sign are dropped, inner ones
// stay. A colon that comes before any equals sign is taken for the mistaken sign and shown after
// the word: "sourcefolder \t : In" is reported as "sourcefolder:".
INSTANTIATE_TEST_SUITE_P(
    Table, UnknownKey,
    ::testing::Values(
        UnknownKeyCase{"misspelt", "SourceFoler = Inbox", kUnknown + "SourceFoler\n"},
        UnknownKeyCase{"longer_than_a_key_keeps_its_case", "  sourceFOLDERS\t=\tIn", kUnknown + "sourceFOLDERS\n"},
        UnknownKeyCase{"digits_underscores_hyphens", "Source-Folder_2=In", kUnknown + "Source-Folder_2\n"},
        UnknownKeyCase{"empty_value", "Kansio=", kUnknown + "Kansio\n"},
        UnknownKeyCase{"one_letter", "S = In", kUnknown + "S\n"},
        UnknownKeyCase{"comment_sign_first", "#SourceFolder = In", ""},
        UnknownKeyCase{"blank_inside_the_word", "Source Folder = In", kUnknown + "Source Folder\n"},
        UnknownKeyCase{"two_blanks_inside_and_a_tab_after", "Source  Folder\t= In", kUnknown + "Source  Folder\n"},
        UnknownKeyCase{"key_and_a_colon", "SourceFolder: In", kUnknown + "SourceFolder:\n"},
        UnknownKeyCase{"key_blanks_and_a_colon", "sourcefolder \t : In", kUnknown + "sourcefolder:\n"},
        UnknownKeyCase{"words_and_a_colon", "Source Folder:In", kUnknown + "Source Folder:\n"},
        UnknownKeyCase{"colon_before_equals", "SourceFolder: In = Out", kUnknown + "SourceFolder:\n"},
        UnknownKeyCase{"no_text_before_the_colon", ": In", ""},
        UnknownKeyCase{"no_equals", "SourceFoler Inbox", ""},
        UnknownKeyCase{"comment_sign_before_a_colon", "# Huom: kansiot", ""},
        UnknownKeyCase{"letter_outside_ascii", "L\xe4hde = In", ""},
        UnknownKeyCase{"dot_in_the_word", "Source.Folder = In", ""}),
    [](const ::testing::TestParamInfo<UnknownKeyCase>& info) { return std::string(info.param.label); });

TEST_F(ParameterFile, UnknownKeysAreNamedInTheOrderOfTheLinesAndAFaultyLineStillEndsTheReading)
{
    // Yksi and Kaksi are named as their lines are passed. ShowInfo=maybe then ends the reading, so
    // Kolme is not mentioned, while the value of SourceFolder from before the refusal stays
    // stored.
    EXPECT_EQ(read("Yksi=1\nSourceFolder=In\nKaksi = 2\nShowInfo=maybe\nKolme=3\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kUnknown + "Yksi\n" + kUnknown + "Kaksi\n" + kInvalid + "ShowInfo\n");
    EXPECT_EQ(folder(SourceFolder), "In");
}

// --- a UTF-8 byte order mark ---

TEST_F(ParameterFile, ByteOrderMarkBeforeTheFirstLineIsSkipped)
{
    // If the mark were left in the line, the key would not be at its start, and the setting would
    // be lost without a message, because bytes outside ASCII keep a line from being named as
    // unknown.
    ASSERT_EQ(read("\xef\xbb\xbfSourceFolder = Inbox\r\nSourceArchiveFolder = Ark\r\n"), ResultCode::Ok);
    EXPECT_EQ(console_, "");
    EXPECT_EQ(folder(SourceFolder), "Inbox");
    EXPECT_EQ(folder(SourceArchiveFolder), "Ark");
}

TEST_F(ParameterFile, ByteOrderMarkIsSkippedOnlyAtTheStartOfTheFile)
{
    // Later in the file the three bytes are part of the line, which is then of no key.
    ASSERT_EQ(read("\xef\xbb\xbf\r\n\xef\xbb\xbfSourceFolder = Inbox\r\n"), ResultCode::Ok);
    EXPECT_EQ(console_, "");
    EXPECT_EQ(folder(SourceFolder), "");
}

TEST_F(ParameterFile, PartOfAByteOrderMarkIsNotSkipped)
{
    // Two of the three bytes make no mark, so they stay in the line and the key is no longer at
    // its start.
    ASSERT_EQ(read("\xef\xbbSourceFolder = Inbox\r\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), "");
}

TEST_F(ParameterFile, TemplateValueKeepsItsBlanksAndSigns)
{
    // The blanks around the value go, but everything inside stays: the quotes do not enclose the
    // whole value, and only the first equals sign divides the line.
    ASSERT_EQ(read("FinvoiceFileName =  A/B + \"C\" = D  \n"), ResultCode::Ok);
    EXPECT_EQ(std::string(runSettings.finvoiceFileName.templateText.data()), "A/B + \"C\" = D");
}

TEST_F(ParameterFile, CtrlZEndsTheFile)
{
    // ShowInfo=bad would be refused if it were read, so the result Ok shows that nothing after the
    // Ctrl-Z is looked at.
    ASSERT_EQ(read("SourceFolder=In\r\n\x1a" "SourceArchiveFolder=Ark\r\nShowInfo=bad\r\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), "In");
    EXPECT_EQ(folder(SourceArchiveFolder), "");
}

TEST_F(ParameterFile, LongLineArrivesInPiecesOf1999)
{
    // The key that starts at position 1999 begins a piece of its own and is read.
    ASSERT_EQ(read(repeat('x', 1999) + "SourceFolder=In\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), "In");
    // Without this reset SourceFolder would still hold "In" from the first reading, and the check
    // below would fail.
    reset_run_settings();
    // One position earlier, its first letter ends the first piece.
    ASSERT_EQ(read(repeat('x', 1998) + "SourceFolder=In\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), "");
}

// SourceFiles is the key that may be repeated: each line takes the next slot until five are used,
// and the sixth is refused as one too many.
TEST_F(ParameterFile, FivePatternsInOrderAndNoSixth)
{
    std::string five = "SourceFiles=1\nSourceFiles=2\nSourceFiles=3\nSourceFiles=4\nSourceFiles=5\n";
    ASSERT_EQ(read(five), ResultCode::Ok);
    ASSERT_EQ(runSettings.sourceFileCount, 5);
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(std::string(runSettings.sourceFiles[static_cast<std::size_t>(slot)].data()),
                  std::to_string(slot + 1));
    }
    reset_run_settings();
    EXPECT_EQ(read(five + "SourceFiles=6\nSourceFolder=In\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kRepeated + "SourceFiles\n");
    // The refused sixth pattern must not overwrite the last slot.
    EXPECT_EQ(std::string(runSettings.sourceFiles[4].data()), "5");
    EXPECT_EQ(folder(SourceFolder), "") << "reading stops at the refused line";
    reset_run_settings();
    // With all five slots in use an empty pattern is still reported as invalid: the length is
    // checked before the count, in the same order as for a folder.
    EXPECT_EQ(read(five + "SourceFiles=\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "SourceFiles\n");
}

TEST_F(ParameterFile, PatternOf260IsStoredAnd261Refused)
{
    ASSERT_EQ(read("SourceFiles=" + repeat('p', 260) + "\n"), ResultCode::Ok);
    EXPECT_EQ(std::string(runSettings.sourceFiles[0].data()), repeat('p', 260));
    reset_run_settings();
    EXPECT_EQ(read("SourceFiles=" + repeat('p', 261) + "\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "SourceFiles\n");
    // The count grows only when a pattern is stored, so a refused one leaves it at 0.
    EXPECT_EQ(runSettings.sourceFileCount, 0);
}

// The two templates share the test: the longest value goes to one key and the value one longer to
// the other.
TEST_F(ParameterFile, TemplateOf500IsStoredAnd501Refused)
{
    ASSERT_EQ(read("FinvoiceReceiverInfoFileName=" + repeat('t', 500) + "\n"), ResultCode::Ok);
    EXPECT_EQ(std::string(runSettings.finvoiceReceiverInfoFileName.templateText.data()), repeat('t', 500));
    reset_run_settings();
    EXPECT_EQ(read("FinvoiceFileName=" + repeat('t', 501) + "\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "FinvoiceFileName\n");
}

// --- faulty lines: the first ends the reading with its one line ---

struct RefusalCase {
    const char* label;
    std::string parameters;
    std::string output;  // ISO-8859-1
};

// The rows give only the lines up to the fault. The test adds one good line after them, so the
// text of a row has to end with a line end.
class ParameterRefusal : public ParameterFile, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ParameterRefusal, ReportsTheFirstFaultyLineAndStops)
{
    const RefusalCase& row = GetParam();
    EXPECT_EQ(read(row.parameters + "SourceArchiveFolder=After\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, cp850(row.output));
    EXPECT_EQ(folder(SourceArchiveFolder), "") << "nothing after the faulty line is read";
}

// The limit of 240 holds for the folder as stored: an output folder of 240 without a separator
// would become 241 and is refused, while an archive folder, which gets none, is refused at 241. A
// repetition is refused even when it gives the same value again, as the second ShowInfo=NO shows.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterRefusal,
    ::testing::Values(
        RefusalCase{"empty_value", "SourceFolder=\n", kInvalid + "SourceFolder\n"},
        RefusalCase{"repeated", "SourceFolder=In\nsourcefolder=Again\n", kRepeated + "SourceFolder\n"},
        RefusalCase{"repeated_with_wrong_length", "SourceFolder=In\nSourceFolder=" + repeat('v', 241) + "\n",
                    kInvalid + "SourceFolder\n"},
        RefusalCase{"folder_of_241", "FinvoiceArchiveFolder=" + repeat('v', 241) + "\n",
                    kInvalid + "FinvoiceArchiveFolder\n"},
        RefusalCase{"finvoice_folder_of_240_would_grow", "FinvoiceFolder=" + repeat('f', 240) + "\n",
                    kInvalid + "FinvoiceFolder\n"},
        RefusalCase{"ack_folder_of_240_would_grow", "FinvoiceackFolder=" + repeat('f', 240) + "\n",
                    kInvalid + "FinvoiceackFolder\n"},
        RefusalCase{"info_folder_of_240_would_grow", "FinvoiceReceiverInfoFolder=" + repeat('f', 240) + "\n",
                    kInvalid + "FinvoiceReceiverInfoFolder\n"},
        RefusalCase{"info_folder_repeated_in_another_case",
                    "FinvoiceReceiverInfoFolder=A\nFINVOICERECEIVERINFOFOLDER=B\n",
                    kRepeated + "FinvoiceReceiverInfoFolder\n"},
        RefusalCase{"show_info_repeated", "ShowInfo=NO\nShowInfo=NO\n", kRepeated + "ShowInfo\n"},
        RefusalCase{"change_repeated", "Change_ISO-8859-15_to_ISO-8859-1=YES\nchange_iso-8859-15_to_iso-8859-1=NO\n",
                    kRepeated + "Change_ISO-8859-15_to_ISO-8859-1\n"},
        RefusalCase{"change_neither", "Change_ISO-8859-15_to_ISO-8859-1=JA\n",
                    kInvalid + "Change_ISO-8859-15_to_ISO-8859-1\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// No separator is added to the source folder while it is read, so 240 characters still fit here,
// unlike for the output folders above.
TEST_F(ParameterFile, SourceFolderOf240IsStoredForTheFolderCheck)
{
    ASSERT_EQ(read("SourceFolder=" + repeat('s', 240) + "\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), repeat('s', 240));
}

TEST_F(ParameterFile, FinvoiceFolderOf240WithSeparatorGivesTheLongestLogPath)
{
    // 239 letters and the separator make 240, so nothing has to be added. Log.txt brings the log
    // path to 247 characters, which its buffer has to hold.
    std::string value = repeat('f', 239) + "\\";
    ASSERT_EQ(read("FinvoiceFolder=" + value + "\n"), ResultCode::Ok);
    EXPECT_EQ(folder(FinvoiceFolder), value);
    EXPECT_EQ(std::string(runSettings.logPath.data()), value + "Log.txt");
}

TEST_F(ParameterFile, LogPathKeepsTheGivenSeparator)
{
    ASSERT_EQ(read("FinvoiceFolder = Out/\n"), ResultCode::Ok);
    EXPECT_EQ(std::string(runSettings.logPath.data()), "Out/Log.txt");
}

// Only FinvoiceFolder decides where the log goes; another output folder leaves the path empty.
TEST_F(ParameterFile, OtherFoldersSetNoLogPath)
{
    ASSERT_EQ(read("FinvoiceackFolder=Ack\nSourceFolder=In\n"), ResultCode::Ok);
    EXPECT_EQ(std::string(runSettings.logPath.data()), "");
}

// --- ShowInfo values ---

struct FlagCase {
    const char* label;
    const char* value;
    // Apart from the mark for a refusal, this is the value that showInfo holds after the reading.
    int flag;  // -2: refused
};

class ShowInfoValue : public ParameterFile, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ShowInfoValue, DecodesYesOrNo)
{
    const FlagCase& row = GetParam();
    ResultCode code = read(std::string("ShowInfo = ") + row.value + "\n");
    if (row.flag == -2) {
        EXPECT_EQ(code, ResultCode::ParameterError);
        EXPECT_EQ(console_, kInvalid + "ShowInfo\n");
        // A refused value leaves the flag as not given, so it cannot be mistaken for a no.
        EXPECT_EQ(runSettings.showInfo, -1);
    } else {
        EXPECT_EQ(code, ResultCode::Ok);
        EXPECT_EQ(console_, "");
        EXPECT_EQ(runSettings.showInfo, row.flag);
    }
}

// Case does not matter. By these rows a yes needs all three letters, as YE is refused, while for a
// no the first two are enough, so NOT gives 0. One character is too short and four are too long.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowInfoValue,
    ::testing::Values(FlagCase{"YES", "YES", 1}, FlagCase{"yes", "yes", 1}, FlagCase{"Yes", "Yes", 1},
                      FlagCase{"NO", "NO", 0}, FlagCase{"no", "no", 0}, FlagCase{"NOT", "NOT", 0},
                      FlagCase{"Y_too_short", "Y", -2}, FlagCase{"YES_bang_too_long", "YES!", -2},
                      FlagCase{"YE", "YE", -2}, FlagCase{"ON", "ON", -2}, FlagCase{"N_O", "N O", -2}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.label); });

// --- SourceFileMinAge: whole seconds, 0 to a day ---

struct SecondsCase {
    const char* label;
    const char* value;
    int seconds;  // -2: refused
};

class SourceFileMinAgeValue : public ParameterFile, public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(SourceFileMinAgeValue, TakesWholeSecondsUpToADay)
{
    const SecondsCase& row = GetParam();
    // The line for SourceFolder is there for the refused rows, where it must stay unread.
    ResultCode code = read(std::string("SourceFileMinAge = ") + row.value + "\nSourceFolder = After\n");
    if (row.seconds == -2) {
        EXPECT_EQ(code, ResultCode::ParameterError);
        EXPECT_EQ(console_, kInvalid + "SourceFileMinAge\n");
        EXPECT_EQ(runSettings.sourceFileMinAge, -1);
        EXPECT_EQ(folder(SourceFolder), "") << "nothing after the faulty line is read";
    } else {
        EXPECT_EQ(code, ResultCode::Ok);
        EXPECT_EQ(console_, "");
        EXPECT_EQ(runSettings.sourceFileMinAge, row.seconds);
    }
}

// A day is 24 * 60 * 60 = 86400 seconds, and one more is refused. The text may have at most five
// digits, zeros included: 00060 gives 60, but 000060 is refused although its number is the same.
// Signs, points, units and inner blanks are refused as well, and enclosing quotes are dropped
// before the digits are looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceFileMinAgeValue,
    ::testing::Values(SecondsCase{"zero_turns_the_check_off", "0", 0}, SecondsCase{"a_minute", "60", 60},
                      SecondsCase{"a_day", "86400", 86400}, SecondsCase{"leading_zeros", "00060", 60},
                      SecondsCase{"quoted", "\"120\"", 120}, SecondsCase{"a_day_and_a_second", "86401", -2},
                      SecondsCase{"six_digits", "000060", -2}, SecondsCase{"negative", "-1", -2},
                      SecondsCase{"fraction", "1.5", -2}, SecondsCase{"unit", "60s", -2},
                      SecondsCase{"blank_inside", "6 0", -2}, SecondsCase{"word", "minute", -2},
                      SecondsCase{"empty", "", -2}),
    [](const ::testing::TestParamInfo<SecondsCase>& info) { return std::string(info.param.label); });

TEST_F(ParameterFile, SourceFileMinAgeGivenTwiceIsRefused)
{
    EXPECT_EQ(read("SourceFileMinAge = 10\nsourcefileminage=20\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kRepeated + "SourceFileMinAge\n");
    // The refused line leaves the first value in place.
    EXPECT_EQ(runSettings.sourceFileMinAge, 10);
}

TEST_F(ParameterFile, SourceFileMinAgeNotGivenIsAMinuteAfterTheDefaults)
{
    ASSERT_EQ(read("SourceFiles = *.xml\n"), ResultCode::Ok);
    // The reading itself fills in no default: -1 stays until apply_defaults replaces it with 60.
    EXPECT_EQ(runSettings.sourceFileMinAge, -1);
    apply_defaults();
    EXPECT_EQ(runSettings.sourceFileMinAge, 60);
    reset_run_settings();
    // 0 is a value of its own, which turns the check off. The defaults must therefore look for -1
    // and not for zero.
    ASSERT_EQ(read("SourceFileMinAge = 0\n"), ResultCode::Ok);
    apply_defaults();
    EXPECT_EQ(runSettings.sourceFileMinAge, 0) << "a value given is never replaced";
}

// --- the file's own encoding, held as the system names files ---

// "SourceArchiveFolder = Käsitellyt" and a comment in the encodings editors save.
std::string utf16(const std::u16string& text, bool littleEndian)
{
    // The byte order mark comes first, in the same order as the units after it: FF FE for little
    // endian, FE FF for big endian.
    std::string bytes = littleEndian ? "\xff\xfe" : "\xfe\xff";
    // The text is written unit by unit with nothing checked, so a character of two units comes out
    // as its two halves and a lone half passes through, which some rows need. For ä, unit 00E4,
    // the bytes are E4 00 in little endian and 00 E4 in big endian.
    for (char16_t unit : text) {
        char low = static_cast<char>(unit & 0xFF);
        char high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// Käsitellyt as the system names files: UTF-8 on Linux, ISO-8859-1 on Windows.
const std::string kArchiveName = "K\xc3\xa4sitellyt";

struct EncodingCase {
    const char* label;
    std::string bytes;
    // The expected value is given in UTF-8.
    std::string archiveFolder;  // as stored
};

class ParameterEncoding : public ParameterFile, public ::testing::WithParamInterface<EncodingCase> {};

// Whatever the encoding of the file, the same name must come out. ShowInfo stands on a later line
// in the rows, to show that the lines are still divided correctly after the converted value.
TEST_P(ParameterEncoding, ValuesAreHeldAsTheSystemNamesFiles)
{
    const EncodingCase& row = GetParam();
    // The console text is added to a failure, because it names the key that was refused.
    ASSERT_EQ(read(row.bytes), ResultCode::Ok) << console_;
    EXPECT_EQ(console_, "");
    EXPECT_EQ(folder(SourceArchiveFolder), row.archiveFolder);
    EXPECT_EQ(runSettings.showInfo, 0) << "the line after it is read too";
}

const std::u16string kUtf16Lines = u"# Arkisto\r\nSourceArchiveFolder = K\u00e4sitellyt\r\nShowInfo = NO\r\n";

// U+1F600 is stored in UTF-16 as the halves D83D and DE00, which must be joined before they become
// the four bytes F0 9F 98 80. In the mixed row C3 and A4 are read as two letters of their own and
// give C3 83 and C2 A4. A lone half or an undefined byte does no harm in a comment; the tests
// below put them into values.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterEncoding,
    ::testing::Values(
        EncodingCase{"utf8", "SourceArchiveFolder = K\xc3\xa4sitellyt\r\nShowInfo = NO\r\n", kArchiveName},
        EncodingCase{"utf8_with_its_mark", "\xef\xbb\xbfSourceArchiveFolder = K\xc3\xa4sitellyt\nShowInfo = NO\n",
                     kArchiveName},
        EncodingCase{"latin1", "SourceArchiveFolder = K\xe4sitellyt\r\nShowInfo = NO\r\n", kArchiveName},
        EncodingCase{"latin1_after_a_utf8_mark", "\xef\xbb\xbfSourceArchiveFolder = K\xe4sitellyt\nShowInfo = NO\n",
                     kArchiveName},
        EncodingCase{"utf16_little_endian", utf16(kUtf16Lines, true), kArchiveName},
        EncodingCase{"utf16_big_endian", utf16(kUtf16Lines, false), kArchiveName},
        EncodingCase{"utf16_beyond_the_first_plane",
                     utf16(u"SourceArchiveFolder = \U0001F600\r\nShowInfo = NO\r\n", true), "\xf0\x9f\x98\x80"},
        EncodingCase{"quoted", "SourceArchiveFolder = \"K\xc3\xa4sitellyt\"\r\nShowInfo = NO\r\n", kArchiveName},
        // One byte that is not UTF-8 makes the whole file ISO-8859-1: the UTF-8 pair is two letters.
        EncodingCase{"utf8_and_one_latin1_byte", "# \xe4\nSourceArchiveFolder = K\xc3\xa4sitellyt\nShowInfo = NO\n",
                     "K\xc3\x83\xc2\xa4sitellyt"},
        EncodingCase{"utf8_cut_at_the_end", "SourceArchiveFolder = Ark\nShowInfo = NO\n# \xc3", "Ark"},
        // A Ctrl-Z ends the text: a byte after it does not decide the encoding.
        EncodingCase{"latin1_byte_after_ctrl_z", "SourceArchiveFolder = K\xc3\xa4sitellyt\nShowInfo = NO\n\x1a\xe4",
                     kArchiveName},
        EncodingCase{"utf16_ctrl_z_ends_it", utf16(kUtf16Lines + u"\u001aSourceFolder = After\r\n", true),
                     kArchiveName},
        EncodingCase{"utf16_lone_half_in_a_comment",
                     utf16(std::u16string(u"# \xd800 x\r\n") + kUtf16Lines, true), kArchiveName},
        // Notepad's "ANSI": the euro, the dash and Š are Windows-1252's, no control characters.
        EncodingCase{"windows_1252_signs", "SourceArchiveFolder = \x80 \x96 \x8a\x9auma\r\nShowInfo = NO\r\n",
                     "\xe2\x82\xac \xe2\x80\x93 \xc5\xa0\xc5\xa1uma"},
        EncodingCase{"windows_1252_undefined_byte_in_a_comment",
                     "# \x81\x8d\x8f\x90\x9d\r\nSourceArchiveFolder = K\xe4sitellyt\r\nShowInfo = NO\r\n", kArchiveName}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.label); });

TEST_F(ParameterFile, Utf16ValueWithAHalfCharacterIsRefusedAsItsKeysValue)
{
    // DC00 is the second half of a pair with no first half before it. The fault is charged to the
    // key whose value holds it, in the same words as a wrong length.
    EXPECT_EQ(read(utf16(std::u16string(u"SourceArchiveFolder = K\xdc00sitellyt\r\n"), true)),
              ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "SourceArchiveFolder\n");
}

class Windows1252Undefined : public ParameterFile, public ::testing::WithParamInterface<char> {};

TEST_P(Windows1252Undefined, ByteInAValueIsRefusedAsItsKeysValue)
{
    // The byte E4 followed by an s is not UTF-8, so the file is read as Windows-1252, where the
    // byte added from the parameter has no character. The ShowInfo line before it is good and is
    // passed without a message.
    EXPECT_EQ(read(std::string("ShowInfo = NO\r\nSourceArchiveFolder = K\xe4sitellyt") + GetParam() + "\r\n"),
              ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "SourceArchiveFolder\n");
    EXPECT_EQ(folder(SourceArchiveFolder), "") << "nothing of it is kept";
}

TEST_F(ParameterFile, PatternRefusedForItsCharactersTakesNoSlot)
{
    // The first pattern takes slot 0. The second has a good length and a free slot, and is refused
    // only for the byte 90.
    EXPECT_EQ(read("SourceFiles = a*\r\nSourceFiles = b\x90*\r\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "SourceFiles\n");
    EXPECT_EQ(runSettings.sourceFileCount, 1);
    EXPECT_EQ(std::string(runSettings.sourceFiles[1].data()), "") << "the slot after the count stays empty";
}

// These five byte values are the ones to which Windows-1252 assigns no character.
INSTANTIATE_TEST_SUITE_P(Table, Windows1252Undefined, ::testing::Values('\x81', '\x8d', '\x8f', '\x90', '\x9d'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // Where char is signed these values are negative, and a minus sign is
                             // not allowed in a test name. The cast gives byte_129 for 81.
                             return "byte_" + std::to_string(static_cast<unsigned char>(info.param));
                         });

TEST_F(ParameterFile, Utf16LastLoneByteIsNoCharacter)
{
    // The byte 41 after the last whole unit has no partner. It is left out, and neither the
    // reading nor the setting before it fails.
    ASSERT_EQ(read(utf16(u"ShowInfo = NO\r\n", false) + "\x41"), ResultCode::Ok);
    EXPECT_EQ(runSettings.showInfo, 0);
}

TEST_F(ParameterFile, LongUtf8LineIsCutBeforeACharacterNeverInsideIt)
{
    // 1998 bytes, then ä (two bytes): the piece ends before it, and ä begins the next piece,
    // whose key is then not at its start.
    ASSERT_EQ(read(repeat('x', 1998) + "\xc3\xa4SourceFolder=In\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), "");
    reset_run_settings();
    // With one letter fewer, 1997 + 2 = 1999 fits exactly, so the next piece starts at the key.
    ASSERT_EQ(read(repeat('x', 1997) + "\xc3\xa4SourceFolder=In\n"), ResultCode::Ok);
    EXPECT_EQ(folder(SourceFolder), "In") << "ä ends the first piece at 1999 bytes";
}

TEST_F(ParameterFile, FailedSeekBackToTheStartEndsTheRunWithIoError)
{
    // The file is gone through once for its encoding and then again from the start for its lines.
    // The rule makes the step back fail, so no line has been taken when the reading ends.
    ASSERT_TRUE(fault_configure("seek@Param.txt"));
    EXPECT_EQ(read("SourceFolder=In\n"), ResultCode::IoError);
    EXPECT_EQ(console_, std::string(std::strerror(EIO)) + "\n" + cp850("Tiedoston luku ep\xe4onnistui.\n") +
                            parameterFile_ + "\n");
    EXPECT_EQ(folder(SourceFolder), "");
}

// --- the file itself ---

TEST_F(ParameterFile, MissingDefaultFileMeansDefaultsWithoutAMessage)
{
    // parameterFileNamed is off after the reset, so the name counts as the default one, and a
    // missing file is no error.
    EXPECT_EQ(read_named(folder_ / "Nothing.txt"), ResultCode::Ok);
    EXPECT_EQ(console_, "");
    EXPECT_EQ(folder(SourceFolder), "");
}

// Builds the three lines of a failed opening: the system's text for the error number, the
// program's own message in code page 850, and the file name as it was given.
std::string open_failed(int errorNumber, const std::string& name)
{
    return std::string(std::strerror(errorNumber)) + "\n" + cp850("Tiedoston avaus ep\xe4onnistui\n") + name + "\n";
}

TEST_F(ParameterFile, MissingNamedFileIsAnOpenError)
{
    // This has to be set here, since SetUp has just reset it. It is the one difference from the
    // missing default file above.
    runSettings.parameterFileNamed = true;
    EXPECT_EQ(read_named(folder_ / "Nothing.txt"), ResultCode::OpenError);
    EXPECT_EQ(console_, open_failed(ENOENT, folder_ / "Nothing.txt"));
}

TEST_F(ParameterFile, FolderNamedAsTheFileIsAnOpenError)
{
    // On Linux a folder can be opened for reading and fails only when it is read. The expected
    // result is still that of a failed opening, not of a failed read.
    test_support::make_folder(folder_ / "Param.txt");
    EXPECT_EQ(read_named(parameterFile_), ResultCode::OpenError);
    EXPECT_EQ(console_, open_failed(EISDIR, parameterFile_));
}

TEST_F(ParameterFile, FileThatIsThereButCannotBeOpenedIsAnOpenError)
{
    // The rule makes the opening fail with error 13 although read() has written the file. The name
    // is the default one here, so a default file may be missing, but not unreadable.
    test_support::FaultRules faults("open_read@Param.txt=13");
    EXPECT_EQ(read("SourceFolder=In\n"), ResultCode::OpenError);
    EXPECT_EQ(console_, open_failed(13, parameterFile_));
    EXPECT_EQ(folder(SourceFolder), "");
}

TEST_F(ParameterFile, FailedReadEndsTheRunWithIoError)
{
    // The rule gives no error number, and the text of EIO is expected. A failed read must not pass
    // for the end of the file, which would have given Ok.
    test_support::FaultRules faults("read@Param.txt");
    EXPECT_EQ(read("SourceFolder=In\nShowInfo=NO\n"), ResultCode::IoError);
    EXPECT_EQ(console_, std::string(std::strerror(EIO)) + "\n" + cp850("Tiedoston luku ep\xe4onnistui.\n") +
                            parameterFile_ + "\n");
    EXPECT_EQ(runSettings.showInfo, -1);
}

TEST_F(ParameterFile, ReadFailingAfterTheFirstBufferIsNotTheEndOfTheFile)
{
    // The settings after the failure would otherwise silently take their defaults.
    test_support::FaultRules faults("read@Param.txt#2=5");
    std::string filler;
    // The filler has to be larger than one read buffer, or there would be no second read to fail.
    // The line has 14 bytes, so 5000 of them make exactly 70000. They are comments and leave the
    // console quiet.
    while (filler.size() < 70000) {
        filler += "# filler line\n";
    }
    EXPECT_EQ(read("SourceFolder=In\n" + filler + "FinvoiceFolder=Out\n"), ResultCode::IoError);
    EXPECT_EQ(console_, std::string(std::strerror(EIO)) + "\n" + cp850("Tiedoston luku ep\xe4onnistui.\n") +
                            parameterFile_ + "\n");
    // The whole file is read for its encoding before any line is taken.
    EXPECT_EQ(folder(SourceFolder), "");
    EXPECT_EQ(folder(FinvoiceFolder), "");
}

// --- the log from the FinvoiceFolder line on ---

TEST_F(ParameterFile, RefusalAfterFinvoiceFolderReachesAnExistingLog)
{
    // The folder has to exist before the reading: the log is opened in it once the FinvoiceFolder
    // line has been taken, so the refusal on the next line reaches it.
    test_support::make_folder(folder_ / "Out");
    EXPECT_EQ(read("FinvoiceFolder=" + (folder_ / "Out") + "\nShowInfo=maybe\n"), ResultCode::ParameterError);
    reset_run_settings();  // closes the log
    EXPECT_EQ(console_, kInvalid + "ShowInfo\n");
    // The log gets the same text as the console, but its line ends with a carriage return and a
    // line feed.
    EXPECT_EQ(test_support::read_file(folder_ / "Out/Log.txt"), kInvalid + "ShowInfo\r\n");
}

TEST_F(ParameterFile, RefusalAfterFinvoiceFolderOfAMissingFolderReachesTheConsoleOnly)
{
    EXPECT_EQ(read("FinvoiceFolder=" + (folder_ / "Out") + "\nShowInfo=maybe\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "ShowInfo\n");
    // The reading does not create the output folder just to have a place for the log.
    EXPECT_FALSE(test_support::exists(folder_ / "Out"));
}

TEST_F(ParameterFile, RefusalBeforeFinvoiceFolderReachesTheConsoleOnly)
{
    test_support::make_folder(folder_ / "Out");
    // The refused line comes first, so the folder is not known when the message is written, and no
    // log appears although the folder exists.
    EXPECT_EQ(read("ShowInfo=maybe\nFinvoiceFolder=" + (folder_ / "Out") + "\n"), ResultCode::ParameterError);
    EXPECT_EQ(console_, kInvalid + "ShowInfo\n");
    EXPECT_FALSE(test_support::exists(folder_ / "Out/Log.txt"));
}

}  // namespace
