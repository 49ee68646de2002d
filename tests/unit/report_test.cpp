// Message lines on the console and in the log, and the letter conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/run_settings.h"
#include "messages/characters.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "test_support.h"

namespace {

using test_support::ConsoleCapture;
using test_support::TempFolder;

// The two last fields hold the same call's expected output in each form. A null log means that no
// log file may exist afterwards, which is a different claim from an empty one.
struct LineCase {
    // Becomes the last part of the test's name, so gtest requires it to be unique in the table and
    // made of letters, digits and underscores.
    const char* label;
    const char* text;
    const char* detail;
    Indent indent;
    DetailPlace detailPlace;
    const char* console;
    const char* log;
};

class ReportLine : public ::testing::TestWithParam<LineCase> {};

// Each row writes one call with the log open; the console gets "\n" line ends and code
// page 850 letters, the log CR LF and ISO-8859-1.
TEST_P(ReportLine, WritesTheSameLineToConsoleAndLog)
{
    const LineCase& row = GetParam();
    TempFolder folder;
    // The settings are global and outlive a test, so a path left by an earlier one would otherwise
    // still be in force. The reset comes before the copy below, so that it cannot undo it.
    reset_run_settings();
    std::string logPath = folder / "Log.txt";
    // The added one copies the terminating NUL as well. The copy has no bound of its own: the path
    // and its NUL must fit in the settings' room.
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    std::string console;
    {
        // The inner scope ends the capture before the assertions run, so gtest's own failure text
        // is not printed while it is active. The captured text is therefore copied to a string
        // declared outside.
        ConsoleCapture capture;
        report_message(row.text, row.detail, row.indent, row.detailPlace);
        finish_log(ResultCode::Ok);
        console = capture.text();
    }
    EXPECT_EQ(console, row.console);
    // A null pointer cannot be compared with a std::string, so the row that writes nothing takes
    // its own branch and checks for the missing file.
    if (row.log == nullptr) {
        EXPECT_FALSE(test_support::exists(logPath)) << "nothing to write must not open the log";
    } else {
        EXPECT_EQ(test_support::read_file(logPath), row.log);
    }
}

// A null part adds nothing, while an empty text still makes a line. The detail's place matters
// only when both parts are given: "T" and "D" on their own lines are each indented, but on the
// same line the indent comes once, and the space between them belongs to the text "T ". Bytes of
// either letter form are accepted in a text: \x84 stays \x84 on the console and becomes \xe4 in
// the log. A text's \xe9 is outside the six converted letters and passes unchanged to both.
INSTANTIATE_TEST_SUITE_P(
    OutputTable, ReportLine,
    ::testing::Values(
        LineCase{"text", "T", nullptr, Indent::FlushLeft, DetailPlace::SameLine, "T\n", "T\r\n"},
        LineCase{"text_indented", "T", nullptr, Indent::Indented, DetailPlace::OwnLine, "   T\n", "   T\r\n"},
        LineCase{"detail", nullptr, "D", Indent::FlushLeft, DetailPlace::OwnLine, "D\n", "D\r\n"},
        LineCase{"detail_indented", nullptr, "D", Indent::Indented, DetailPlace::SameLine, "   D\n", "   D\r\n"},
        LineCase{"both", "T ", "D", Indent::FlushLeft, DetailPlace::SameLine, "T D\n", "T D\r\n"},
        LineCase{"both_indented_same_line", "T ", "D", Indent::Indented, DetailPlace::SameLine, "   T D\n", "   T D\r\n"},
        LineCase{"both_new_line", "T", "D", Indent::FlushLeft, DetailPlace::OwnLine, "T\nD\n", "T\r\nD\r\n"},
        LineCase{"both_indented_new_line", "T", "D", Indent::Indented, DetailPlace::OwnLine, "   T\n   D\n", "   T\r\n   D\r\n"},
        LineCase{"nothing", nullptr, nullptr, Indent::Indented, DetailPlace::OwnLine, "", nullptr},
        LineCase{"empty_text_is_a_line", "", nullptr, Indent::FlushLeft, DetailPlace::SameLine, "\n", "\r\n"},
        LineCase{"percent_is_plain", "100%s%d", nullptr, Indent::FlushLeft, DetailPlace::SameLine, "100%s%d\n", "100%s%d\r\n"},
        LineCase{"latin1_letter", "\xe4", "\xc5", Indent::FlushLeft, DetailPlace::SameLine, "\x84\x8f\n", "\xe4\xc5\r\n"},
        LineCase{"cp850_letter_in_a_text", "\x84", "\xd6", Indent::FlushLeft, DetailPlace::SameLine, "\x84\x99\n", "\xe4\xd6\r\n"},
        LineCase{"other_high_byte", "\xe9", nullptr, Indent::FlushLeft, DetailPlace::SameLine, "\xe9\n", "\xe9\r\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

TEST(ReportMessage, CatalogueTextsReachBothOutputsInTheirCharacterSets)
{
    TempFolder folder;
    reset_run_settings();
    std::string logPath = folder / "Log.txt";
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    std::string console;
    {
        ConsoleCapture capture;
        // One call gives two of the four expected lines: the second catalogue text goes in as the
        // detail, on its own line with the same indent.
        report_message(messageText[NoMessagesFirstLine], messageText[NoMessagesSecondLine], Indent::Indented, DetailPlace::OwnLine);
        report_message(messageText[Writing], "Laskut\\Yritys_Oy.xml", Indent::Indented, DetailPlace::SameLine);
        report_message(messageText[ParameterInvalid], "SourceFiles", Indent::FlushLeft, DetailPlace::SameLine);
        finish_log(ResultCode::Ok);
        console = capture.text();
    }
    const std::string lines[] = {
        "   Tiedostossa ei ollut Finvoice-laskuja, Finvoiceack-palautteita",
        "   tai FinvoiceReceiverInfo-vastaanottoilmoituksia.",
        "   Kirjoitetaan Laskut\\Yritys_Oy.xml",
        "Parametri on virheellinen tai puuttuu: SourceFiles",
    };
    // These lines are plain ASCII, so both outputs can be built from one list and differ only in
    // their line ends.
    std::string expectedConsole;
    std::string expectedLog;
    for (const auto& line : lines) {
        expectedConsole += line + "\n";
        expectedLog += line + "\r\n";
    }
    EXPECT_EQ(console, expectedConsole);
    EXPECT_EQ(test_support::read_file(logPath), expectedLog);
}

TEST(ReportMessage, LogWaitsForItsFolderAndIsEmptiedOncePerRun)
{
    TempFolder folder;
    reset_run_settings();
    std::string logPath = folder / "Laskut/Log.txt";
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    std::string console;
    {
        ConsoleCapture capture;
        // The log's folder does not exist yet, so this line reaches the console only. It is not
        // kept for later either: the expected log begins with "first".
        report_message("before the folder", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        test_support::make_folder(folder / "Laskut");
        // Old content is put in place after the failed attempt, so the next message must both try
        // the log again and empty it.
        test_support::write_file(logPath, "an earlier run's log\r\n");
        report_message("first", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        // Shows that the emptying happens at the opening and not at each message: "first" must
        // still be there after this line.
        report_message("second", nullptr, Indent::Indented, DetailPlace::SameLine);
        finish_log(ResultCode::Ok);
        console = capture.text();
    }
    EXPECT_EQ(console, "before the folder\nfirst\n   second\n");
    EXPECT_EQ(test_support::read_file(logPath), "first\r\n   second\r\n");
}

TEST(ReportMessage, RunThatLoggedNothingRemovesAStaleLog)
{
    TempFolder folder;
    reset_run_settings();
    std::string logPath = folder / "Log.txt";
    test_support::write_file(logPath, "stale\r\n");
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    // No message comes before this call, so finishing the log must by itself remove the file that
    // the path names.
    finish_log(ResultCode::Ok);
    EXPECT_FALSE(test_support::exists(logPath));
}

TEST(ReportMessage, NoLogPathWritesNoLog)
{
    TempFolder folder;
    // The reset alone leaves the log path unset, and both reporting and finishing must work in
    // that state.
    reset_run_settings();
    {
        ConsoleCapture capture;
        report_message("x", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        finish_log(ResultCode::Ok);
    }
    EXPECT_TRUE(test_support::list_tree(folder.path()).empty());
}

// --- names in lines: decoded as the system holds them, written in each line's form ---

struct NameCase {
    const char* label;
    const char* name;     // as Linux holds it
    const char* console;  // code page 850
    const char* log;      // ISO-8859-1
};

class NameInALine : public ::testing::TestWithParam<NameCase> {};

// The console and the log; the UTF-8 form of the console is shown by the end-to-end tests,
// which run the tool in a UTF-8 locale.
TEST_P(NameInALine, IsShownInTheFormOfEachOutput)
{
    const NameCase& row = GetParam();
    TempFolder folder;
    reset_run_settings();
    std::string logPath = folder / "Log.txt";
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    std::string console;
    {
        ConsoleCapture capture;
        report_message(messageText[Processing], row.name, Indent::FlushLeft, DetailPlace::SameLine);
        // Writes the same name without a text, so each output is expected to hold it twice: after
        // the catalogue text, and alone on an indented line.
        report_name_line(row.name, Indent::Indented);
        finish_log(ResultCode::Ok);
        console = capture.text();
    }
    std::string latin1Line = std::string("K\xe4sitell\xe4\xe4n ") + row.log;
    EXPECT_EQ(console, std::string("K\x84sitell\x84\x84n ") + row.console + "\n   " + row.console + "\n");
    EXPECT_EQ(test_support::read_file(logPath), latin1Line + "\r\n   " + row.log + "\r\n");
}

// A character that an output lacks becomes one question mark, however many bytes it took: the
// three bytes of the euro sign give a single "?". Control characters are replaced too, so a line
// feed inside a name cannot start what looks like another message line. The encoding is judged
// separately for each part between "\\" or "/": in the last row the first and third parts are read
// as UTF-8 and the middle one as ISO-8859-1.
INSTANTIATE_TEST_SUITE_P(
    Table, NameInALine,
    ::testing::Values(
        NameCase{"ascii", "In\\a.xml", "In\\a.xml", "In\\a.xml"},
        NameCase{"utf8_a_umlaut", "K\xc3\xa4sittelem\xc3\xa4tt\xc3\xb6m\xc3\xa4t", "K\x84sittelem\x84tt\x94m\x84t",
                 "K\xe4sittelem\xe4tt\xf6m\xe4t"},
        NameCase{"utf8_s_caron_lacks_in_both", "\xc5\xa1uma.txt", "?uma.txt", "?uma.txt"},
        NameCase{"utf8_e_acute", "\xc3\xa9", "\x82", "\xe9"},
        NameCase{"euro_sign_lacks_in_both", "\xe2\x82\xac", "?", "?"},
        NameCase{"latin1_byte_is_its_letter", "M\xe4ki", "M\x84ki", "M\xe4ki"},
        NameCase{"cut_sequence_is_latin1", "\xc3", "\xc7", "\xc3"},
        NameCase{"line_feed_and_return", "x\nArkistoidaan y\r", "x?Arkistoidaan y?", "x?Arkistoidaan y?"},
        NameCase{"tab_and_escape", "a\tb\x1b[2J", "a?b?[2J", "a?b?[2J"},
        NameCase{"second_controls", "\xc2\x85\x7f", "??", "??"},
        // A name that is not UTF-8 from end to end is ISO-8859-1 whole, not UTF-8 where it can be.
        NameCase{"latin1_name_with_a_utf8_pair", "\xc3\xa4\xe4", "\xc7\xcf\x84", "\xc3\xa4\xe4"},
        NameCase{"latin1_second_controls", "a\x85\x9f\xe4", "a??\x84", "a??\xe4"},
        NameCase{"each_name_of_a_path_on_its_own", "K\xc3\xa4sitellyt\\M\xe4ki/\xc3\xb6", "K\x84sitellyt\\M\x84ki/\x94",
                 "K\xe4sitellyt\\M\xe4ki/\xf6"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The form of a name held as ISO-8859-1 (Windows): every byte its own character.
TEST(NameDecoding, Latin1NamesTakeEveryByteAsItsCharacter)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>("\xc3\xa4");
    char32_t character = 0;
    // The return value is the number of bytes used, by which a caller moves on. ISO-8859-1 takes
    // \xc3 alone, while UTF-8 joins both bytes: 3 * 64 + 36 = 228, which is U+00E4.
    EXPECT_EQ(decode_name_character(bytes, 2, NameEncoding::Latin1, character), 1u);
    EXPECT_EQ(character, U'\u00c3');
    EXPECT_EQ(decode_name_character(bytes, 2, NameEncoding::Utf8, character), 2u);
    EXPECT_EQ(character, U'\u00e4');
}

TEST(ReportMessage, TheSinkGetsTheCodePage850Form)
{
    // Being static, the string can be used by a lambda without captures. It also keeps its content
    // if the test is repeated in one process, hence the clearing.
    static std::string caught;
    caught.clear();
    // Appends rather than assigns, so the line is caught whole even if it arrives in several
    // calls.
    set_report_sink([](const char* bytes, std::size_t count) { caught.append(bytes, count); });
    report_message(messageText[Writing], "Laskut\\M\xc3\xa4ki\xc5\xa1.xml", Indent::Indented, DetailPlace::SameLine);
    // Takes the sink away again, so that later tests' messages do not go to it.
    set_report_sink(nullptr);
    EXPECT_EQ(caught, "   Kirjoitetaan Laskut\\M\x84ki?.xml\n");
}

TEST(ReportMessage, ErrorLineIsTheSystemsText)
{
    std::string console;
    reset_run_settings();
    {
        ConsoleCapture capture;
        report_error(SysError{ENOENT}, Indent::Indented);
        console = capture.text();
    }
    // The expected wording is asked from the C library, as it can differ between systems.
    EXPECT_EQ(console, std::string("   ") + std::strerror(ENOENT) + "\n");
}

// Both results are expected from the same source: the second conversion does not start from the
// first one's output.
struct ConversionCase {
    const char* source;
    const char* toConsole;
    const char* toLog;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, ChangesOnlyTheSixLetters)
{
    const ConversionCase& row = GetParam();
    // The conversions are given no size, so the caller must provide room for the text and its NUL.
    // The longest row here is far shorter than this.
    char converted[64];
    latin1_to_cp850(row.source, converted);
    EXPECT_STREQ(converted, row.toConsole);
    cp850_to_latin1(row.source, converted);
    EXPECT_STREQ(converted, row.toLog);
}

// Bytes already in the wanted form stay as they are, so a mixed text comes out uniform:
// "M\xe4kel\x84" becomes "M\x84kel\x84" for the console and "M\xe4kel\xe4" for the log. Other high
// bytes, such as \xe9 and \xfc, are left alone both ways.
INSTANTIATE_TEST_SUITE_P(
    Letters, Conversion,
    ::testing::Values(
        ConversionCase{"\xe5\xe4\xf6\xc5\xc4\xd6", "\x86\x84\x94\x8f\x8e\x99", "\xe5\xe4\xf6\xc5\xc4\xd6"},
        ConversionCase{"\x86\x84\x94\x8f\x8e\x99", "\x86\x84\x94\x8f\x8e\x99", "\xe5\xe4\xf6\xc5\xc4\xd6"},
        ConversionCase{"M\xe4kel\x84 \xe9\xfc", "M\x84kel\x84 \xe9\xfc", "M\xe4kel\xe4 \xe9\xfc"},
        ConversionCase{"", "", ""}));

TEST(MessageText, CatalogueHoldsItsTextsAsLatin1)
{
    EXPECT_STREQ(messageText[ClosingLine], "Laskujen k\xe4sittely p\xe4\xe4ttyi. Paina ENTER");
    EXPECT_STREQ(messageText[FolderNameTakenByFile], "Kansion nimi on jo k\xe4yt\xf6ss\xe4 tiedostolla.");
    EXPECT_STREQ(messageText[NoUniqueName], "Tiedostolle ei l\xf6ytynyt yksil\xf6llist\xe4 nime\xe4.");
    EXPECT_STREQ(messageText[NoMessagesSecondLine], "tai FinvoiceReceiverInfo-vastaanottoilmoituksia.");
    EXPECT_STREQ(messageText[SourceChanged], "Tiedosto muuttui k\xe4sittelyn aikana.");
    EXPECT_STREQ(messageText[FileDeleteFailed], "Tiedoston poisto ep\xe4onnistui");
    EXPECT_STREQ(messageText[UnknownParameter], "Tuntematon parametri ohitettiin: ");
    EXPECT_STREQ(messageText[NameCannotBeHandled], "Tiedoston nime\xe4 ei voi k\xe4sitell\xe4.");
    EXPECT_STREQ(messageText[RunInterrupted], "Ajo keskeytettiin.");
    EXPECT_STREQ(messageText[RunStarted], "Ajo alkoi ");
    EXPECT_STREQ(messageText[RunEnded], "Ajo p\xe4\xe4ttyi, paluukoodi ");
    // These texts get a detail on the same line, and report_message puts no space between the two,
    // so the text must bring its own.
    for (int index : {6, 7, 8, 10, 14, 15, 16, static_cast<int>(UnknownParameter), static_cast<int>(JournalKept),
                      static_cast<int>(RunStarted), static_cast<int>(RunEnded)}) {
        std::string text = messageText[static_cast<std::size_t>(index)];
        EXPECT_EQ(text.back(), ' ') << "text " << index << " is followed by a detail";
    }
}

}  // namespace
