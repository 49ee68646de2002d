// The operating system layer: wildcard matching and order of the directory search, text
// reading as Windows text mode gives it, streams, the existence query and the console's
// terminal form, leases, folder locks and identities.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fault_rules.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using test_support::TempFolder;

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

class Wildcard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Wildcard, MatchesAsTheWindowsSearchDoes)
{
    const MatchCase& row = GetParam();
    EXPECT_EQ(wildcard_match(row.pattern, row.name), row.matches) << row.pattern << " / " << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wildcard,
    ::testing::Values(MatchCase{"*.*", "aineisto.txt", true}, MatchCase{"*.*", "LASKU", true},
                      MatchCase{"*.*", ".hidden", true}, MatchCase{"*.xml", "a.XML", true},
                      MatchCase{"*.xml", "a.xml.bak", false}, MatchCase{"a.*", "a", true},
                      MatchCase{"a.*", "ab", false}, MatchCase{"a?c", "abc", true},
                      MatchCase{"a?c", "ac", false}, MatchCase{"*", "", true},
                      MatchCase{"*a*b", "xxaxxbxb", true}, MatchCase{"*a*b", "xxaxxbx", false},
                      MatchCase{"\xe4*", "\xc4x", false}, MatchCase{"\xe4*", "\xe4x", true},
                      MatchCase{"lasku*.txt", "LASKU_1.TXT", true}));

TEST(DirectorySearch, ListsASortedSnapshotWithSizes)
{
    TempFolder folder;
    for (const char* name : {"_a.txt", "B.txt", "a.txt", "c.xml"}) {
        test_support::write_file(folder / name, name);
    }
    test_support::make_folder(folder / "Arkisto");
    std::vector<std::string> seen;
    DirectoryEntry entry{};
    std::string searchPath = folder.path() + "\\*.*";
    ASSERT_EQ(search_first(searchPath.c_str(), entry), SearchOutcome::Entry);
    // Created after the search started: not in its snapshot.
    test_support::write_file(folder / "0-new.txt", "x");
    do {
        if (entry.name[0] == '.') {
            EXPECT_TRUE(entry.isDirectory);
            continue;
        }
        seen.push_back(std::string(entry.name) + (entry.isDirectory ? "/" : ":" + std::to_string(entry.size)));
    } while (search_next(entry));
    search_end();
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt:5", "Arkisto/", "B.txt:5", "c.xml:5", "_a.txt:6"}));
}

TEST(DirectorySearch, NoMatchAndMissingFolderGiveNoEntry)
{
    TempFolder folder;
    DirectoryEntry entry{};
    EXPECT_EQ(search_first((folder.path() + "/*.xml").c_str(), entry), SearchOutcome::NoEntry);
    EXPECT_EQ(search_first((folder.path() + "/missing/*.*").c_str(), entry), SearchOutcome::NoEntry);
}

TEST(EntryQuery, TellsTheThreeOutcomesApart)
{
    TempFolder folder;
    test_support::write_file(folder / "Laskut", "a file");
    test_support::make_folder(folder / "Arkisto");
    EXPECT_EQ(query_entry((folder.path() + "\\Laskut\\.").c_str()), EntryKind::Other);
    EXPECT_EQ(query_entry((folder.path() + "/Arkisto/.").c_str()), EntryKind::Directory);
    EXPECT_EQ(query_entry((folder.path() + "\\Arkisto\\").c_str()), EntryKind::Directory);
    EXPECT_EQ(query_entry((folder.path() + "/Puuttuu/.").c_str()), EntryKind::None);
    EXPECT_EQ(query_entry((folder.path() + "/Laskut/x.xml").c_str()), EntryKind::None);
}

// A query that fails is no entry, not a taken name: the creation that follows tells its
// own failure.
TEST(EntryQuery, AFailedQueryIsNoEntry)
{
    TempFolder folder;
    test_support::write_file(folder / "Laskut", "a file");
    ASSERT_EQ(::symlink((folder / "kierros2").c_str(), (folder / "kierros1").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "kierros1").c_str(), (folder / "kierros2").c_str()), 0);
    struct Row {
        std::string path;
        int error;
    };
    for (const Row& row : {Row{folder.path() + "/" + std::string(256, 'x') + ".xml", ENAMETOOLONG},
                           Row{folder / "kierros1", ELOOP}}) {
        EXPECT_EQ(query_entry(row.path.c_str()), EntryKind::None) << row.path;
        EXPECT_EQ(last_error_number(), row.error) << row.path;
    }
    test_support::FaultRules faults("query@Laskut=13");
    EXPECT_EQ(query_entry((folder / "Laskut").c_str()), EntryKind::None);
    EXPECT_EQ(last_error_number(), EACCES);
    EXPECT_EQ(query_entry((folder / "Laskut").c_str()), EntryKind::Other) << "only the first query fails";
}

TEST(Streams, CreateNewNeverEmptiesAnExistingEntry)
{
    TempFolder folder;
    test_support::write_file(folder / "taken.xml", "keep");
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling.xml").c_str()), 0);
    FileStream stream;
    EXPECT_EQ(create_binary_new(stream, (folder / "taken.xml").c_str()), CreateOutcome::Exists);
    EXPECT_EQ(create_binary_new(stream, (folder / "dangling.xml").c_str()), CreateOutcome::Exists);
    EXPECT_EQ(test_support::read_file(folder / "taken.xml"), "keep");
    EXPECT_FALSE(test_support::exists(folder / "nowhere"));
    ASSERT_EQ(create_binary_new(stream, (folder / "free.xml").c_str()), CreateOutcome::Created);
    const unsigned char bytes[] = {'a', '\n', 'b'};
    EXPECT_FALSE(stream_write(stream, bytes, 3).failed());
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_EQ(test_support::read_file(folder / "free.xml"), "a\nb");
}

TEST(Streams, TextWritingEndsLinesWithCarriageReturnLineFeed)
{
    TempFolder folder;
    FileStream stream;
    ASSERT_FALSE(open_text_write(stream, (folder / "t.txt").c_str(), WriteOpen::Truncate).failed());
    const unsigned char bytes[] = {'a', '\n', '\n', 'b'};
    EXPECT_FALSE(stream_write(stream, bytes, 4).failed());
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_EQ(test_support::read_file(folder / "t.txt"), "a\r\n\r\nb");
}

std::vector<std::string> read_lines(const std::string& path, int capacity)
{
    FileStream stream;
    std::vector<std::string> lines;
    if (open_text_read(stream, path.c_str()).failed()) {
        return lines;
    }
    std::vector<char> line(static_cast<std::size_t>(capacity));
    while (stream_read_line(stream, line.data(), capacity) > 0) {
        lines.emplace_back(line.data());
    }
    EXPECT_FALSE(stream_error(stream));
    (void)stream_close(stream);  // only read
    return lines;
}

TEST(Streams, TextReadingTurnsCarriageReturnLineFeedIntoLineFeedAndStopsAtCtrlZ)
{
    TempFolder folder;
    test_support::write_file(folder / "p.txt", "a=1\r\nb\r=2\nc=3\r\n\x1a" "d=4\r\n");
    EXPECT_EQ(read_lines(folder / "p.txt", 2000), (std::vector<std::string>{"a=1\n", "b\r=2\n", "c=3\n"}));
}

TEST(Streams, LongLinesArriveInPiecesOfAtMostCapacityLessOne)
{
    TempFolder folder;
    test_support::write_file(folder / "p.txt", std::string(4000, 'x') + "\n");
    auto lines = read_lines(folder / "p.txt", 2000);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 1999u);
    EXPECT_EQ(lines[1].size(), 1999u);
    EXPECT_EQ(lines[2], "xx\n");
}

TEST(Streams, AFolderCannotBeOpenedForReading)
{
    TempFolder folder;
    FileStream stream;
    EXPECT_TRUE(open_text_read(stream, folder.path().c_str()).failed());
    EXPECT_TRUE(open_binary_read(stream, folder.path().c_str()).failed());
}

TEST(Streams, SeekAndByteReadsAcrossTheBufferBoundary)
{
    TempFolder folder;
    std::string bytes;
    for (int index = 0; index < 3 * kStreamBufferSize + 17; ++index) {
        bytes.push_back(static_cast<char>('a' + index % 26));
    }
    test_support::write_file(folder / "s.bin", bytes);
    FileStream stream;
    ASSERT_FALSE(open_binary_read(stream, (folder / "s.bin").c_str()).failed());
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{kStreamBufferSize - 1},
                                std::int64_t{2 * kStreamBufferSize + 5}, std::int64_t{3}}) {
        ASSERT_FALSE(stream_seek(stream, offset).failed());
        EXPECT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
        EXPECT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset) + 1]));
    }
    ASSERT_FALSE(stream_seek(stream, static_cast<std::int64_t>(bytes.size()) - 1).failed());
    EXPECT_EQ(stream_get(stream), static_cast<unsigned char>(bytes.back()));
    EXPECT_EQ(stream_get(stream), -1);
    EXPECT_FALSE(stream_error(stream));
    std::string block(bytes.size(), '\0');
    ASSERT_FALSE(stream_seek(stream, 0).failed());
    EXPECT_EQ(stream_read(stream, reinterpret_cast<unsigned char*>(block.data()),
                          static_cast<std::int64_t>(block.size()) + 10),
              static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(block, bytes);
    std::int64_t size = 0;
    ASSERT_FALSE(stream_size(stream, size).failed());
    EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_FALSE(stream_close(stream).failed());
}

// A reader that keeps an offset before it reads on past the buffer's end can come back to
// that offset without reading the file again: after the file is emptied, the kept bytes
// still arrive. An offset that is not buffered changes nothing.
TEST(Streams, KeptOffsetStaysBufferedWhileTheReaderGoesOn)
{
    TempFolder folder;
    std::string bytes;
    for (int index = 0; index < 3 * kStreamBufferSize; ++index) {
        bytes.push_back(static_cast<char>('a' + index % 23));
    }
    test_support::write_file(folder / "s.bin", bytes);
    FileStream stream;
    ASSERT_FALSE(open_binary_read(stream, (folder / "s.bin").c_str()).failed());
    const std::int64_t kept = kStreamBufferSize * 3 / 4;
    ASSERT_FALSE(stream_seek(stream, 0).failed());
    for (std::int64_t offset = 0; offset <= kept + 10; ++offset) {
        ASSERT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
    }
    stream_keep_from(stream, 2 * kStreamBufferSize);  // not buffered: nothing happens
    stream_keep_from(stream, kept);
    EXPECT_EQ(stream.bufferOffset + stream.bufferPosition, kept + 11) << "the read position stays";
    for (std::int64_t offset = kept + 11; offset < kept + kStreamBufferSize / 2 + 100; ++offset) {
        ASSERT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]))
            << "offset " << offset;
    }
    ASSERT_EQ(::truncate((folder / "s.bin").c_str(), 0), 0);
    ASSERT_FALSE(stream_seek(stream, kept).failed());
    for (std::int64_t offset = kept; offset < kept + 64; ++offset) {
        ASSERT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
    }
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Streams, ReadFailureIsToldApartFromTheEnd)
{
    TempFolder folder;
    test_support::write_file(folder / "s.bin", "abc");
    FileStream stream;
    {
        test_support::FaultRules faults("read@s.bin#1");
        ASSERT_FALSE(open_binary_read(stream, (folder / "s.bin").c_str()).failed());
        EXPECT_EQ(stream_get(stream), -1);
        EXPECT_TRUE(stream_error(stream));
        EXPECT_STREQ(last_error_text(), "Input/output error");
    }
    (void)stream_close(stream);  // only read
}

// A failed seek is told by its result alone, as a failed system seek is: the error
// indicator stays clear and the stream can be sought again.
TEST(Streams, FailedSeekLeavesTheErrorIndicatorClear)
{
    TempFolder folder;
    test_support::write_file(folder / "s.bin", "abc");
    FileStream stream;
    ASSERT_FALSE(open_binary_read(stream, (folder / "s.bin").c_str()).failed());
    {
        test_support::FaultRules faults("seek@s.bin#1");
        EXPECT_TRUE(stream_seek(stream, 1).failed());
        EXPECT_EQ(last_error_number(), EIO);
        EXPECT_FALSE(stream_error(stream));
    }
    ASSERT_FALSE(stream_seek(stream, 1).failed());
    EXPECT_EQ(stream_get(stream), 'b');
    (void)stream_close(stream);  // only read
}

TEST(FaultInjection, CountsOnlyCallsOnMatchingPaths)
{
    TempFolder folder;
    {
        test_support::FaultRules faults("mkdir@Arkisto#2=28");
        EXPECT_TRUE(create_directory((folder / "Laskut").c_str()));
        EXPECT_TRUE(create_directory((folder / "Laskut/Arkisto").c_str()));
        EXPECT_FALSE(create_directory((folder / "Muut/Arkisto").c_str()));
        EXPECT_STREQ(last_error_text(), "No space left on device");
    }
    EXPECT_FALSE(fault_configure("nosuchop#1"));
}

TEST(FaultInjection, HookRunsItsCommandAndTheCallGoesOn)
{
    TempFolder folder;
    std::string marker = folder / "hook-ran";
    ASSERT_EQ(::setenv("FVS_HOOK", (": > '" + marker + "'").c_str(), 1), 0);
    {
        test_support::FaultRules faults("mkdir@Arkisto#2=hook");
        EXPECT_TRUE(create_directory((folder / "Laskut").c_str()));
        EXPECT_TRUE(create_directory((folder / "Laskut/Arkisto").c_str()));
        EXPECT_FALSE(test_support::exists(marker)) << "the first matching call is not the second";
        EXPECT_TRUE(create_directory((folder / "Muut/").c_str()));
        EXPECT_TRUE(create_directory((folder / "Muut/Arkisto").c_str()));
        EXPECT_TRUE(test_support::exists(marker));
        EXPECT_TRUE(test_support::is_directory(folder / "Muut/Arkisto"));
    }
    ASSERT_EQ(::unsetenv("FVS_HOOK"), 0);
    EXPECT_FALSE(fault_configure("grow@x=hook"));
}

// --- Leases, locks and identities ---

TEST(Leases, AFileOpenForWritingIsBeingWritten)
{
    platform_start();  // a lease break's signal must not end the tests
    TempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "abc");
    int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    FileStream stream;
    ASSERT_TRUE(open_source_read(stream, path.c_str()));
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::BeingWritten);
    EXPECT_FALSE(stream_close(stream).failed());
    ASSERT_EQ(::close(writer), 0);
    ASSERT_TRUE(open_source_read(stream, path.c_str()));
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::Held) << "the writer is gone";
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Leases, AWriterThatOpensTheFileBreaksTheLease)
{
    platform_start();
    TempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "abc");
    FileStream stream;
    ASSERT_TRUE(open_source_read(stream, path.c_str()));
    ASSERT_EQ(take_read_lease(stream), LeaseOutcome::Held);
    int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(read_lease_broken(stream)) << "a reader leaves the lease alone";
    ASSERT_EQ(::close(reader), 0);
    // Not waiting for the lease: the open fails at once, and the break is under way.
    EXPECT_LT(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(read_lease_broken(stream));
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Leases, InjectedOutcomes)
{
    TempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "abc");
    FileStream stream;
    test_support::FaultRules faults("lease@s.xml=11,lease@t.xml=13");
    ASSERT_TRUE(open_source_read(stream, path.c_str()));
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::BeingWritten);
    EXPECT_FALSE(stream_close(stream).failed());
    test_support::write_file(folder / "t.xml", "abc");
    ASSERT_TRUE(open_source_read(stream, (folder / "t.xml").c_str()));
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::Unavailable);
    EXPECT_FALSE(stream_close(stream).failed());
    faults.replace("lease@s.xml#2");
    ASSERT_TRUE(open_source_read(stream, path.c_str()));
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::Held);
    EXPECT_TRUE(read_lease_broken(stream));
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(FolderLocks, ASecondHolderIsBusyUntilTheFirstLetsGo)
{
    TempFolder folder;
    FolderLock first;
    FolderLock second;
    ASSERT_EQ(lock_folder(first, (folder.path() + "/").c_str()), LockOutcome::Locked);
    EXPECT_EQ(lock_folder(second, folder.path().c_str()), LockOutcome::Busy);
    // Another process sees the lock too.
    std::string probe = "flock -n '" + folder.path() + "' true";
    EXPECT_NE(std::system(probe.c_str()), 0);
    unlock_folder(first);
    EXPECT_EQ(wait_for_folder_lock(second), LockOutcome::Locked);
    unlock_folder(second);
    EXPECT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(lock_folder(first, (folder / "missing").c_str()), LockOutcome::Unavailable);
    EXPECT_EQ(wait_for_folder_lock(first), LockOutcome::Unavailable) << "no folder open to wait on";
}

TEST(FolderLocks, InjectedBusyThenTheWaitLocks)
{
    TempFolder folder;
    FolderLock lock;
    test_support::FaultRules faults("lock=11");
    EXPECT_EQ(lock_folder(lock, folder.path().c_str()), LockOutcome::Busy);
    EXPECT_EQ(wait_for_folder_lock(lock), LockOutcome::Locked);
    unlock_folder(lock);
    faults.replace("lock=38");
    EXPECT_EQ(lock_folder(lock, folder.path().c_str()), LockOutcome::Unavailable);
}

TEST(Identities, AnOpenStreamKeepsTheFileItOpenedWhateverThePathNamesNow)
{
    TempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "old");
    test_support::write_file(folder / "new.xml", "new");
    FileStream stream;
    ASSERT_TRUE(open_source_read(stream, path.c_str()));
    FileIdentity opened;
    FileIdentity named;
    ASSERT_FALSE(stream_identity(stream, opened).failed());
    ASSERT_TRUE(query_identity(path.c_str(), named));
    EXPECT_TRUE(same_identity(opened, named));
    ASSERT_EQ(std::rename((folder / "new.xml").c_str(), path.c_str()), 0);
    ASSERT_TRUE(query_identity(path.c_str(), named));
    EXPECT_FALSE(same_identity(opened, named));
    FileIdentity again;
    ASSERT_FALSE(stream_identity(stream, again).failed());
    EXPECT_TRUE(same_identity(opened, again));
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_TRUE(stream_identity(stream, again).failed()) << "a closed stream has no identity";
}

TEST(Streams, ASourceIsNotOpenedThroughASymbolicLink)
{
    TempFolder folder;
    test_support::write_file(folder / "secret.txt", "x");
    ASSERT_EQ(::symlink((folder / "secret.txt").c_str(), (folder / "link.xml").c_str()), 0);
    FileStream stream;
    EXPECT_FALSE(open_source_read(stream, (folder / "link.xml").c_str()));
    EXPECT_EQ(last_error_number(), ELOOP);
    EXPECT_FALSE(open_source_read(stream, folder.path().c_str())) << "nor is a folder";
    ASSERT_TRUE(open_source_read(stream, (folder / "secret.txt").c_str()));
    EXPECT_EQ(stream_get(stream), 'x');
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Streams, AFlushedLineIsInTheFileBeforeTheClose)
{
    TempFolder folder;
    FileStream stream;
    ASSERT_FALSE(open_text_write(stream, (folder / "Log.txt").c_str(), WriteOpen::Truncate).failed());
    const unsigned char bytes[] = {'r', 'i', 'v', 'i', '\n'};
    ASSERT_FALSE(stream_write(stream, bytes, 5).failed());
    EXPECT_EQ(test_support::read_file(folder / "Log.txt"), "");
    EXPECT_FALSE(stream_flush(stream).failed());
    EXPECT_EQ(test_support::read_file(folder / "Log.txt"), "rivi\r\n");
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_TRUE(stream_flush(stream).failed()) << "a closed stream";
}

struct Utf8Case {
    std::string bytes;
    std::string shown;
};

class TerminalForm : public ::testing::TestWithParam<Utf8Case> {};

// The console's lines are code page 850 bytes: on a terminal each is its code page 850
// character, UTF-8 or not (the lines in UTF-8 are written as they are, not through here).
TEST_P(TerminalForm, DecodesEveryByteAsCodePage850)
{
    const Utf8Case& row = GetParam();
    char out[64];
    std::size_t length = console_bytes_to_utf8(row.bytes.data(), row.bytes.size(), out, sizeof(out));
    EXPECT_EQ(std::string(out, length), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalForm,
    ::testing::Values(Utf8Case{"plain", "plain"},
                      Utf8Case{"p\x84\x84ttyi", "p\xc3\xa4\xc3\xa4ttyi"},          // cp850 ä
                      Utf8Case{"\x86\x94\x8f\x8e\x99", "\xc3\xa5\xc3\xb6\xc3\x85\xc3\x84\xc3\x96"},
                      Utf8Case{"\xc3\xa4", "\xe2\x94\x9c\xc3\xb1"},                 // UTF-8 bytes are two characters
                      Utf8Case{"\xe4", "\xc3\xb5"},                                 // cp850 0xE4 is õ
                      Utf8Case{"\xb0", "\xe2\x96\x91"},                             // a box shade
                      Utf8Case{"\xc3", "\xe2\x94\x9c"},                             // a lone lead byte
                      Utf8Case{"\xed\xa0\x80", "\xc3\x9d\xc3\xa1\xc3\x87"}));       // no surrogates

struct Utf16Case {
    std::string bytes;
    std::u16string shown;
};

class ConsoleWindowForm : public ::testing::TestWithParam<Utf16Case> {};

// A Windows console window gets every byte as its code page 850 character, UTF-8 or not.
TEST_P(ConsoleWindowForm, TakesEveryByteAsCodePage850)
{
    const Utf16Case& row = GetParam();
    std::uint16_t out[16];
    std::size_t length = console_bytes_to_utf16(row.bytes.data(), row.bytes.size(), out, 16);
    EXPECT_EQ(std::u16string(out, out + length), row.shown);
}

TEST(TerminalForm, StopsBeforeACharacterThatDoesNotFit)
{
    char out[4] = {0, 0, 0, 0x77};
    EXPECT_EQ(console_bytes_to_utf8("a\xb0", 2, out, 3), 1u) << "the shade takes three bytes";
    EXPECT_EQ(out[3], 0x77);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleWindowForm,
    ::testing::Values(Utf16Case{"Paina\r\n", u"Paina\r\n"},
                      Utf16Case{"\x86\x84\x94\x8f\x8e\x99", u"\u00e5\u00e4\u00f6\u00c5\u00c4\u00d6"},
                      Utf16Case{"\xc3\xa4", u"\u251c\u00f1"},  // UTF-8 bytes are two characters here
                      Utf16Case{"\x80\xd5\xff", u"\u00c7\u0131\u00a0"}));

TEST(ConsoleWindowForm, StopsAtTheRoomGiven)
{
    std::uint16_t out[3] = {0, 0, 0x7777};
    EXPECT_EQ(console_bytes_to_utf16("\x84\x84\x84", 3, out, 2), 2u);
    EXPECT_EQ(out[1], 0x00e4);
    EXPECT_EQ(out[2], 0x7777);
}

}  // namespace

namespace {

std::string pattern_bytes(std::size_t count)
{
    std::string bytes;
    for (std::size_t index = 0; index < count; ++index) {
        bytes.push_back(static_cast<char>('a' + (index * 7) % 26));
    }
    return bytes;
}

TEST(StreamCopy, CopiesTheBufferedBytesAndTheRestExactly)
{
    TempFolder folder;
    std::string bytes = pattern_bytes(3 * static_cast<std::size_t>(kStreamBufferSize) + 123);
    test_support::write_file(folder / "source", bytes);
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_binary_read(source, (folder / "source").c_str()).failed());
    ASSERT_FALSE(stream_seek(source, 10).failed());
    EXPECT_EQ(stream_get(source), static_cast<unsigned char>(bytes[10]));  // part of the file is buffered now
    ASSERT_EQ(create_binary_new(target, (folder / "copy").c_str()), CreateOutcome::Created);
    EXPECT_EQ(stream_copy(source, target, static_cast<std::int64_t>(bytes.size()) - 11).outcome, CopyOutcome::Copied);
    EXPECT_EQ(stream_get(source), -1);
    EXPECT_FALSE(stream_close(target).failed());
    (void)stream_close(source);  // only read
    EXPECT_EQ(test_support::read_file(folder / "copy"), bytes.substr(11));
}

TEST(StreamCopy, SourceShorterThanTheCountIsAShortRead)
{
    TempFolder folder;
    std::string bytes = pattern_bytes(static_cast<std::size_t>(kStreamBufferSize) + 5);
    test_support::write_file(folder / "source", bytes);
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_binary_read(source, (folder / "source").c_str()).failed());
    ASSERT_EQ(create_binary_new(target, (folder / "copy").c_str()), CreateOutcome::Created);
    EXPECT_EQ(stream_copy(source, target, static_cast<std::int64_t>(bytes.size()) + 1).outcome, CopyOutcome::ReadShort);
    EXPECT_FALSE(stream_error(source)) << "the end of the file, not a failed read";
    EXPECT_FALSE(stream_close(target).failed());
    (void)stream_close(source);  // only read
    EXPECT_EQ(test_support::read_file(folder / "copy"), bytes);
}

TEST(StreamCopy, TargetTheSystemCannotCopyIntoGoesThroughTheBuffer)
{
    // The system refuses to copy file to device, so the plain way takes over.
    TempFolder folder;
    std::string bytes = pattern_bytes(2 * static_cast<std::size_t>(kStreamBufferSize) + 9);
    test_support::write_file(folder / "source", bytes);
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_binary_read(source, (folder / "source").c_str()).failed());
    ASSERT_TRUE(open_binary_write(target, "/dev/null"));
    EXPECT_EQ(stream_copy(source, target, static_cast<std::int64_t>(bytes.size())).outcome, CopyOutcome::Copied);
    EXPECT_EQ(stream_get(source), -1);
    EXPECT_FALSE(stream_error(source));
    EXPECT_FALSE(stream_close(target).failed());
    (void)stream_close(source);  // only read
}

TEST(StreamCopy, InjectedFailuresTellTheFailingSide)
{
    TempFolder folder;
    test_support::write_file(folder / "source", "abc");
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_binary_read(source, (folder / "source").c_str()).failed());
    ASSERT_EQ(create_binary_new(target, (folder / "copy").c_str()), CreateOutcome::Created);
    {
        test_support::FaultRules faults("write@copy");
        EXPECT_EQ(stream_copy(source, target, 3).outcome, CopyOutcome::WriteFailed);
        faults.replace("read@source");
        EXPECT_EQ(stream_copy(source, target, 3).outcome, CopyOutcome::ReadShort);
        EXPECT_TRUE(stream_error(source));
    }
    (void)stream_close(target);  // the test's own file
    (void)stream_close(source);  // only read
}

}  // namespace
