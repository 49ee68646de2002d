// Message lines on the console and in the log, and the letter conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "test_support.h"

namespace {

using test_support::ConsoleCapture;
using test_support::TempFolder;

struct LineCase {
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
    reset_run_settings();
    std::string logPath = folder / "Log.txt";
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    std::string console;
    {
        ConsoleCapture capture;
        report_message(row.text, row.detail, row.indent, row.detailPlace);
        finish_log(ResultCode::Ok);
        console = capture.text();
    }
    EXPECT_EQ(console, row.console);
    if (row.log == nullptr) {
        EXPECT_FALSE(test_support::exists(logPath)) << "nothing to write must not open the log";
    } else {
        EXPECT_EQ(test_support::read_file(logPath), row.log);
    }
}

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
        report_message("before the folder", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        test_support::make_folder(folder / "Laskut");
        test_support::write_file(logPath, "an earlier run's log\r\n");
        report_message("first", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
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
    finish_log(ResultCode::Ok);
    EXPECT_FALSE(test_support::exists(logPath));
}

TEST(ReportMessage, NoLogPathWritesNoLog)
{
    TempFolder folder;
    reset_run_settings();
    {
        ConsoleCapture capture;
        report_message("x", nullptr, Indent::FlushLeft, DetailPlace::SameLine);
        finish_log(ResultCode::Ok);
    }
    EXPECT_TRUE(test_support::list_tree(folder.path()).empty());
}

struct ConversionCase {
    const char* source;
    const char* toConsole;
    const char* toLog;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, ChangesOnlyTheSixLetters)
{
    const ConversionCase& row = GetParam();
    char converted[64];
    latin1_to_cp850(row.source, converted);
    EXPECT_STREQ(converted, row.toConsole);
    cp850_to_latin1(row.source, converted);
    EXPECT_STREQ(converted, row.toLog);
}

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
    for (int index : {6, 7, 8, 10, 14, 15, 16, static_cast<int>(UnknownParameter), static_cast<int>(JournalKept)}) {
        std::string text = messageText[static_cast<std::size_t>(index)];
        EXPECT_EQ(text.back(), ' ') << "text " << index << " is followed by a detail";
    }
}

}  // namespace
