// The Windows executable's own mechanisms, run under Wine: names exact whatever the code page,
// names every Windows program opens (device names, folder settings, names the file system takes
// for one), paths past 260 characters, a sender or reader that holds its file, a read-only
// material file delivered by a second account, who may change an entry, the folder lock across
// processes and accounts, and two volumes that share a serial number. Where another Windows
// process must take part, or the platform layer is asked itself, it is the tests' probe
// (tests/windows/win32_probe.cpp), started beside the run. The device names of message files
// are tested on Linux too, where they are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
using test_support::TempFolder;
using test_support::ToolRun;

constexpr const char* kWindowsOnly = "the Windows executable's own calls: these run against the .exe under Wine";

// One key of the settings of the Windows tool under test (key=value lines), every value of it.
std::vector<std::string> tool_settings(const std::string& key)
{
    const char* settings = std::getenv("FVS_TEST_TOOL_SETTINGS");
    std::ifstream in(settings != nullptr ? settings : "");
    std::vector<std::string> values;
    std::string entry;
    while (std::getline(in, entry)) {
        if (entry.rfind(key + "=", 0) == 0) {
            values.push_back(entry.substr(key.size() + 1));
        }
    }
    return values;
}

// The probe of the Windows build the tests run: beside the tool, in tests/windows.
std::string probe_path()
{
    std::vector<std::string> tool = tool_settings("tool");
    if (tool.empty()) {
        return "";
    }
    return tool.front().substr(0, tool.front().rfind('/')) + "/tests/windows/win32-probe.exe";
}

ToolRun run_probe(const std::vector<std::string>& arguments, const std::string& folder,
                  const std::vector<std::string>& extraEnvironment = {})
{
    return run_tool(probe_path(), arguments, folder, extraEnvironment);
}

// Wine takes a Unix file name as UTF-8 only in a UTF-8 locale; in the tests' own "C" it would
// read its bytes one by one, and no name would hold a character outside ISO-8859-1.
const std::vector<std::string> kUtf8FileNames = {"LC_ALL=C.UTF-8"};

bool wait_for(const std::string& path, const std::string& text = "")
{
    for (int tries = 0; tries < 3000; ++tries) {
        if (exists(path) && read_file(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A probe that holds something while the test goes on: it runs on a thread of its own,
// creates its READY file when it holds and lets go when the test creates RELEASE.
class Holder {
public:
    Holder(const std::string& folder, std::vector<std::string> arguments)
    {
        arguments.push_back(signals_ / "ready");
        arguments.push_back(signals_ / "release");
        thread_ = std::thread([this, folder, arguments] { run_ = run_probe(arguments, folder); });
    }
    ~Holder() { (void)release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holds() const { return wait_for(signals_ / "ready"); }

    // Lets go; the probe's exit code.
    int release()
    {
        if (thread_.joinable()) {
            test_support::write_file(signals_ / "release", "");
            thread_.join();
        }
        return run_.exitCode;
    }

private:
    TempFolder signals_;
    ToolRun run_;
    std::thread thread_;
};

// --- Names ---

// A name the system cannot be given back as listed is passed over, never opened: with a
// "?" in it, it could name another file.
std::string unopened_name(const std::string& name) { return processing(name) + kNameCannotBeHandled + kBlankLine; }

TEST(ExactNames, NoCodePageTakesPartInTheNamesOfTheSourceFolder)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    Workspace space;
    // An invoice delivered earlier, and a material file whose name, through a code page's
    // best fit, would read it: its slashes are U+FF0F.
    test_support::make_folder(space.at("Laskut"));
    test_support::write_file(space.at("Laskut/X.xml"), "delivered earlier");
    space.put("..\xef\xbc\x8fLaskut\xef\xbc\x8fX.xml", invoice("Kierros", "1"));
    // "\xc5\x82" is U+0142 (l with stroke), which a best fit takes for the "l" of the file beside it.
    space.put("\xc5\x82.xml", invoice("Puola", "2"));
    space.put("l.xml", invoice("Ellen", "3"));
    // U+00E4, and U+0080, which code page 1252 has no character for.
    space.put("\xc3\xa4\xc2\x80.xml", invoice("Ae", "4"));
    auto run = space.run(kUtf8FileNames);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, unopened_name("..?Laskut?X.xml") + unopened_name("?.xml") + processing("l.xml") +
                              writing("Laskut\\Ellen_3.xml") + archiving("l.xml") + kBlankLine +
                              processing("\xe4?.xml") + writing("Laskut\\Ae_4.xml") + archiving("\xe4?.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/X.xml")), "delivered earlier") << "nothing outside the source folder is read";
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Ae_4.xml", "Laskut/Ellen_3.xml", "Laskut/X.xml",
                                  "Saapuneet aineistot/..\xef\xbc\x8fLaskut\xef\xbc\x8fX.xml",
                                  "Saapuneet aineistot/Arkisto/l.xml", "Saapuneet aineistot/Arkisto/\xc3\xa4\xc2\x80.xml",
                                  "Saapuneet aineistot/\xc5\x82.xml"}));
}

TEST(ExactNames, TheListingMarksEveryNameThatCannotNameItsFileAgain)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    test_support::make_folder(folder / "In");
    for (const char* name : {"..\xef\xbc\x8fLaskut\xef\xbc\x8fX.xml", "\xc5\x82.xml", "\xf0\x9f\x98\x80.xml",
                             "\xc3\xa4.xml", "a:b.xml", "plain.xml"}) {
        test_support::write_file(folder / ("In/" + std::string(name)), "");
    }
    auto listed = run_probe({"list", "In"}, folder.path(), kUtf8FileNames);
    EXPECT_EQ(listed.exitCode, 0);
    // An emoji is one character, one "?"; a ":" would name a stream of a file, not an entry.
    EXPECT_EQ(listed.output, "..?Laskut?X.xml\tunrepresentable\n?.xml\tunrepresentable\n?.xml\tunrepresentable\n"
                             "a:b.xml\tunrepresentable\nplain.xml\texact\n\xe4.xml\texact\n");
}

// An argument reaches the run as the wide command line holds it: a character outside
// ISO-8859-1 is a "?", which names no file, never the look-alike a code page would make of it.
TEST(ExactNames, AnArgumentBeyondLatin1NamesNoOtherParameterFile)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    // "\xc5\x82" is U+0142 (l with stroke): a best fit reads it as the "l" of this file.
    test_support::write_file(folder / "Paraml.txt", "SourceFolder = Vaara\r\nShowInfo = NO\r\n");
    auto run = test_support::run_tool(FVS_TOOL, {"Param\xc5\x82.txt"}, folder.path(), kUtf8FileNames);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.output, line("Invalid argument") + line("Tiedoston avaus ep\xe4onnistui") + line("Param?.txt") +
                              closing_lines());
    EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"Paraml.txt"}) << "nothing of the look-alike was read";
}

// --- Names every Windows program opens ---

// A seller's name is the sender's to choose: one that names a device of Windows gets "_" after
// it, on both systems, so that the accounting program that imports the invoices opens files.
TEST(DeviceNames, SellersNamedAfterDevicesGiveFilesEveryProgramOpens)
{
    Workspace space;
    space.parameters("FinvoiceFileName = SellerPartyDetails/SellerOrganisationName\r\n");
    std::vector<std::string> sellers = {"NUL", "com1", "Con", "NUL", "LPT1x"};
    std::string material;
    for (const std::string& seller : sellers) {
        material += invoice(seller, "20051130");
    }
    space.put("m.xml", material);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> names = {"NUL_.xml", "com1_.xml", "Con_.xml", "NUL__1.xml", "LPT1x.xml"};
    std::string lines = processing("m.xml");
    for (const std::string& name : names) {
        lines += writing("Laskut\\" + name);
    }
    EXPECT_EQ(run.output, lines + archiving("m.xml") + kBlankLine + closing_lines());
    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(read_file(space.at("Laskut/" + names[index])), written(invoice(sellers[index], "20051130")));
        if (test_support::tool_is_windows()) {
            // As every other program opens it: Win32 reads a plain path with its rules for devices.
            auto plain = run_probe({"read-plain", "Laskut\\" + names[index]}, space.folder.path());
            EXPECT_EQ(plain.output, written(invoice(sellers[index], "20051130"))) << names[index];
        }
    }
}

// A material file named after a device is one that no other Windows program could have written
// or could read again: on Windows it is told and passed over. On Linux it is a name like any other.
TEST(DeviceNames, AMaterialFileNamedAfterADeviceIsPassedOverOnWindows)
{
    Workspace space;
    std::vector<std::string> names = {"Aux .txt", "com1.xml", "NUL", "ok.xml"};  // in the search's order
    for (const std::string& name : names) {
        space.put(name, invoice("Yritys " + name.substr(0, 2), "1"));
    }
    auto run = space.run();
    std::string lines;
    std::vector<std::string> left = kEmptyLayout;
    for (const std::string& name : names) {
        bool device = name != "ok.xml";
        if (device && test_support::tool_is_windows()) {
            lines += unopened_name(name);
            left.push_back("Saapuneet aineistot/" + name);
        } else {
            lines += processing(name) + writing("Laskut\\Yritys_" + name.substr(0, 2) + "_1.xml") + archiving(name) +
                     kBlankLine;
            left.push_back("Saapuneet aineistot/Arkisto/" + name);
            left.push_back("Laskut/Yritys_" + name.substr(0, 2) + "_1.xml");
        }
    }
    EXPECT_EQ(run.exitCode, test_support::tool_is_windows() ? 6 : 0);
    EXPECT_EQ(run.output, lines + closing_lines());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_tree(space.folder.path()), left);
}

// A folder setting that other Windows programs would read as another folder ("Laskut." is
// "Laskut" to Explorer, which then cannot open the folder the run made) is refused before any
// folder is made, with its key's line.
struct FolderTextCase {
    const char* label;
    std::string parameters;
    std::string key;  // the refused setting; none: the run goes on
};

void PrintTo(const FolderTextCase& row, std::ostream* out) { *out << row.label; }

class FolderTextOnWindows : public ::testing::TestWithParam<FolderTextCase> {};

TEST_P(FolderTextOnWindows, IsRefusedWhenOtherProgramsWouldReadAnotherFolder)
{
    const FolderTextCase& row = GetParam();
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    test_support::write_file(folder / "Param.txt", row.parameters);
    auto run = run_tool(FVS_TOOL, {}, folder.path());
    if (row.key.empty()) {
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, closing_lines());
        return;
    }
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, line("Parametri on virheellinen tai puuttuu: " + row.key) + closing_lines());
    EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"Param.txt"}) << "no folder is made";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderTextOnWindows,
    ::testing::Values(
        FolderTextCase{"ending_in_a_dot", "FinvoiceFolder = Laskut.\r\n", "FinvoiceFolder"},
        FolderTextCase{"ending_in_a_dot_before_its_separator", "FinvoiceackFolder = Palautteet.\\\r\n",
                       "FinvoiceackFolder"},
        FolderTextCase{"ending_in_a_blank", "FinvoiceReceiverInfoFolder = \"Ilmoitukset \"\r\n",
                       "FinvoiceReceiverInfoFolder"},
        FolderTextCase{"a_level_on_the_way", "SourceArchiveFolder = Saapuneet aineistot.\\Arkisto\r\n",
                       "SourceArchiveFolder"},
        FolderTextCase{"a_device", "FinvoiceArchiveFolder = Laskut\\nul\r\n", "FinvoiceArchiveFolder"},
        // A dot inside a name, and the levels "." and "..", are as ordinary programs read them.
        FolderTextCase{"dots_that_stay", "FinvoiceFolder = .\\Laskut.2026\r\nFinvoiceArchiveFolder = "
                                         "Laskut.2026\\..\\Laskut.2026\\Arkisto\r\n",
                       ""}),
    [](const ::testing::TestParamInfo<FolderTextCase>& info) { return std::string(info.param.label); });

// Two names the run plans in one folder are one name when the file system takes them for one:
// the layer's comparison against the file system's own, which refuses the second as taken.
struct SameNameCase {
    const char* label;
    const char* first;   // UTF-8, as Wine takes a Unix name in a UTF-8 locale
    const char* second;
    const char* told;
};

void PrintTo(const SameNameCase& row, std::ostream* out) { *out << row.label; }

class SameName : public ::testing::TestWithParam<SameNameCase> {};

TEST_P(SameName, IsTheFileSystemsComparisonOfNames)
{
    const SameNameCase& row = GetParam();
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    test_support::make_folder(folder / "In");
    auto told = run_probe({"same-name", "In", row.first, row.second}, folder.path(), kUtf8FileNames);
    EXPECT_EQ(told.exitCode, 0);
    EXPECT_EQ(told.output, row.told);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameName,
    ::testing::Values(SameNameCase{"ascii_letters", "Aineisto.XML", "aineisto.xml", "layer same, system same\n"},
                      SameNameCase{"latin1_letters", "\xc3\xa4.xml", "\xc3\x84.xml", "layer same, system same\n"},
                      SameNameCase{"thorn", "\xc3\xbe", "\xc3\x9e", "layer same, system same\n"},
                      // Division and multiplication signs share the letters' places but are no case pair.
                      SameNameCase{"signs_are_no_letters", "\xc3\xb7", "\xc3\x97", "layer other, system other\n"},
                      SameNameCase{"other_names", "ab", "abc", "layer other, system other\n"}),
    [](const ::testing::TestParamInfo<SameNameCase>& info) { return std::string(info.param.label); });

// Two material files whose names Windows takes for one (a folder shared from a system that
// tells letter case apart holds both) are archived under two names: the second one planned in
// the batch sees the first one's name as taken, though the first is not yet moved there.
TEST(SameName, TwoMaterialFilesOfOneFoldedNameAreArchivedUnderTwoNames)
{
    Workspace space;
    space.put("Aineisto.xml", invoice("Iso", "1"));
    space.put("aineisto.xml", invoice("Pieni", "2"));
    auto run = space.run();
    std::string second = test_support::tool_is_windows() ? "aineisto_1.xml" : "aineisto.xml";
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, processing("Aineisto.xml") + writing("Laskut\\Iso_1.xml") + archiving("Aineisto.xml") +
                              kBlankLine + processing("aineisto.xml") + writing("Laskut\\Pieni_2.xml") +
                              archiving(second) + kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Iso_1.xml", "Laskut/Pieni_2.xml", "Saapuneet aineistot/Arkisto/Aineisto.xml",
                                  "Saapuneet aineistot/Arkisto/" + second}));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/Aineisto.xml")), invoice("Iso", "1"));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/" + second)), invoice("Pieni", "2"));
}

// --- Long paths ---

// The working folder as Wine names it: the Unix path on drive Z:, in \\?\ form.
std::string system_form(const std::string& unixPath)
{
    std::string text = "\\\\?\\Z:";
    for (char byte : unixPath) {
        text += (byte == '/') ? '\\' : byte;
    }
    return text;
}

TEST(LongPaths, EveryPathReachesTheSystemAbsoluteInItsLongForm)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    std::string here = system_form(folder.path());
    std::string name(200, 'n');
    auto shown = run_probe({"path", "Saapuneet aineistot\\" + name, "Laskut/../In/.", "/tmp/x", "Z:/a//b\\", "CON",
                            "Param.txt "},
                           folder.path());
    EXPECT_EQ(shown.exitCode, 0);
    // Win32 itself would refuse the first past 260 characters, take CON for the console and drop the blank.
    EXPECT_EQ(shown.output, here + "\\Saapuneet aineistot\\" + name + "\n" + here + "\\In\n\\\\?\\Z:\\tmp\\x\n" +
                                "\\\\?\\Z:\\a\\b\n" + here + "\\CON\n" + here + "\\Param.txt \n");
}

TEST(LongPaths, AWorkingFolderWhosePathsPass260CharactersDelivers)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    // Wine enforces no bound on a path, so this run shows only that the long forms are taken;
    // LongPaths.EveryPathReachesTheSystemAbsoluteInItsLongForm shows the form itself.
    TempFolder root;
    std::string deep = root.path();
    while (deep.size() < 220) {
        deep += "/Kansio-syvalla-OneDrivessa";
    }
    test_support::make_folder(deep);
    std::string name = std::string(80, 'a') + ".xml";
    std::string bill = invoice("Yritys Oy", "20051130");
    test_support::make_folder(deep + "/Saapuneet aineistot");
    test_support::write_file(deep + "/Saapuneet aineistot/" + name, bill);
    ASSERT_GT((system_form(deep) + "\\Saapuneet aineistot\\Arkisto\\" + name).size(), 260u);
    auto run = run_tool(FVS_TOOL, {}, deep);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, processing(name) + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving(name) + kBlankLine +
                              closing_lines());
    EXPECT_EQ(read_file(deep + "/Saapuneet aineistot/Arkisto/" + name), bill);
    EXPECT_EQ(read_file(deep + "/Laskut/Yritys_Oy_20051130.xml"), written(bill));
}

// --- A sender that holds its file ---

const std::string kBeingWritten = line("   Tiedostoa kirjoitetaan viel\xe4; se k\xe4sitell\xe4\xe4n seuraavassa ajossa.");

struct HeldCase {
    const char* label;
    const char* access;  // how the holder has the file open: "read" or "write"
    int shareMode;       // the holder's FILE_SHARE_ flags
    int exitCode;
    std::string lines;   // after the "Käsitellään " line
};

void PrintTo(const HeldCase& row, std::ostream* out) { *out << row.label; }

class SenderHoldsItsFile : public ::testing::TestWithParam<HeldCase> {};

TEST_P(SenderHoldsItsFile, TheFileStaysWholeAndTheNextRunDeliversIt)
{
    const HeldCase& row = GetParam();
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    Workspace space;
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    {
        Holder sender(space.folder.path(),
                      {"hold-open", "Saapuneet aineistot/m.xml", row.access, std::to_string(row.shareMode)});
        ASSERT_TRUE(sender.holds());
        auto run = space.run();
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.output, processing("m.xml") + row.lines + kBlankLine + closing_lines());
        EXPECT_EQ(list_tree(space.folder.path()), with(kEmptyLayout, {"Saapuneet aineistot/m.xml"}));
        EXPECT_EQ(sender.release(), 0);
    }
    auto next = space.run();
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                               kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), bill);
    EXPECT_FALSE(exists(space.source("m.xml")));
}

// With a sharing mode the run's own open shares, its lease (an open that refuses to share
// writing) finds the writer. Without any sharing the open itself is refused, as for a file
// another process holds: the sender is not done with it either. A reader that shares no
// deleting (a backup program, a virus scanner) would refuse the archive step after every
// message was written: the lease asks for deleting too, and finds it first.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderHoldsItsFile,
    ::testing::Values(HeldCase{"no_sharing", "write", 0, 0, kBeingWritten},
                      HeldCase{"sharing_reading", "write", 1, 0, kBeingWritten},
                      HeldCase{"sharing_reading_and_writing", "write", 3, 0, kBeingWritten},
                      HeldCase{"sharing_everything", "write", 7, 0, kBeingWritten},
                      HeldCase{"reader_sharing_no_deleting", "read", 3, 0, kBeingWritten}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.label); });

// --- A run as another account ---

// The tool run by a second account under Wine, which takes a prefix only from the account that
// owns it ("is not owned by you"): the account gets a prefix of its own made from the tests' one,
// the same drives and its own copy of the registry, and its own wineserver, stopped at the end.
// Wine honours the read-only attribute for such an account as Windows does for everyone: it
// cannot open a file of mode 0444 for writing.
class SecondAccount {
public:
    static constexpr unsigned kId = 4001;

    SecondAccount()
    {
        std::string tests;
        for (const std::string& word : tool_settings("environment")) {
            if (word.rfind("WINEPREFIX=", 0) == 0) {
                tests = word.substr(11);
            }
        }
        if (tests.empty()) {
            return;
        }
        // The tests' prefix may be a folder no other account can enter: its drive C: is linked
        // here file by file (hard links, nothing copied), and stays root's.
        std::string own = prefix_.path();
        if (std::system(("cp -al '" + tests + "/drive_c' '" + own + "/drive_c'").c_str()) != 0) {
            return;
        }
        std::filesystem::create_directory(own + "/dosdevices");
        std::filesystem::create_symlink("../drive_c", own + "/dosdevices/c:");
        std::filesystem::create_symlink("/", own + "/dosdevices/z:");
        std::vector<std::string> accountsOwn = {own, own + "/dosdevices", own + "/dosdevices/c:", own + "/dosdevices/z:"};
        for (const char* name : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
            std::filesystem::copy_file(tests + "/" + name, own + "/" + name);
            accountsOwn.push_back(own + "/" + name);
        }
        // The build tree may be a folder no other account can enter either (a clone in a
        // folder of mode 0700): the account runs a copy of the tool of its own.
        std::string tool = tool_settings("tool").front();
        std::string copy = own + "/" + std::filesystem::path(tool).filename().string();
        std::filesystem::copy_file(tool, copy);
        accountsOwn.push_back(copy);
        for (const std::string& path : accountsOwn) {
            if (::lchown(path.c_str(), kId, kId) != 0) {
                return;
            }
        }
        // The wineserver's path is learnt here, as root, for the same reason.
        FILE* server = ::popen("bash '" FVS_SOURCE_DIR "/scripts/wine-command.sh' server", "r");
        if (server == nullptr) {
            return;
        }
        char line[4096] = {};
        bool read = std::fgets(line, sizeof line, server) != nullptr;
        if (::pclose(server) != 0 || !read) {
            return;
        }
        server_ = line;
        while (!server_.empty() && (server_.back() == '\n' || server_.back() == '\r')) {
            server_.pop_back();
        }
        tool_ = copy;
        ready_ = true;
    }
    ~SecondAccount()
    {
        // Its wineserver would linger a few seconds over a prefix that is gone by then.
        if (!server_.empty()) {
            (void)std::system((as_account() + quoted(server_) + " -k").c_str());
        }
    }
    SecondAccount(const SecondAccount&) = delete;
    SecondAccount& operator=(const SecondAccount&) = delete;

    bool ready() const { return ready_; }

    // Gives the account the folder and everything in it, as its own files.
    static void chown_all(const std::string& folder)
    {
        ASSERT_EQ(std::system(("chown -R " + std::to_string(kId) + ":" + std::to_string(kId) + " '" + folder + "'").c_str()),
                  0);
    }

    // The tool in folder, as test_support::run_tool runs it: no terminal, standard input from
    // /dev/null, standard output byte for byte.
    ToolRun run(const std::string& folder) const
    {
        std::string command = "cd '" + folder + "' && " + as_account();
        for (const std::string& word : tool_settings("runner")) {
            command += "'" + word + "' ";
        }
        command += quoted(tool_) + " </dev/null >'" + (captured_ / "out") + "' 2>'" +
                   (captured_ / "errors") + "'";
        int status = std::system(("setsid -w sh -c " + quoted(command)).c_str());
        ToolRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.output = read_file(captured_ / "out");
        run.errors = read_file(captured_ / "errors");
        return run;
    }

private:
    static std::string quoted(const std::string& text)
    {
        std::string out = "'";
        for (char byte : text) {
            out += (byte == '\'') ? std::string("'\\''") : std::string(1, byte);
        }
        return out + "'";
    }

    std::string as_account() const
    {
        return "setpriv --reuid=" + std::to_string(kId) + " --regid=" + std::to_string(kId) +
               " --clear-groups env -i PATH=/usr/bin:/bin LANG=C WINEDEBUG=-all HOME='" + prefix_.path() +
               "' WINEPREFIX='" + prefix_.path() + "' ";
    }

    TempFolder prefix_;
    TempFolder captured_;
    std::string tool_;
    std::string server_;
    bool ready_ = false;
};

TEST(ReadOnlySource, IsDeliveredAndGoneFromTheSourceFolder)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    // The lease cannot ask for writing, so the flush of the source fails and the source is
    // copied; then it is deleted whatever its read-only attribute.
    SecondAccount account;
    ASSERT_TRUE(account.ready());
    Workspace space;
    space.parameters("ShowInfo = NO\r\n");
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    SecondAccount::chown_all(space.folder.path());
    ASSERT_EQ(::chmod(space.source("m.xml").c_str(), 0444), 0);
    auto run = account.run(space.folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") + archiving("m.xml") +
                              kBlankLine + closing_lines());
    EXPECT_EQ(list_tree(space.folder.path()),
              with(kEmptyLayout, {"Laskut/Yritys_Oy_20051130.xml", "Param.txt", "Saapuneet aineistot/Arkisto/m.xml"}));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), bill);
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
    // The archive copy is as read-only as the material file was (Wine keeps the attribute as
    // the mode's write bits).
    struct stat status {};
    ASSERT_EQ(::stat(space.at("Saapuneet aineistot/Arkisto/m.xml").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
}

// The copy route's archive copy keeps the read-only attribute as the source had it, as the
// source renamed into the archive does: the call the copy makes, through the probe.
TEST(ReadOnlySource, ACopyKeepsTheAttributeAsTheFileItCopiesHasIt)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    test_support::make_folder(folder / "In");
    test_support::write_file(folder / "In/read-only.xml", "bytes of a read-only file");
    test_support::write_file(folder / "In/plain.xml", "bytes of a plain file");
    ASSERT_EQ(::chmod((folder / "In/read-only.xml").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((folder / "In/plain.xml").c_str(), 0644), 0);
    for (const char* name : {"read-only", "plain"}) {
        auto copied = run_probe({"copy-keeping-read-only", "In", std::string(name) + ".xml", std::string(name) + ".copy"},
                                folder.path());
        EXPECT_EQ(copied.exitCode, 0) << copied.output;
        EXPECT_EQ(read_file(folder / ("In/" + std::string(name) + ".copy")),
                  read_file(folder / ("In/" + std::string(name) + ".xml")));
    }
    // Wine keeps the attribute as the mode's write bits.
    struct stat status {};
    ASSERT_EQ(::stat((folder / "In/read-only.copy").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((folder / "In/plain.copy").c_str(), &status), 0);
    EXPECT_NE(status.st_mode & 0200, 0u);
}

// --- Who may change an entry ---

// Wine gives a file's owner and access list from its Unix owner and mode: the run's own
// account or another (here 4002), and a grant to everyone where the others may write. What the
// layer reads of them is what a later run decides by whether to trust a leftover of its own.
struct OwnershipCase {
    const char* label;
    std::vector<std::string> arguments;  // the probe's
    std::string told;                    // type, account, whether others may change it, links
};

void PrintTo(const OwnershipCase& row, std::ostream* out) { *out << row.label; }

class Ownership : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(Ownership, IsReadFromTheOwnerAndTheAccessList)
{
    const OwnershipCase& row = GetParam();
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    TempFolder folder;
    test_support::make_folder(folder / "own");
    test_support::make_folder(folder / "shared");
    ASSERT_EQ(::chmod((folder / "own").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "shared").c_str(), 0777), 0);
    test_support::write_file(folder / "shared/fixed", "");
    test_support::write_file(folder / "shared/writable", "");
    test_support::write_file(folder / "shared/upload", "");
    ASSERT_EQ(::chmod((folder / "shared/fixed").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((folder / "shared/writable").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((folder / "shared/upload").c_str(), 0644), 0);
    ASSERT_EQ(::chown((folder / "shared/upload").c_str(), 4002, 4002), 0);
    ASSERT_EQ(::link((folder / "shared/fixed").c_str(), (folder / "shared/second-name").c_str()), 0);
    auto told = run_probe(row.arguments, folder.path());
    EXPECT_EQ(told.exitCode, 0) << told.output;
    EXPECT_EQ(told.output, row.told);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ownership,
    ::testing::Values(
        // A held folder's own handle may not read its access list: it is asked through another.
        OwnershipCase{"held_folder_of_the_run", {"ownership", "own"}, "folder own fixed 1\n"},
        OwnershipCase{"held_folder_others_may_write", {"ownership", "shared"}, "folder own writable 1\n"},
        OwnershipCase{"file_of_the_run", {"ownership", "shared", "writable"}, "file own writable 1\n"},
        OwnershipCase{"file_with_two_names", {"ownership", "shared", "fixed"}, "file own fixed 2\n"},
        OwnershipCase{"file_of_another_account", {"ownership", "shared", "upload"}, "file other writable 1\n"},
        // Made in a folder every account may write, the run's own bookkeeping is its own alone.
        OwnershipCase{"private_folder", {"private-folder", "shared", "~fvs-1-1.tmp"}, "folder own fixed 1\n"},
        OwnershipCase{"private_file", {"private-file", "shared", "~fvs-journal-1.tmp"}, "file own fixed 1\n"}),
    [](const ::testing::TestParamInfo<OwnershipCase>& info) { return std::string(info.param.label); });

// --- The folder lock ---

const std::string kWaiting = line("Toinen ajo k\xe4sittelee samaa kansiota; odotetaan sen p\xe4\xe4ttymist\xe4.");

struct LockCase {
    const char* label;
    std::string command;
    bool byAnotherName;  // the probe names the source folder by its absolute path, in capitals
};

void PrintTo(const LockCase& row, std::ostream* out) { *out << row.label; }

class FolderLockHeld : public ::testing::TestWithParam<LockCase> {};

TEST_P(FolderLockHeld, TheRunSaysItWaitsAndWorksOnceTheHolderLetsGo)
{
    const LockCase& row = GetParam();
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    Workspace space;
    space.parameters("FinvoiceFolder = Laskut\r\n");
    std::string bill = invoice("Yritys Oy", "20051130");
    space.put("m.xml", bill);
    std::string folder = row.byAnotherName ? space.folder.path() + "/SAAPUNEET AINEISTOT" : "Saapuneet aineistot";
    Holder holder(space.folder.path(), {row.command, folder});
    ASSERT_TRUE(holder.holds());
    ToolRun run;
    std::thread second([&] { run = space.run(); });
    // The waiting line reaches the log as it is written; then the holder lets go.
    bool waited = wait_for(space.at("Laskut/Log.txt"), "Toinen ajo");
    EXPECT_EQ(holder.release(), 0);
    second.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(run.exitCode, 0);
    std::string lines = kWaiting + processing("m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                        archiving("m.xml") + kBlankLine;
    EXPECT_EQ(run.output, lines + closing_lines());
    EXPECT_EQ(read_file(space.at("Laskut/Log.txt")), log_form(lines));
    EXPECT_EQ(read_file(space.at("Saapuneet aineistot/Arkisto/m.xml")), bill);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderLockHeld,
    ::testing::Values(
        // Another run, which reached the folder under another name of it.
        LockCase{"another_run", "lock", true},
        // A mutex of the lock's name that the runs' account may not open: another account's,
        // made without the descriptor that lets every account in. It is waited for, never
        // exchanged for a lock of another name.
        LockCase{"another_accounts_mutex", "foreign-lock", false}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.label); });

// --- Two volumes with one serial number ---

// A file system of its own at path for as long as the object lives.
class Mount {
public:
    explicit Mount(const std::string& path) : path_(path)
    {
        test_support::make_folder(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~Mount()
    {
        if (mounted_) {
            (void)::umount2(path_.c_str(), MNT_DETACH);  // the test folder goes after it
        }
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(SharedSerialNumber, TheArchiveStepTakesTheCopyRouteWhenTheRenameIsRefused)
{
    if (!test_support::tool_is_windows()) {
        GTEST_SKIP() << kWindowsOnly;
    }
    // Wine gives every tmpfs the volume serial number 0, as two shares of one server volume or
    // two cloned disks share one: the run tries the rename, which the system refuses across
    // the two (ERROR_NOT_SAME_DEVICE), and copies instead.
    Workspace space;
    Mount first(space.at("a"));
    Mount second(space.at("b"));
    if (!first.mounted() || !second.mounted()) {
        GTEST_SKIP() << "two tmpfs mounts are needed (root, with the right to mount)";
    }
    test_support::make_folder(space.at("a/In"));
    test_support::make_folder(space.at("b/y/Arkisto"));  // a level more, so that the folders' numbers differ
    space.parameters("SourceFolder = a\\In\r\nSourceArchiveFolder = b\\y\\Arkisto\r\n");
    std::string bill = invoice("Yritys Oy", "20051130");
    test_support::write_file(space.at("a/In/m.xml"), bill);
    auto run = space.run();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, line("K\xe4sitell\xe4\xe4n a\\In\\m.xml") + writing("Laskut\\Yritys_Oy_20051130.xml") +
                              line("Arkistoidaan b\\y\\Arkisto\\m.xml") + kBlankLine + closing_lines());
    EXPECT_EQ(read_file(space.at("b/y/Arkisto/m.xml")), bill);
    EXPECT_FALSE(exists(space.at("a/In/m.xml")));
    EXPECT_EQ(read_file(space.at("Laskut/Yritys_Oy_20051130.xml")), written(bill));
}

}  // namespace
