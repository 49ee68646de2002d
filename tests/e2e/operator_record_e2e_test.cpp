// What an operator reads after the runs: the month's history beside Log.txt, one Log.txt
// for two runs at once, the parameter file in whatever encoding an editor saved it, and
// names shown as the system holds them on the console, in a pipe and in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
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
using test_support::ToolRun;

// Runs with these parameters leave Log.txt and a history in Laskut. RunWithoutALogKeepsNone writes
// no parameter file and finds neither there.
constexpr const char* kLogged = "ShowInfo = NO\r\nFinvoiceFolder = Laskut\r\n";

// The one history file in folder and its bytes with the start line's date and time as
// "DD.MM.YYYY klo HH.MM.SS"; the date must be of the month the file is named for.
struct History {
    // Counts each name that matched. form holds just the last match, so a test that needs a single
    // history file has to check this count as well.
    int files = 0;
    // Stays empty when no history file was found, so a comparison with an expected run then fails
    // instead of passing unseen.
    std::string form;
};

// Matches names with regex_match, which needs the whole entry to fit the pattern: Log.txt and an
// entry with a folder in front of it are passed over. Besides returning the result it makes checks
// of its own, so a wrong month in a start line fails the calling test even if that test looks just
// at files.
History history_in(const std::string& folder)
{
    History history;
    static const std::regex name("Log-([0-9]{4})-([0-9]{2})\\.txt");
    // The groups stand in the opposite order to those of the file name. "Ajo alkoi 30.11.2005 klo
    // 12.00.00" gives 11 and then 2005, while Log-2005-11.txt gives 2005 and then 11; hence the
    // crossed indexes in the checks below.
    static const std::regex start("Ajo alkoi [0-9]{2}\\.([0-9]{2})\\.([0-9]{4}) klo [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\r\n");
    for (const std::string& entry : list_tree(folder)) {
        std::smatch month;
        if (!std::regex_match(entry, month, name)) {
            continue;
        }
        ++history.files;
        std::string bytes = read_file(folder + "/" + entry);
        // The iterator refers to bytes while it runs, so the text has to be a named variable that
        // outlives the loop. The default-made end marks that no match is left.
        for (std::sregex_iterator line(bytes.begin(), bytes.end(), start), end; line != end; ++line) {
            EXPECT_EQ((*line)[1].str(), month[2].str()) << "the start line's month is the file's";
            EXPECT_EQ((*line)[2].str(), month[1].str()) << "the start line's year is the file's";
        }
        // A start line in another shape, say without its seconds, is not replaced. It stays in
        // form as it was written and fails the caller's exact comparison.
        history.form = std::regex_replace(bytes, start, "Ajo alkoi DD.MM.YYYY klo HH.MM.SS\r\n");
    }
    return history;
}

// One run as the history holds it: its log lines between the start line and its exit code.
std::string in_history(const std::string& logLines, int exitCode)
{
    // logLines must already be in the log's own form, so callers pass them through log_form first.
    // With exit code 8 the last line reads "Ajo päättyi, paluukoodi 8", its letters in ISO-8859-1
    // and its end CR LF.
    return "Ajo alkoi DD.MM.YYYY klo HH.MM.SS\r\n" + logLines + "Ajo p\xe4\xe4ttyi, paluukoodi " +
           std::to_string(exitCode) + "\r\n";
}

TEST(History, KeepsEveryRunThatLoggedWhileLogHoldsTheLatest)
{
    Workspace space;
    space.parameters(kLogged);
    space.put("a.xml", invoice("Eka", "1"));
    auto first = space.run();
    std::string firstLines = processing("a.xml") + writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine;
    // Asserted, not just expected: what follows compares the history with this first run, and
    // means nothing if that run went wrong.
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(first.output, firstLines + closing_lines());

    // A run that finds nothing logs nothing: it removes Log.txt and leaves the history alone.
    auto idle = space.run();
    EXPECT_EQ(idle.exitCode, 0);
    EXPECT_EQ(idle.output, closing_lines());
    EXPECT_FALSE(exists(space.at("Laskut/Log.txt")));
    EXPECT_EQ(history_in(space.at("Laskut")).form, in_history(log_form(firstLines), 0));

    std::string bad = invoice("Kolmas", "3");
    // A zero byte replaces the K inside the seller's name, which makes the file faulty at a place
    // the test can compute. std::string keeps the byte, and the char form of find locates it
    // below.
    bad[bad.find("Kolmas")] = '\0';
    space.put("b.xml", bad);
    space.put("c.xml", invoice("Toka", "2"));
    auto second = space.run();
    // The position told is counted from one: a zero byte at offset 120 is reported as 121. The
    // faulty b.xml gets neither a writing nor an archiving line, and the run goes on to c.xml.
    std::string secondLines = processing("b.xml") +
                              line("   L\xe4hdetiedosto on virheellinen positiossa " +
                                   std::to_string(bad.find('\0') + 1)) +
                              kBlankLine + processing("c.xml") + writing("Laskut\\Toka_2.xml") + archiving("c.xml") +
                              kBlankLine;
    // One faulty file decides the exit code although c.xml was delivered after it; the history's
    // end line must carry the same 8.
    EXPECT_EQ(second.exitCode, 8);
    EXPECT_EQ(second.output, secondLines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(secondLines)) << "the latest run's alone";
    History history = history_in(space.at("Laskut"));
    EXPECT_EQ(history.files, 1);
    EXPECT_EQ(history.form, in_history(log_form(firstLines), 0) + in_history(log_form(secondLines), 8));
}

TEST(History, RunWithoutALogKeepsNone)
{
    Workspace space;
    space.put("a.xml", invoice("Eka", "1"));
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    // Comparing the whole listing rules out both Log.txt and a history under whatever name.
    // Folders are listed with a slash at the end.
    EXPECT_EQ(list_tree(space.at("Laskut")), (std::vector<std::string>{"Arkisto/", "Eka_1.xml"}));
}

// Text with each month's history named by its form: Log-YYYY-MM.txt.
std::string in_month_form(const std::string& text)
{
    static const std::regex history("Log-[0-9]{4}-[0-9]{2}\\.txt");
    return std::regex_replace(text, history, "Log-YYYY-MM.txt");
}

// The lines that tell that a file of the record cannot be written: its path, then the error.
std::string unwritable(const std::string& path, const std::string& error)
{
    return line("Lokitiedostoon ei voi kirjoittaa: " + path) + line("   " + error);
}

TEST(History, OneThatCannotBeOpenedIsToldOnceAndLeavesTheRunAndItsLogAlone)
{
    // Earlier versions left the month's history without the run and said nothing.
    Workspace space;
    space.parameters(kLogged);
    space.put("a.xml", invoice("Eka", "1"));
    space.put("b.xml", invoice("Toka", "2"));
    auto run = space.run_with_faults("open_write@Log-=13");
    std::string lines = processing("a.xml") + writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine +
                        processing("b.xml") + writing("Laskut\\Toka_2.xml") + archiving("b.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(in_month_form(run.output),
              unwritable("Laskut\\Log-YYYY-MM.txt", "Permission denied") + lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines)) << "the told lines are the console's alone";
    EXPECT_EQ(history_in(space.at("Laskut")).files, 0);
}

TEST(History, IsWrittenLineByLineAsTheLogIs)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    Workspace space;
    space.parameters(kLogged);
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run_with_hook("sync_volume=hook", "kill -9 $PPID");
    EXPECT_EQ(run.exitCode, 128 + 9);
    std::string lines = processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml");
    EXPECT_EQ(history_in(space.at("Laskut")).form, "Ajo alkoi DD.MM.YYYY klo HH.MM.SS\r\n" + log_form(lines))
        << "every line so far, and no end line for a run that did not end";
}

// --- a record that cannot be written is told, never lost without a word ---

constexpr unsigned kToolAccount = 4001;

// The tool as the account kToolAccount, in a workspace that account owns whole.
ToolRun run_as_tool_account(const Workspace& space)
{
    EXPECT_EQ(std::system(("chown -R " + std::to_string(kToolAccount) + ":" + std::to_string(kToolAccount) + " '" +
                           space.folder.path() + "'")
                              .c_str()),
              0);
    return run_tool("/usr/bin/setpriv",
                    {"--reuid=" + std::to_string(kToolAccount), "--regid=" + std::to_string(kToolAccount),
                     "--clear-groups", FVS_TOOL},
                    space.folder.path());
}

// The month's history as the run names it; a run begun just before a month ends may name the
// next one, which the caller then finds missing.
std::string this_months_history()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof(name), "Log-%04d-%02d.txt", local.tm_year + 1900, local.tm_mon + 1);
    return name;
}

const char* const kLinuxAccounts = "another account's files are made with Linux ids";

TEST(RecordNotWritten, ReadOnlyLogOfTheRunsAccountIsToldAndLeftAsItIs)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    // Earlier versions delivered, wrote nothing to the log or the history, deleted Log.txt
    // and said nothing.
    Workspace space;
    space.parameters(kLogged);
    space.put("a.xml", invoice("Eka", "1"));
    test_support::make_folder(space.at("Laskut"));
    test_support::write_file(space.at("Laskut/Log.txt"), "an earlier run\r\n");
    ASSERT_EQ(::chmod(space.at("Laskut/Log.txt").c_str(), 0444), 0);
    auto run = run_as_tool_account(space);
    std::string lines = processing("a.xml") + writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, unwritable("Laskut\\Log.txt", "Permission denied") + lines + closing_lines())
        << "told once, before the first line it would have held";
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), "an earlier run\r\n");
    EXPECT_EQ(history_in(space.at("Laskut")).files, 0) << "the history is the log's: a run without its log adds none";
    EXPECT_TRUE(exists(space.at("Laskut/Eka_1.xml")));
}

TEST(RecordNotWritten, ReadOnlyHistoryIsToldAndTheLogWritten)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kLinuxAccounts;
    }
    Workspace space;
    space.parameters(kLogged);
    space.put("a.xml", invoice("Eka", "1"));
    test_support::make_folder(space.at("Laskut"));
    std::string history = this_months_history();
    test_support::write_file(space.at("Laskut/" + history), "earlier runs\r\n");
    ASSERT_EQ(::chmod(space.at("Laskut/" + history).c_str(), 0444), 0);
    auto run = run_as_tool_account(space);
    std::string lines = processing("a.xml") + writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, unwritable("Laskut\\" + history, "Permission denied") + lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    EXPECT_EQ(read_file(space.at("Laskut/" + history)), "earlier runs\r\n");
}

TEST(RecordNotWritten, DeliveredInvoiceLinkedInAsTheLogIsNeverFilledWithLines)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "the hard link is made with the Linux call";
    }
    // Earlier versions emptied the invoice and filled it with the run's lines.
    Workspace space;
    space.parameters(kLogged);
    space.put("a.xml", invoice("Eka", "1"));
    ASSERT_EQ(space.run().exitCode, 0);
    std::string delivered = read_file(space.at("Laskut/Eka_1.xml"));
    test_support::remove_file(space.at("Laskut/Log.txt"));
    ASSERT_EQ(::link(space.at("Laskut/Eka_1.xml").c_str(), space.at("Laskut/Log.txt").c_str()), 0);
    space.put("b.xml", invoice("Toka", "2"));
    auto run = space.run();
    std::string lines = processing("b.xml") + writing("Laskut\\Toka_2.xml") + archiving("b.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, unwritable("Laskut\\Log.txt", "Too many links") + lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Eka_1.xml")), delivered);
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), delivered) << "left as it is";

    // A run that logs nothing leaves it too: it is no log of the tool's.
    auto idle = space.run();
    EXPECT_EQ(idle.exitCode, 0);
    EXPECT_EQ(idle.output, unwritable("Laskut\\Log.txt", "Too many links") + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), delivered);
}

// A log that cannot be opened or written: the rules that make it so, the error the line
// tells, and what Log.txt holds afterwards ("" when it is not there).
struct RecordFailureCase {
    const char* label;
    std::string rules;
    std::string error;
    bool firstLineLogged;  // the failure comes after the log holds its first line
};

class LogNotWritten : public ::testing::TestWithParam<RecordFailureCase> {};

TEST_P(LogNotWritten, IsToldOnceAndTheRunGoesOnWithItsOwnCode)
{
    const RecordFailureCase& row = GetParam();
    Workspace space;
    space.parameters(kLogged);
    std::string bad = invoice("Kolmas", "3");
    bad[bad.find("Kolmas")] = '\0';
    space.put("a.xml", invoice("Eka", "1"));
    space.put("b.xml", bad);
    auto run = space.run_with_faults(row.rules);
    std::string first = processing("a.xml");
    std::string rest = writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine + processing("b.xml") +
                       invalid_at(bad.find('\0')) + kBlankLine;
    std::string told = unwritable("Laskut\\Log.txt", row.error);
    EXPECT_EQ(run.exitCode, 8) << "the run's own code";
    EXPECT_EQ(run.output, (row.firstLineLogged ? first + told : told + first) + rest + closing_lines());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogNotWritten,
    ::testing::Values(RecordFailureCase{"no_permission", "open_write@Log.txt=13", "Permission denied", false},
                      RecordFailureCase{"its_owner_cannot_be_told", "identity@Log.txt", "Input/output error", false},
                      RecordFailureCase{"it_cannot_be_emptied", "write@Log.txt", "Input/output error", false},
                      RecordFailureCase{"disk_full_at_the_first_line", "write@Log.txt#2=28", "No space left on device",
                                        true}),
    [](const ::testing::TestParamInfo<RecordFailureCase>& info) { return std::string(info.param.label); });

// --- the parameter file's warnings reach the log ---

TEST(WarningInTheLog, LineBeforeFinvoiceFolderIsWrittenIntoTheLogFirst)
{
    // Earlier versions showed it on the console alone: the operator who reads Log.txt never saw it.
    Workspace space;
    space.parameters("SourceFoler = Inbox\r\nShowInfo = NO\r\nFinvoiceFolder = Laskut\r\nSource Folder = X\r\n");
    space.put("a.xml", invoice("Eka", "1"));
    auto run = space.run();
    std::string warnings = line("Tuntematon parametri ohitettiin: SourceFoler") +
                           line("Tuntematon parametri ohitettiin: Source Folder");
    std::string lines = processing("a.xml") + writing("Laskut\\Eka_1.xml") + archiving("a.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, warnings + lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(warnings + lines))
        << "the first made before Laskut was known, the second before it was made";
    EXPECT_EQ(history_in(space.at("Laskut")).form, in_history(log_form(warnings + lines), 0));
}

TEST(WarningInTheLog, RunThatFindsNothingStillLogsItsWarnings)
{
    Workspace space;
    space.parameters("SourceFoler = Inbox\r\nFinvoiceFolder = Laskut\r\n");
    auto run = space.run();
    std::string warning = line("Tuntematon parametri ohitettiin: SourceFoler");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, warning + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(warning)) << "a warning is a line of the run";
}

TEST(WarningInTheLog, KeptLinesEndWithAWholeLineWhenTheirRoomIsFull)
{
    // 16 KiB of lines are kept for the log: those that come later reach the console alone,
    // and no line is kept in part.
    Workspace space;
    std::string parameters;
    std::string warnings;
    for (int key = 0; key < 600; ++key) {
        std::string word = "Tuntematon" + std::to_string(1000 + key);
        parameters += word + " = x\r\n";
        warnings += line("Tuntematon parametri ohitettiin: " + word);
    }
    space.parameters(parameters + "FinvoiceFolder = Laskut\r\nShowInfo = NO\r\n");
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, warnings + closing_lines());
    // The room counts each line with its line feed, as the log's text mode gets it.
    std::string kept;
    std::size_t room = 16 * 1024;
    for (int key = 0; key < 600; ++key) {
        std::string one = "Tuntematon parametri ohitettiin: Tuntematon" + std::to_string(1000 + key) + "\n";
        if (one.size() > room) {
            break;
        }
        room -= one.size();
        kept += one.substr(0, one.size() - 1) + "\r\n";
    }
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), kept);
}

// --- two runs at once on one Log.txt ---

bool wait_for(const std::string& path, const std::string& text)
{
    // 2000 tries with 5 ms between them give up after some ten seconds, so a run that never ends
    // fails the test instead of hanging it.
    for (int tries = 0; tries < 2000; ++tries) {
        if (exists(path) && read_file(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(OneLogAtATime, SecondRunWaitsForTheLogThenWritesItsOwnWholeRun)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << kNoHookOnWindows;
    }
    // While the first run archives m.xml, its hook puts n.xml in place and starts a second
    // run, and lets the first go on only once the second has written that it waits.
    Workspace space;
    space.parameters(kLogged);
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    test_support::write_file(space.at("n.xml"), invoice("Toinen", "2"));
    std::string second = "mv n.xml 'Saapuneet aineistot/n.xml'; (" + std::string(FVS_TOOL) +
                         " > second.out; echo $? > second.rc) & "
                         "for i in $(seq 2000); do grep -q Toinen second.out 2>/dev/null && break; sleep 0.005; done";
    auto first = space.run_with_hook("sync_volume=hook", second);
    std::string firstLines =
        processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") + kBlankLine;
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.output, firstLines + closing_lines());
    ASSERT_TRUE(wait_for(space.at("second.rc"), "\n"));
    EXPECT_EQ(read_file(space.at("second.rc")), "0\n");
    std::string secondLines = processing("n.xml") + writing("Laskut\\Toinen_2.xml") + archiving("n.xml") + kBlankLine;
    EXPECT_EQ(read_file(space.at("second.out")),
              line("Toinen ajo k\xe4sittelee samaa kansiota; odotetaan sen p\xe4\xe4ttymist\xe4.") + secondLines +
                  closing_lines())
        << "the waiting line once";
    std::string log = read_file(space.at("Laskut/Log.txt"));
    EXPECT_EQ(log, log_form(secondLines)) << "the whole of the latest run that logged";
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_EQ(history_in(space.at("Laskut")).form,
              in_history(log_form(firstLines), 0) + in_history(log_form(secondLines), 0));
}

TEST(OneLogAtATime, RunThatFindsTheLogBusySaysSoOnceThenWorks)
{
    // The first try is told that another run holds the log; the wait then takes it.
    Workspace space;
    space.parameters(kLogged);
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    // Compare with the next test: this error number means a busy log and brings the waiting line,
    // the other means no locks at all and brings none.
    auto run = space.run_with_faults("lock@Log.txt=11");
    std::string lines = processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, line("Toinen ajo k\xe4sittelee samaa kansiota; odotetaan sen p\xe4\xe4ttymist\xe4.") + lines +
                              closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
}

TEST(OneLogAtATime, LogThatCannotBeLockedIsWrittenAsBefore)
{
    // A file system without locks: the log is still the run's.
    Workspace space;
    space.parameters(kLogged);
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    test_support::make_folder(space.at("Laskut"));
    test_support::write_file(space.at("Laskut/Log.txt"), "an earlier run's log, longer than this run's lines\r\n");
    auto run = space.run_with_faults("lock@Log.txt=38");
    std::string lines = processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
}

// --- the parameter file as editors save it ---

std::string utf16(const std::u16string& text, bool littleEndian)
{
    std::string bytes = littleEndian ? "\xff\xfe" : "\xfe\xff";
    for (char16_t unit : text) {
        char low = static_cast<char>(unit & 0xFF);
        char high = static_cast<char>(unit >> 8);
        // Braces make a string of exactly these two characters; parentheses would mean a count and
        // a character to repeat. For ä, U+00E4, the little-endian pair is E4 00 and the big-endian
        // one 00 E4, and the zero byte is kept.
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

struct EncodingCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* label;
    std::string parameters;
};

class ParameterFileEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ParameterFileEncoding, NamesTheSameFolderAndShowsTheSameLines)
{
    Workspace space;
    space.parameters(GetParam().parameters);
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    // Wine gives a Windows name its Unix form through the locale's character set: in the C
    // locale no letter beyond ASCII has one. The Windows console's code page stays 850.
    auto run = space.run(test_support::tool_is_windows() ? std::vector<std::string>{"LC_ALL=C.UTF-8"}
                                                         : std::vector<std::string>{});
    // The archive line is spelled out because the parameter replaces the default archive folder,
    // which archiving() would name.
    std::string lines = processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                        line("Arkistoidaan K\xe4sitellyt\\m.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    // On disk the name is UTF-8 either way: Linux holds it so, and Wine stores a Windows
    // name so on this file system.
    EXPECT_EQ(list_tree(space.at("K\xc3\xa4sitellyt")), std::vector<std::string>{"m.xml"});
}

// E4 followed by "s" is not valid UTF-8, so these bytes can be told from the UTF-8 form without a
// mark at the start.
const std::string kLatin1Lines = "# Arkisto\r\nFinvoiceFolder = Laskut\r\nSourceArchiveFolder = K\xe4sitellyt\r\n";
const std::string kUtf8Lines = "# Arkisto\r\nFinvoiceFolder = Laskut\r\nSourceArchiveFolder = K\xc3\xa4sitellyt\r\n";
const std::u16string kUtf16Lines = u"# Arkisto\r\nFinvoiceFolder = Laskut\r\nSourceArchiveFolder = K\u00e4sitellyt\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterFileEncoding,
    ::testing::Values(EncodingCase{"utf8", kUtf8Lines}, EncodingCase{"utf8_with_its_mark", "\xef\xbb\xbf" + kUtf8Lines},
                      EncodingCase{"utf16_little_endian", utf16(kUtf16Lines, true)},
                      EncodingCase{"utf16_big_endian", utf16(kUtf16Lines, false)},
                      EncodingCase{"latin1", kLatin1Lines},
                      EncodingCase{"quoted", "FinvoiceFolder = \"Laskut\"\r\nSourceArchiveFolder = \"K\xe4sitellyt\"\r\n"}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.label); });

// The table's cases are registered as Table/ParameterFileEncoding, so this plain test stands in a
// suite of its own and has no GetParam.
TEST(ParameterFileEncoding, CharacterOutsideLatin1IsRefusedWhereNamesAreLatin1)
{
    Workspace space;
    space.parameters("SourceArchiveFolder = \xc5\xa0uma\r\n");  // Šuma in UTF-8
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run();
    if (test_support::tool_is_windows()) {
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.output, line("Parametri on virheellinen tai puuttuu: SourceArchiveFolder") + closing_lines());
        EXPECT_FALSE(exists(space.at("Laskut"))) << "refused before any folder is made";
    } else {
        EXPECT_EQ(run.exitCode, 0) << "Linux names the folder in UTF-8";
        EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                                  line("Arkistoidaan ?uma\\m.xml") + kBlankLine + closing_lines());
        EXPECT_TRUE(exists(space.at("\xc5\xa0uma/m.xml")));
    }
}

TEST(ParameterFileEncoding, Windows1252SignsNameTheirCharactersNeverControlCharacters)
{
    // Notepad's "ANSI" file: the euro (0x80) and the dash (0x96) are Windows-1252's signs,
    // which earlier versions took as two invisible control characters.
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\nSourceArchiveFolder = K\xe4sitellyt \x80\x96\r\n");
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run();
    if (test_support::tool_is_windows()) {
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.output, line("Parametri on virheellinen tai puuttuu: SourceArchiveFolder") + closing_lines());
        EXPECT_FALSE(exists(space.at("Laskut"))) << "refused before any folder is made";
        return;
    }
    std::string lines = processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                        line("Arkistoidaan K\xe4sitellyt ??\\m.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines)) << "the log lacks them as well";
    EXPECT_EQ(list_tree(space.at("K\xc3\xa4sitellyt \xe2\x82\xac\xe2\x80\x93")), std::vector<std::string>{"m.xml"});
}

TEST(ParameterFileEncoding, Windows1252SignsReachAUtf8Console)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "a folder with a character outside ISO-8859-1 is refused there";
    }
    Workspace space;
    space.parameters("SourceArchiveFolder = \x80\x96\x8a\r\n");
    space.put("m.xml", invoice("Yritys Oy", "20051130"));
    auto run = space.run({"LC_ALL=C.UTF-8"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("Arkistoidaan \xe2\x82\xac\xe2\x80\x93\xc5\xa0\\m.xml\n"), std::string::npos) << run.output;
}

// --- names in lines ---

// Material files named in UTF-8, as Linux and Wine hold them: one with ä, one with š.
void put_named_material(const Workspace& space)
{
    // Both invoices have the same seller but different dates, so their names differ without a
    // number suffix, and each line can be traced to its material file.
    space.parameters(kLogged);
    space.put("M\xc3\xa4ki.xml", invoice("Yritys Oy", "1"));
    space.put("\xc5\xa1uma.xml", invoice("Yritys Oy", "2"));
}

TEST(NamesInLines, CodePage850ToThePipeAndLatin1ToTheLog)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "a name with a letter outside ISO-8859-1 (\xc5\xa1) has no form among the Windows build's names";
    }
    Workspace space;
    put_named_material(space);
    auto run = space.run();
    // The expected lines are given in ISO-8859-1, and š appears as "?" both in the pipe and in the
    // log, since neither character set has it.
    std::string lines = processing("M\xe4ki.xml") + writing("Laskut\\Yritys_Oy_1.xml") + archiving("M\xe4ki.xml") +
                        kBlankLine + processing("?uma.xml") + writing("Laskut\\Yritys_Oy_2.xml") +
                        archiving("?uma.xml") + kBlankLine;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
}

TEST(NamesInLines, Utf8ToAPipeWhereTheLocaleSaysUtf8)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "Windows keeps code page 850 for a file or a pipe, whatever the locale";
    }
    Workspace space;
    put_named_material(space);
    auto run = space.run({"LC_ALL=C.UTF-8"});
    EXPECT_EQ(run.exitCode, 0);
    // Spelled out byte by byte, as the helpers give the lines of a pipe that is not UTF-8. Here š
    // is shown as itself, and the lines end in LF alone.
    EXPECT_EQ(run.output, "K\xc3\xa4sitell\xc3\xa4\xc3\xa4n Saapuneet aineistot\\M\xc3\xa4ki.xml\n"
                          "   Kirjoitetaan Laskut\\Yritys_Oy_1.xml\n"
                          "Arkistoidaan Saapuneet aineistot\\Arkisto\\M\xc3\xa4ki.xml\n"
                          " \n"
                          "K\xc3\xa4sitell\xc3\xa4\xc3\xa4n Saapuneet aineistot\\\xc5\xa1uma.xml\n"
                          "   Kirjoitetaan Laskut\\Yritys_Oy_2.xml\n"
                          "Arkistoidaan Saapuneet aineistot\\Arkisto\\\xc5\xa1uma.xml\n"
                          " \n"
                          "\n"
                          "Laskujen k\xc3\xa4sittely p\xc3\xa4\xc3\xa4ttyi. Paina ENTER\n");
    // The same run writes "?" for š here although the pipe showed the letter: the locale changes
    // the output, not the log, whose lines also end in CR LF.
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")),
              "K\xe4sitell\xe4\xe4n Saapuneet aineistot\\M\xe4ki.xml\r\n"
              "   Kirjoitetaan Laskut\\Yritys_Oy_1.xml\r\n"
              "Arkistoidaan Saapuneet aineistot\\Arkisto\\M\xe4ki.xml\r\n"
              " \r\n"
              "K\xe4sitell\xe4\xe4n Saapuneet aineistot\\?uma.xml\r\n"
              "   Kirjoitetaan Laskut\\Yritys_Oy_2.xml\r\n"
              "Arkistoidaan Saapuneet aineistot\\Arkisto\\?uma.xml\r\n"
              " \r\n")
        << "the log stays ISO-8859-1";
}

TEST(NamesInLines, CodePage850ToAPipeInTheCLocale)
{
    if (test_support::tool_is_windows()) {
        GTEST_SKIP() << "the same as the plain run there";
    }
    Workspace space;
    space.put("M\xc3\xa4ki.xml", invoice("Yritys Oy", "1"));
    auto run = space.run({"LC_ALL=C"});
    EXPECT_EQ(run.output, processing("M\xe4ki.xml") + writing("Laskut\\Yritys_Oy_1.xml") + archiving("M\xe4ki.xml") +
                              kBlankLine + closing_lines());
}

// --- SourceFileMinAge ---

struct MinAgeCase {
    const char* label;
    // Put into the parameter file as it stands, so that text which is no number can be tried too.
    const char* value;
    bool accepted;
};

class SourceFileMinAge : public ::testing::TestWithParam<MinAgeCase> {};

TEST_P(SourceFileMinAge, TakesWholeSecondsFromZeroToADay)
{
    const MinAgeCase& row = GetParam();
    Workspace space;
    space.parameters(std::string("SourceFileMinAge = ") + row.value + "\r\n");
    auto run = space.run();
    if (row.accepted) {
        EXPECT_EQ(run.exitCode, 0);
        // The source folder holds nothing, so an accepted value shows itself by the closing lines
        // alone.
        EXPECT_EQ(run.output, closing_lines());
    } else {
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.output, line("Parametri on virheellinen tai puuttuu: SourceFileMinAge") + closing_lines());
        // Param.txt as the sole entry shows that the value is checked before the folders are made.
        EXPECT_EQ(list_tree(space.folder.path()), std::vector<std::string>{"Param.txt"}) << "no folder made";
    }
}

// The limits are tried from both sides: 86400, which is 24 * 60 * 60, is accepted and 86401
// refused. An empty value is refused as well, not read as zero or as a parameter left out.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceFileMinAge,
    ::testing::Values(MinAgeCase{"zero", "0", true}, MinAgeCase{"a_day", "86400", true},
                      MinAgeCase{"past_a_day", "86401", false}, MinAgeCase{"negative", "-5", false},
                      MinAgeCase{"not_a_number", "kaksi", false}, MinAgeCase{"empty", "", false}),
    [](const ::testing::TestParamInfo<MinAgeCase>& info) { return std::string(info.param.label); });

}  // namespace
