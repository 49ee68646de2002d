// The rules of the Windows layer, which need no Windows: the exact table between the
// program's bytes and UTF-16, the \\?\ form in which every path reaches the system, the
// decision to wait for a key, the answer to a console event, the C library's error of a Win32
// error and the name of a folder's lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_win32_rules.h"

namespace {

std::u16string units_of(const std::vector<std::uint16_t>& units) { return std::u16string(units.begin(), units.end()); }

// --- Names ---

struct NameCase {
    const char* label;
    std::u16string listed;  // as the system lists it
    std::string bytes;      // what the program gets
    bool unrepresentable;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.label; }

class NameFromUtf16 : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameFromUtf16, GivesIso88591BytesAndMarksWhatCannotGoBack)
{
    const NameCase& row = GetParam();
    char bytes[64];
    bool unrepresentable = false;
    std::size_t length = win32::name_from_utf16(reinterpret_cast<const std::uint16_t*>(row.listed.data()),
                                                row.listed.size(), bytes, sizeof(bytes), unrepresentable);
    EXPECT_EQ(std::string(bytes, length), row.bytes);
    EXPECT_EQ(bytes[length], '\0');
    EXPECT_EQ(unrepresentable, row.unrepresentable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameFromUtf16,
    ::testing::Values(NameCase{"ascii", u"aineisto.xml", "aineisto.xml", false},
                      NameCase{"latin1_letters", u"\u00e4\u00f6\u00e5\u00c4\u00d6\u00c5.xml", "\xe4\xf6\xe5\xc4\xd6\xc5.xml", false},
                      // U+0080 to U+009F are ISO-8859-1's own, where code page 1252 has other letters.
                      NameCase{"latin1_controls_and_top", u"\u0080\u009f\u00ff", "\x80\x9f\xff", false},
                      NameCase{"fullwidth_slashes", u"..\uff0fLaskut\uff0fX.xml", "..?Laskut?X.xml", true},
                      NameCase{"l_with_stroke", u"\u0142.xml", "?.xml", true},
                      NameCase{"euro_sign", u"\u20ac.xml", "?.xml", true},
                      NameCase{"emoji_is_one_character", u"\U0001F600.xml", "?.xml", true},
                      NameCase{"lone_surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "?x", true},
                      // Only a file system of another system lists these; none of them names the entry again.
                      NameCase{"colon_kept_and_marked", u"a:b.xml", "a:b.xml", true},
                      NameCase{"backslash_kept_and_marked", u"a\\b.xml", "a\\b.xml", true},
                      NameCase{"control_kept_and_marked", u"a\u0001b", "a\x01" "b", true}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(NameFromUtf16, StopsAtTheRoomGiven)
{
    std::u16string listed = u"abcdef";
    char bytes[4];
    bool unrepresentable = true;
    std::size_t length = win32::name_from_utf16(reinterpret_cast<const std::uint16_t*>(listed.data()), listed.size(),
                                                bytes, sizeof(bytes), unrepresentable);
    EXPECT_EQ(std::string(bytes, length), "abc");
    EXPECT_FALSE(unrepresentable);
}

TEST(Utf16FromBytes, EveryByteIsItsOwnCharacter)
{
    std::string bytes;
    for (int byte = 1; byte < 256; ++byte) {
        bytes += static_cast<char>(byte);
    }
    std::vector<std::uint16_t> units(bytes.size());
    win32::utf16_from_bytes(bytes.data(), bytes.size(), units.data());
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        EXPECT_EQ(units[index], index + 1);
    }
}

// --- Paths ---

struct PathCase {
    const char* label;
    std::u16string base;
    std::string path;
    std::u16string expected;  // empty: no absolute form
};

void PrintTo(const PathCase& row, std::ostream* out) { *out << row.label; }

class ExtendedPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExtendedPath, IsTheAbsoluteFormTheSystemTakesAsItIs)
{
    const PathCase& row = GetParam();
    std::vector<std::uint16_t> base(row.base.begin(), row.base.end());
    base.push_back(0);
    std::vector<std::uint16_t> out(win32::kPathRoom);
    std::size_t length = win32::extended_path(base.data(), row.path.c_str(), out.data(), out.size());
    out.resize(length);
    EXPECT_EQ(units_of(out), row.expected) << row.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedPath,
    ::testing::Values(
        PathCase{"relative", u"C:\\Laskutus", "Saapuneet aineistot/m.xml", u"\\\\?\\C:\\Laskutus\\Saapuneet aineistot\\m.xml"},
        PathCase{"relative_with_backslashes", u"C:\\Laskutus", "Laskut\\Arkisto\\", u"\\\\?\\C:\\Laskutus\\Laskut\\Arkisto"},
        PathCase{"dot_and_dot_dot", u"C:\\a\\b", "./x/../../y/.", u"\\\\?\\C:\\a\\y"},
        PathCase{"dot_dot_stops_at_the_root", u"C:\\a", "../../../x", u"\\\\?\\C:\\x"},
        PathCase{"doubled_separators", u"C:\\a", "x//y///z", u"\\\\?\\C:\\a\\x\\y\\z"},
        PathCase{"the_folder_itself", u"C:\\a", ".", u"\\\\?\\C:\\a"},
        PathCase{"working_folder_at_a_root", u"D:\\", "In", u"\\\\?\\D:\\In"},
        PathCase{"absolute_on_a_drive", u"C:\\a", "D:/Laskut/x.xml", u"\\\\?\\D:\\Laskut\\x.xml"},
        PathCase{"root_of_a_drive", u"C:\\a", "D:\\", u"\\\\?\\D:\\"},
        PathCase{"root_of_the_working_drive", u"C:\\a\\b", "/x", u"\\\\?\\C:\\x"},
        PathCase{"root_of_the_working_share", u"\\\\palvelin\\jako\\a", "/x", u"\\\\?\\UNC\\palvelin\\jako\\x"},
        PathCase{"relative_on_a_share", u"\\\\palvelin\\jako\\a", "b", u"\\\\?\\UNC\\palvelin\\jako\\a\\b"},
        PathCase{"share", u"C:\\a", "//palvelin/jako/In/../Out", u"\\\\?\\UNC\\palvelin\\jako\\Out"},
        PathCase{"share_without_its_name", u"C:\\a", "//palvelin", u""},
        PathCase{"drive_relative_from_that_drive_s_folder", u"D:\\work", "D:In", u"\\\\?\\D:\\work\\In"},
        PathCase{"base_already_in_system_form", u"\\\\?\\C:\\a", "b", u"\\\\?\\C:\\a\\b"},
        PathCase{"share_base_in_system_form", u"\\\\?\\UNC\\s\\j\\a", "../b", u"\\\\?\\UNC\\s\\j\\b"},
        PathCase{"system_form_passes_as_it_is", u"C:\\a", "//?/C:/x/../y", u"\\\\?\\C:\\x\\..\\y"},
        // Win32 would take these as the console or drop the blank and the dot.
        PathCase{"device_name_is_a_file_name", u"C:\\a", "In/CON", u"\\\\?\\C:\\a\\In\\CON"},
        PathCase{"trailing_blank_and_dot_stay", u"C:\\a", "Param.txt ", u"\\\\?\\C:\\a\\Param.txt "},
        PathCase{"iso_8859_1_letters", u"C:\\a", "K\xe4sitell\xe4\xe4n/\x80", u"\\\\?\\C:\\a\\K\u00e4sitell\u00e4\u00e4n\\\u0080"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

TEST(ExtendedPath, PassesThe260CharacterBoundAndStopsAtTheRoom)
{
    std::u16string deep = u"C:\\" + std::u16string(250, u'o');
    std::vector<std::uint16_t> base(deep.begin(), deep.end());
    base.push_back(0);
    std::string path = std::string(240, 'l') + "/" + std::string(200, 'n');
    std::vector<std::uint16_t> out(win32::kPathRoom);
    std::size_t length = win32::extended_path(base.data(), path.c_str(), out.data(), out.size());
    EXPECT_EQ(length, 4 + deep.size() + 1 + 240 + 1 + 200);
    std::vector<std::uint16_t> small(length);  // one unit short of the NUL
    EXPECT_EQ(win32::extended_path(base.data(), path.c_str(), small.data(), small.size()), 0u);
    std::vector<std::uint16_t> exact(length + 1);
    EXPECT_EQ(win32::extended_path(base.data(), path.c_str(), exact.data(), exact.size()), length);
}

struct BaseCase {
    const char* path;
    bool needsBase;
};

class PathNeedsBase : public ::testing::TestWithParam<BaseCase> {};

TEST_P(PathNeedsBase, OnlyWhereTheWorkingFolderOrADrivesFolderTakesPart)
{
    std::vector<std::uint16_t> units;
    for (const char* byte = GetParam().path; *byte != '\0'; ++byte) {
        units.push_back(static_cast<unsigned char>(*byte));
    }
    units.push_back(0);
    EXPECT_EQ(win32::path_needs_base(units.data()), GetParam().needsBase) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Table, PathNeedsBase,
                         ::testing::Values(BaseCase{"In", true}, BaseCase{"", true}, BaseCase{"/x", true},
                                           BaseCase{"\\x", true}, BaseCase{"D:x", true}, BaseCase{"D:", true},
                                           BaseCase{"D:/x", false}, BaseCase{"d:\\", false},
                                           BaseCase{"//palvelin/jako", false}, BaseCase{"\\\\?\\C:\\x", false}));

// --- The key wait ---

struct KeyWaitCase {
    win32::KeyWaitFacts facts;
    bool waits;
};

class KeyWaitRule : public ::testing::TestWithParam<KeyWaitCase> {};

TEST_P(KeyWaitRule, OnlyAtAConsoleWhoseWindowCanBeSeen)
{
    const KeyWaitCase& row = GetParam();
    EXPECT_EQ(win32::key_wait_possible(row.facts), row.waits)
        << row.facts.inputIsConsole << row.facts.stationVisible << row.facts.consoleWindow;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyWaitRule,
    ::testing::Values(KeyWaitCase{{true, true, true}, true},
                      // A task that runs whether its user is logged on or not: a console nobody sees.
                      KeyWaitCase{{true, false, true}, false},
                      // Started without a console window (as Wine starts it, or DETACHED/CREATE_NO_WINDOW).
                      KeyWaitCase{{true, true, false}, false},
                      // Standard input from a file or a pipe.
                      KeyWaitCase{{false, true, true}, false}, KeyWaitCase{{false, false, false}, false}));

// --- Console events ---

struct EventCase {
    const char* label;
    unsigned long event;
    bool stopsCaught;
    bool keyWaiting;
    win32::EventAnswer answer;
};

void PrintTo(const EventCase& row, std::ostream* out) { *out << row.label; }

class ConsoleEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEvents, StopTheRunEndTheKeyWaitAtOnceOrGoToTheSystem)
{
    const EventCase& row = GetParam();
    win32::EventAnswer answer = win32::answer_console_event(row.event, row.stopsCaught, row.keyWaiting);
    EXPECT_EQ(answer.own, row.answer.own);
    EXPECT_EQ(answer.stop, row.answer.stop);
    EXPECT_EQ(answer.endKeyWait, row.answer.endKeyWait);
    EXPECT_EQ(answer.holdUntilEnd, row.answer.holdUntilEnd);
}

constexpr win32::EventAnswer kSystems{false, false, false, false};
constexpr win32::EventAnswer kStop{true, true, false, false};
constexpr win32::EventAnswer kStopHeld{true, true, false, true};
constexpr win32::EventAnswer kEndWait{true, false, true, false};
constexpr win32::EventAnswer kEndWaitHeld{true, false, true, true};

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleEvents,
    ::testing::Values(
        EventCase{"ctrl_c_in_the_run", win32::CtrlCEvent, true, false, kStop},
        EventCase{"ctrl_break_in_the_run", win32::CtrlBreakEvent, true, false, kStop},
        // The system ends the process once the handler returns: it holds until the run ends it.
        EventCase{"close_in_the_run", win32::CloseEvent, true, false, kStopHeld},
        EventCase{"shutdown_in_the_run", win32::ShutdownEvent, true, false, kStopHeld},
        // Any user's logoff reaches a scheduled run under a service account: no stop.
        EventCase{"logoff_in_the_run", win32::LogoffEvent, true, false, kSystems},
        // At the key wait nothing is left to stop: the first event ends the program with the run's code.
        EventCase{"ctrl_c_at_the_key_wait", win32::CtrlCEvent, true, true, kEndWait},
        EventCase{"ctrl_break_at_the_key_wait", win32::CtrlBreakEvent, true, true, kEndWait},
        EventCase{"close_at_the_key_wait", win32::CloseEvent, true, true, kEndWaitHeld},
        EventCase{"ctrl_c_at_the_key_wait_of_a_run_ended_early", win32::CtrlCEvent, false, true, kEndWait},
        EventCase{"logoff_at_the_key_wait", win32::LogoffEvent, true, true, kSystems},
        // Before the run catches its stops (the parameter file, the folders), the system's own end.
        EventCase{"ctrl_c_before_the_run_catches_stops", win32::CtrlCEvent, false, false, kSystems},
        EventCase{"an_event_of_no_known_kind", 3, true, false, kSystems}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.label); });

// --- Who may change an entry ---

struct AccessCase {
    const char* label;
    win32::AccessEntry entry;
    bool ownerIsOwn;
    bool letsOthersChange;
};

void PrintTo(const AccessCase& row, std::ostream* out) { *out << row.label; }

class AccessList : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessList, AnEntryLetsAnotherAccountChangeTheEntryOnlyByAGrantOfAChangingRight)
{
    const AccessCase& row = GetParam();
    EXPECT_EQ(win32::lets_others_change(row.entry, row.ownerIsOwn), row.letsOthersChange);
}

constexpr std::uint32_t kFullControl = 0x001F01FF;  // FILE_ALL_ACCESS
constexpr std::uint32_t kReadAndRun = 0x001200A9;   // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
constexpr std::uint32_t kDeleteOnly = 0x00010000;
constexpr std::uint32_t kAddFile = 0x00000002;
constexpr std::uint32_t kDeleteChild = 0x00000040;
constexpr std::uint32_t kChangePermissions = 0x00040000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint8_t kAllowedCallback = 0x9;
constexpr std::uint8_t kAllowedObject = 0x5;
constexpr std::uint8_t kObjectAndContainer = win32::ObjectInheritAce | win32::ContainerInheritAce;

INSTANTIATE_TEST_SUITE_P(
    Table, AccessList,
    ::testing::Values(
        AccessCase{"own_account_full", {win32::AccessAllowedAce, 0, kFullControl, win32::Trustee::Own}, true, false},
        AccessCase{"others_read_alone", {win32::AccessAllowedAce, 0, kReadAndRun, win32::Trustee::Other}, true, false},
        AccessCase{"others_full", {win32::AccessAllowedAce, 0, kFullControl, win32::Trustee::Other}, true, true},
        // Each right by which another account changes a file or a folder's entries is enough alone.
        AccessCase{"others_delete", {win32::AccessAllowedAce, 0, kDeleteOnly, win32::Trustee::Other}, true, true},
        AccessCase{"others_add_a_file", {win32::AccessAllowedAce, 0, kAddFile, win32::Trustee::Other}, true, true},
        AccessCase{"others_delete_what_is_inside", {win32::AccessAllowedAce, 0, kDeleteChild, win32::Trustee::Other}, true,
                   true},
        AccessCase{"others_change_the_list", {win32::AccessAllowedAce, 0, kChangePermissions, win32::Trustee::Other},
                   true, true},
        AccessCase{"others_generic_write", {win32::AccessAllowedAce, 0, kGenericWrite, win32::Trustee::Other}, true,
                   true},
        // Inherited from the folder, it guards the entry as any other.
        AccessCase{"others_full_inherited",
                   {win32::AccessAllowedAce, win32::InheritedAce | kObjectAndContainer, kFullControl,
                    win32::Trustee::Other},
                   true, true},
        // For what is made inside alone: it guards nothing here.
        AccessCase{"others_full_inherit_only",
                   {win32::AccessAllowedAce, win32::InheritOnlyAce | kObjectAndContainer, kFullControl,
                    win32::Trustee::Other},
                   true, false},
        AccessCase{"others_denied_full", {win32::AccessDeniedAce, 0, kFullControl, win32::Trustee::Other}, true, false},
        AccessCase{"others_denied_by_a_condition", {win32::AccessDeniedCallbackAce, 0, kFullControl, win32::Trustee::Other},
                   true, false},
        // OWNER RIGHTS (and CREATOR OWNER) is whoever owns the entry: the run's own, or another account.
        AccessCase{"owner_rights_of_an_own_entry", {win32::AccessAllowedAce, 0, kFullControl, win32::Trustee::Owner},
                   true, false},
        AccessCase{"owner_rights_of_another_accounts_entry",
                   {win32::AccessAllowedAce, 0, kFullControl, win32::Trustee::Owner}, false, true},
        // A grant whose trustee this layer does not read (with a condition, for an object type) is another's.
        AccessCase{"grant_with_a_condition", {kAllowedCallback, 0, kFullControl, win32::Trustee::Own}, true, true},
        AccessCase{"grant_for_an_object_type", {kAllowedObject, 0, kAddFile, win32::Trustee::Own}, true, true},
        AccessCase{"grant_with_a_condition_to_read", {kAllowedCallback, 0, kReadAndRun, win32::Trustee::Other}, true,
                   false}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.label); });

struct CarriedCase {
    const char* label;
    std::uint8_t flags;   // in the folder's list
    bool carried;
    std::uint8_t inPrivate;  // in the private folder's list
};

void PrintTo(const CarriedCase& row, std::ostream* out) { *out << row.label; }

class PrivateFolderList : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(PrivateFolderList, CarriesWhatReachesTheFilesMadeInsideAsInheritOnly)
{
    const CarriedCase& row = GetParam();
    std::uint8_t inPrivate = 0xFF;
    ASSERT_EQ(win32::carried_to_private_folder(row.flags, inPrivate), row.carried);
    if (row.carried) {
        EXPECT_EQ(inPrivate, row.inPrivate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrivateFolderList,
    ::testing::Values(
        // The folder's own grant, and one it inherited, that reach nothing inside: not carried.
        CarriedCase{"the_folders_own", 0, false, 0}, CarriedCase{"inherited_for_the_folder_alone", win32::InheritedAce,
                                                                false, 0},
        CarriedCase{"to_files_and_folders", kObjectAndContainer, true, kObjectAndContainer | win32::InheritOnlyAce},
        CarriedCase{"to_files", win32::ObjectInheritAce, true, win32::ObjectInheritAce | win32::InheritOnlyAce},
        // Inherited by the folder from its own folder: explicit in the private folder's list.
        CarriedCase{"inherited_to_files_and_folders", win32::InheritedAce | kObjectAndContainer, true,
                    kObjectAndContainer | win32::InheritOnlyAce},
        CarriedCase{"inherit_only_already", win32::InheritOnlyAce | win32::ObjectInheritAce, true,
                    win32::InheritOnlyAce | win32::ObjectInheritAce},
        // The files made in the private folder are its immediate children, as they would be in the folder.
        CarriedCase{"to_immediate_files_alone", win32::ObjectInheritAce | 0x04 /* NO_PROPAGATE_INHERIT_ACE */, true,
                    win32::ObjectInheritAce | 0x04 | win32::InheritOnlyAce}),
    [](const ::testing::TestParamInfo<CarriedCase>& info) { return std::string(info.param.label); });

// --- Errors ---

struct ErrorCase {
    unsigned long systemError;
    int errorNumber;
};

class SystemErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SystemErrors, AreToldAsTheCLibrarysErrorOfTheSameMeaning)
{
    EXPECT_EQ(win32::error_number_of(GetParam().systemError), GetParam().errorNumber) << GetParam().systemError;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemErrors,
    ::testing::Values(
        // Renaming across volumes that share a serial number: the copy route must follow.
        ErrorCase{win32::NotSameDevice, EXDEV},
        // A sender that holds its file: at the open, the sign of a file still being written.
        ErrorCase{win32::SharingViolation, EAGAIN}, ErrorCase{win32::LockViolation, EAGAIN},
        ErrorCase{win32::Directory, ENOTDIR}, ErrorCase{win32::CantAccessFile, EIO},
        ErrorCase{win32::CantResolveFilename, ELOOP}, ErrorCase{win32::FileNotFound, ENOENT},
        ErrorCase{win32::PathNotFound, ENOENT}, ErrorCase{win32::DeletePending, ENOENT},
        ErrorCase{win32::InvalidName, EINVAL}, ErrorCase{win32::FilenameExcedRange, ENAMETOOLONG},
        ErrorCase{win32::AlreadyExists, EEXIST}, ErrorCase{win32::FileExists, EEXIST},
        ErrorCase{win32::AccessDenied, EACCES}, ErrorCase{win32::WriteProtect, EROFS},
        ErrorCase{win32::DiskFull, ENOSPC}, ErrorCase{win32::DirNotEmpty, ENOTEMPTY},
        ErrorCase{win32::DiskQuotaExceeded, ENOSPC},
        // The failures of the device and the network, and whatever is not named, are I/O errors.
        ErrorCase{23, EIO} /* ERROR_CRC */, ErrorCase{64, EIO} /* ERROR_NETNAME_DELETED */,
        ErrorCase{999999, EIO}));

// --- The folder lock ---

TEST(FolderLockName, IsMadeFromTheWholeIdentityInTheGlobalNamespace)
{
    std::uint16_t name[win32::kLockNameRoom];
    win32::folder_lock_name(FileIdentity{0x5a000000, 0x0102030405060708ULL, 0x1112131415161718ULL}, name);
    std::u16string text(name, name + std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(name)));
    EXPECT_EQ(text, u"Global\\finvoice-split-000000005a000000-01020304050607081112131415161718");
    // Two folders whose 64-bit numbers are equal (ReFS, where only the 128-bit one is unique)
    // get two locks.
    std::uint16_t other[win32::kLockNameRoom];
    win32::folder_lock_name(FileIdentity{0x5a000000, 0x0102030405060709ULL, 0x1112131415161718ULL}, other);
    EXPECT_NE(text, std::u16string(other, other + text.size()));
}

}  // namespace
