// Message lines on the console and in the log, and the letter conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/message_text.h"
#include "messages/report.h"
#include "run/run_settings.h"
#include "test_support.h"

namespace {

using test_support::ConsoleCapture;
using test_support::TempFolder;

struct LineCase {
    const char* label;
    const char* text;
    const char* detail;
    int indent;
    int detailOnNewLine;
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
        report_message(row.text, row.detail, row.indent, row.detailOnNewLine);
        finish_log();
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
        LineCase{"text", "T", nullptr, 0, 0, "T\n", "T\r\n"},
        LineCase{"text_indented", "T", nullptr, 1, 1, "   T\n", "   T\r\n"},
        LineCase{"detail", nullptr, "D", 0, 1, "D\n", "D\r\n"},
        LineCase{"detail_indented", nullptr, "D", 1, 0, "   D\n", "   D\r\n"},
        LineCase{"both", "T ", "D", 0, 0, "T D\n", "T D\r\n"},
        LineCase{"both_indented_same_line", "T ", "D", 1, 0, "   T D\n", "   T D\r\n"},
        LineCase{"both_new_line", "T", "D", 0, 1, "T\nD\n", "T\r\nD\r\n"},
        LineCase{"both_indented_new_line", "T", "D", 1, 1, "   T\n   D\n", "   T\r\n   D\r\n"},
        LineCase{"nothing", nullptr, nullptr, 1, 1, "", nullptr},
        LineCase{"empty_text_is_a_line", "", nullptr, 0, 0, "\n", "\r\n"},
        LineCase{"percent_is_plain", "100%s%d", nullptr, 0, 0, "100%s%d\n", "100%s%d\r\n"},
        LineCase{"latin1_letter", "\xe4", "\xc5", 0, 0, "\x84\x8f\n", "\xe4\xc5\r\n"},
        LineCase{"cp850_letter", "\x84", "\x99", 0, 0, "\x84\x99\n", "\xe4\xd6\r\n"},
        LineCase{"other_high_byte", "\xe9", nullptr, 0, 0, "\xe9\n", "\xe9\r\n"}),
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
        report_message(messageText[NoMessagesFirstLine], messageText[NoMessagesSecondLine], 1, 1);
        report_message(messageText[Writing], "Laskut\\Yritys_Oy.xml", 1, 0);
        report_message(messageText[ParameterInvalid], "SourceFiles", 0, 0);
        finish_log();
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
        report_message("before the folder", nullptr, 0, 0);
        test_support::make_folder(folder / "Laskut");
        test_support::write_file(logPath, "an earlier run's log\r\n");
        report_message("first", nullptr, 0, 0);
        report_message("second", nullptr, 1, 0);
        finish_log();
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
    finish_log();
    EXPECT_FALSE(test_support::exists(logPath));
}

TEST(ReportMessage, NoLogPathWritesNoLog)
{
    TempFolder folder;
    reset_run_settings();
    {
        ConsoleCapture capture;
        report_message("x", nullptr, 0, 0);
        finish_log();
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

TEST(MessageText, CatalogueHoldsTheNineteenTextsAsLatin1)
{
    EXPECT_STREQ(messageText[ClosingLine], "Laskujen k\xe4sittely p\xe4\xe4ttyi. Paina ENTER");
    EXPECT_STREQ(messageText[FolderNameTakenByFile], "Kansion nimi on jo k\xe4yt\xf6ss\xe4 tiedostolla.");
    EXPECT_STREQ(messageText[NoUniqueName], "Tiedostolle ei l\xf6ytynyt yksil\xf6llist\xe4 nime\xe4.");
    EXPECT_STREQ(messageText[NoMessagesSecondLine], "tai FinvoiceReceiverInfo-vastaanottoilmoituksia.");
    for (int index : {6, 7, 8, 10, 14, 15, 16}) {
        std::string text = messageText[static_cast<std::size_t>(index)];
        EXPECT_EQ(text.back(), ' ') << "text " << index << " is followed by a detail";
    }
}

}  // namespace
