// The operating system layer: wildcard matching and order of the directory search, the
// paths of held folders, text reading as Windows text mode gives it, streams, the existence
// query and the console's terminal form, leases, folder locks and identities.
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
#include "held_folder.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using test_support::HeldTempFolder;
using test_support::TempFolder;

// One row of the wildcard table. The name is matched whole, so a pattern that fits only the front
// of it counts as no match: "*.xml" does not take "a.xml.bak".
struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// Carries no state. The rows reach the test through GetParam, and the test runs only for the rows
// that INSTANTIATE_TEST_SUITE_P supplies below.
class Wildcard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Wildcard, MatchesAsTheWindowsSearchDoes)
{
    const MatchCase& row = GetParam();
    EXPECT_EQ(wildcard_match(row.pattern, row.name), row.matches) << row.pattern << " / " << row.name;
}

// The rows that are easy to break: "*.*" takes "LASKU", which has no dot, and "a.*" takes "a" but
// not "ab". ASCII letters match in either case, while bytes 0xE4 and 0xC4 stay different. For
// "*a*b" against "xxaxxbxb" the first b is not the end of the name, so the matcher has to go back
// and let the second star take more until it reaches the last b.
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
    HeldTempFolder folder;
    // Each file holds its own name as its content, so its expected size is the length of its name:
    // 5 for "a.txt", 6 for "_a.txt".
    for (const char* name : {"_a.txt", "B.txt", "a.txt", "c.xml"}) {
        test_support::write_file(folder / name, name);
    }
    test_support::make_folder(folder / "Arkisto");
    std::vector<std::string> seen;
    DirectoryEntry entry{};
    // The first match is already in entry when this returns, which is why the loop below handles
    // an entry before it asks for the next one.
    ASSERT_EQ(search_first_at(folder.held(), "*.*", entry).outcome, SearchOutcome::Entry);
    // Created after the search started: not in its snapshot.
    test_support::write_file(folder / "0-new.txt", "x");
    do {
        // The test creates no name with a leading dot, so what comes here can only be "." or "..".
        // They are checked to be folders and kept out of the list, and the test holds whether or
        // not the search reports them.
        if (entry.name[0] == '.') {
            EXPECT_TRUE(entry.isDirectory);
            continue;
        }
        // Folders are marked with a slash and without a size, since a folder's size depends on the
        // file system.
        seen.push_back(std::string(entry.name) + (entry.isDirectory ? "/" : ":" + std::to_string(entry.size)));
    } while (search_next(entry));
    // Takes no argument: the snapshot and the position in it are kept behind the search functions
    // and not in entry, so the end has to be told to them separately.
    search_end();
    // The order ignores case: "a.txt" comes before "Arkisto" because '.' is below 'R', and "B.txt"
    // falls between the a and c names. The underscore comes last, as it does when letters compare
    // as capitals: '_' is 0x5F, above 'C' at 0x43 but below 'c' at 0x63. "0-new.txt" would have
    // come first had it been in the snapshot.
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt:5", "Arkisto/", "B.txt:5", "c.xml:5", "_a.txt:6"}));
}

TEST(DirectorySearch, NoMatchGivesNoEntry)
{
    HeldTempFolder folder;
    // The folder is not empty, so the missing entry below is due to the pattern and not to an
    // empty folder.
    test_support::write_file(folder / "a.txt", "a");
    DirectoryEntry entry{};
    EXPECT_EQ(search_first_at(folder.held(), "*.xml", entry).outcome, SearchOutcome::NoEntry);
}

// --- The paths of held folders ---

struct HoldCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores only.
    const char* label;
    std::string path;  // below the test's folder, which holds "Arkisto", the file "Laskut" and a few links
    HoldOutcome outcome;
    // The errno value expected with the outcome. It is 0 for a held folder and also for
    // NotAFolder, which is an answer of its own and not a system error.
    int error;
    std::string heldPath;  // the held folder's path below the test's folder, when held
};

class HoldFolderPath : public ::testing::TestWithParam<HoldCase> {};

// A folder's text may use "\\" as well as "/" and end with either; the held folder keeps its
// path mapped and without the trailing separator. A missing folder, a file and a level behind
// a file are told apart: a missing folder cannot be searched, so a search over one is no
// question any more.
TEST_P(HoldFolderPath, MapsSeparatorsAndTellsWhatIsNoFolder)
{
    const HoldCase& row = GetParam();
    TempFolder folder;
    test_support::make_folder(folder / "Arkisto");
    test_support::write_file(folder / "Laskut", "a file");
    // The two links point at each other. A link may be made before its target exists, so the first
    // call succeeds, and resolving either name afterwards goes round until the system gives ELOOP.
    ASSERT_EQ(::symlink((folder / "kierros2").c_str(), (folder / "kierros1").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "kierros1").c_str(), (folder / "kierros2").c_str()), 0);
    HeldFolder held;
    // The row's text is appended as it stands, because its separators are what is being tested;
    // joining it with the folder's operator would add one.
    HoldResult result = hold_folder(held, (folder.path() + row.path).c_str(), false);
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.error.number, row.error);
    if (row.outcome == HoldOutcome::Held) {
        // Compares the stored text only. That the handle behind it is the right folder is shown
        // separately below, by identity.
        EXPECT_EQ(std::string(held.path), folder.path() + row.heldPath);
        FileIdentity heldIdentity{};
        FileIdentity named{};
        ASSERT_FALSE(folder_identity(held, heldIdentity).failed());
        // A second hold, on the parent, lets "Arkisto" be looked up without going through the
        // folder under test. The name is fixed, so a new row that expects Held must name Arkisto
        // or this check has to change with it.
        HeldFolder base;
        ASSERT_EQ(hold_folder(base, folder.path().c_str(), false).outcome, HoldOutcome::Held);
        ASSERT_FALSE(identity_at(base, "Arkisto", named).failed());
        EXPECT_TRUE(same_identity(heldIdentity, named)) << "the folder the text names";
        release_folder(base);
    } else {
        EXPECT_FALSE(folder_is_held(held));
    }
    // Also reached by the rows where nothing was held, so releasing a folder that is not held has
    // to be harmless.
    release_folder(held);
}

// "/Laskut" is NotAFolder with error 0, while "/Laskut/x" fails with ENOTDIR because the file
// stands in the middle of the path. Trailing separators go before the folder is opened, whatever
// their mix, so "\\Laskut\\" gives the same answer as "/Laskut". The last row has
// kPlatformPathRoom characters after its slash and so cannot fit, whatever the length of the test
// folder's path.
INSTANTIATE_TEST_SUITE_P(
    Table, HoldFolderPath,
    ::testing::Values(HoldCase{"slashes", "/Arkisto", HoldOutcome::Held, 0, "/Arkisto"},
                      HoldCase{"backslashes", "\\Arkisto", HoldOutcome::Held, 0, "/Arkisto"},
                      HoldCase{"trailing_slash", "/Arkisto/", HoldOutcome::Held, 0, "/Arkisto"},
                      HoldCase{"trailing_backslash", "\\Arkisto\\", HoldOutcome::Held, 0, "/Arkisto"},
                      HoldCase{"trailing_separators", "/Arkisto/\\/", HoldOutcome::Held, 0, "/Arkisto"},
                      HoldCase{"missing", "/Puuttuu", HoldOutcome::Failed, ENOENT, ""},
                      HoldCase{"missing_level_on_the_way", "\\Puuttuu\\Arkisto", HoldOutcome::Failed, ENOENT, ""},
                      HoldCase{"a_file", "/Laskut", HoldOutcome::NotAFolder, 0, ""},
                      HoldCase{"a_file_with_a_separator", "\\Laskut\\", HoldOutcome::NotAFolder, 0, ""},
                      HoldCase{"behind_a_file", "/Laskut/x", HoldOutcome::Failed, ENOTDIR, ""},
                      HoldCase{"links_in_a_loop", "/kierros1", HoldOutcome::Failed, ELOOP, ""},
                      HoldCase{"too_long", "/" + std::string(kPlatformPathRoom, 'x'), HoldOutcome::Failed, ENAMETOOLONG, ""}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.label); });

TEST(HoldFolder, AnEmptyTextNamesNoFolder)
{
    HeldFolder held;
    // An empty text must not come to mean the current folder or the root. It fails with ENOENT,
    // the error POSIX gives for an empty path.
    HoldResult result = hold_folder(held, "", false);
    EXPECT_EQ(result.outcome, HoldOutcome::Failed);
    EXPECT_EQ(result.error.number, ENOENT);
}

// --- The existence query ---

TEST(EntryQuery, TellsTheThreeOutcomesApart)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "Laskut", "a file");
    test_support::make_folder(folder / "Arkisto");
    // The target is never created. The query describes the link itself, so a dangling link still
    // occupies its name and must not be reported as None.
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "Arkisto").c_str(), (folder / "to_a_folder").c_str()), 0);
    struct Row {
        const char* name;
        EntryKind kind;
    };
    // Both links come out as Other: following them would turn "dangling" into None and
    // "to_a_folder" into Directory. None is a regular answer as well, so its error stays clear.
    for (const Row& row : {Row{"Laskut", EntryKind::Other}, Row{"Arkisto", EntryKind::Directory},
                           Row{"Puuttuu", EntryKind::None}, Row{"dangling", EntryKind::Other},
                           Row{"to_a_folder", EntryKind::Other}}) {
        QueryResult result = query_entry_at(folder.held(), row.name);
        EXPECT_EQ(result.kind, row.kind) << row.name;
        EXPECT_FALSE(result.error.failed()) << row.name;
    }
}

// A query that fails is neither no entry nor a taken name: it gives its error, which the
// caller tells, and names that are no one entry of the folder are refused before the system
// is asked.
TEST(EntryQuery, AFailedQueryGivesItsError)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "Laskut", "a file");
    struct Row {
        std::string name;
        int error;
    };
    // The first name is 260 bytes long, over the 255 that common Linux file systems allow for one
    // entry. The backslash is refused along with the slash because paths here treat both as
    // separators.
    for (const Row& row : {Row{std::string(256, 'x') + ".xml", ENAMETOOLONG}, Row{"Laskut/x.xml", EINVAL},
                           Row{"Laskut\\x.xml", EINVAL}, Row{"..", EINVAL}, Row{".", EINVAL}, Row{"", EINVAL}}) {
        QueryResult result = query_entry_at(folder.held(), row.name.c_str());
        EXPECT_EQ(result.kind, EntryKind::Failed) << row.name;
        EXPECT_EQ(result.error.number, row.error) << row.name;
    }
    // A rule reads operation@name=errno, and 13 is EACCES on Linux. Without a # count it hits the
    // first matching call only, so the repeated query below gets the real answer.
    test_support::FaultRules faults("query@Laskut=13");
    QueryResult failed = query_entry_at(folder.held(), "Laskut");
    EXPECT_EQ(failed.kind, EntryKind::Failed);
    EXPECT_EQ(failed.error.number, EACCES);
    EXPECT_EQ(query_entry_at(folder.held(), "Laskut").kind, EntryKind::Other) << "only the first query fails";
    // 17 is EEXIST. No entry has this name, so the answer Other can only come from how the query
    // treats that error, and it leaves no error in the result.
    faults.replace("query@Puuttuu=17");
    QueryResult taken = query_entry_at(folder.held(), "Puuttuu");
    EXPECT_EQ(taken.kind, EntryKind::Other) << "EEXIST makes the name look taken";
    EXPECT_FALSE(taken.error.failed());
}

TEST(Streams, CreateNewNeverEmptiesAnExistingEntry)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "taken.xml", "keep");
    // The link leads to a name that does not exist. A creation that followed it would make
    // "nowhere" and report success, so the link itself has to count as the existing entry.
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling.xml").c_str()), 0);
    FileStream stream;
    for (const char* name : {"taken.xml", "dangling.xml"}) {
        // The same stream goes through both refusals and is then used for the creation that
        // succeeds, so a refused creation must leave it ready for another open.
        CreateResult taken = create_new_at(stream, folder.held(), name);
        EXPECT_EQ(taken.outcome, CreateOutcome::Exists) << name;
        EXPECT_EQ(taken.error.number, EEXIST) << name;
    }
    EXPECT_EQ(test_support::read_file(folder / "taken.xml"), "keep");
    EXPECT_FALSE(test_support::exists(folder / "nowhere"));
    ASSERT_EQ(create_new_at(stream, folder.held(), "free.xml").outcome, CreateOutcome::Created);
    // This stream is not a text stream: the line feed has to reach the file as one byte, with no
    // carriage return put before it.
    const unsigned char bytes[] = {'a', '\n', 'b'};
    EXPECT_FALSE(stream_write(stream, bytes, 3).failed());
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_EQ(test_support::read_file(folder / "free.xml"), "a\nb");
}

TEST(Streams, TextWritingEndsLinesWithCarriageReturnLineFeed)
{
    HeldTempFolder folder;
    FileStream stream;
    ASSERT_FALSE(open_text_write_at(stream, folder.held(), "t.txt", WriteOpen::Truncate).failed());
    // Four bytes go in and six reach the file. Each line feed gets its own carriage return, also
    // when two follow each other.
    const unsigned char bytes[] = {'a', '\n', '\n', 'b'};
    EXPECT_FALSE(stream_write(stream, bytes, 4).failed());
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_EQ(test_support::read_file(folder / "t.txt"), "a\r\n\r\nb");
}

// Collects the lines of a text file. A file that cannot be opened gives an empty list, the same as
// an empty file, so callers compare with lines they know to be there. The capacity includes the
// terminating zero.
std::vector<std::string> read_lines(const std::string& path, int capacity)
{
    FileStream stream;
    std::vector<std::string> lines;
    if (open_text_read(stream, path.c_str()).failed()) {
        return lines;
    }
    std::vector<char> line(static_cast<std::size_t>(capacity));
    // The result is 0 or less when there is nothing more to read, whether at the end or after a
    // failure; the check after the loop tells the two apart.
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
    // The literal is split after \x1a because a hex escape takes as many digits as follow, and the
    // d of "d=4" would be read as one of them. The carriage return before "=2" has no line feed
    // after it and stays in the line; the text behind the 0x1A byte is never returned.
    test_support::write_file(folder / "p.txt", "a=1\r\nb\r=2\nc=3\r\n\x1a" "d=4\r\n");
    EXPECT_EQ(read_lines(folder / "p.txt", 2000), (std::vector<std::string>{"a=1\n", "b\r=2\n", "c=3\n"}));
}

TEST(Streams, LongLinesArriveInPiecesOfAtMostCapacityLessOne)
{
    TempFolder folder;
    // The file has 4001 bytes. With a capacity of 2000 a piece carries at most 1999 and the
    // terminating zero, so the reads give 1999, 1999 and the last 2 with the line feed. Only the
    // final piece ends in a line feed, which is how a caller can tell that a line goes on.
    test_support::write_file(folder / "p.txt", std::string(4000, 'x') + "\n");
    auto lines = read_lines(folder / "p.txt", 2000);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 1999u);
    EXPECT_EQ(lines[1].size(), 1999u);
    EXPECT_EQ(lines[2], "xx\n");
}

TEST(Streams, AFolderCannotBeOpenedForReading)
{
    HeldTempFolder folder;
    test_support::make_folder(folder / "Arkisto");
    FileStream stream;
    // Linux lets a folder be opened read-only and fails only at the first read. The open functions
    // therefore have to find this out themselves for the error to arrive here.
    EXPECT_EQ(open_text_read(stream, folder.path().c_str()).number, EISDIR) << "the parameter file, by its path";
    EXPECT_EQ(open_source_at(stream, folder.held(), "Arkisto").number, EISDIR) << "a material file";
    // Both refusals leave the stream closed, so there is nothing to close at the end of this test.
    EXPECT_FALSE(stream_is_open(stream));
}

TEST(Streams, SeekAndByteReadsAcrossTheBufferBoundary)
{
    HeldTempFolder folder;
    std::string bytes;
    // The extra 17 bytes make the file end inside a buffer and not on its boundary.
    for (int index = 0; index < 3 * kStreamBufferSize + 17; ++index) {
        bytes.push_back(static_cast<char>('a' + index % 26));
    }
    test_support::write_file(folder / "s.bin", bytes);
    FileStream stream;
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.bin").failed());
    // From kStreamBufferSize - 1 the first byte is the last of a buffer's length and the second
    // needs the next one. The offset after it jumps forward past what was read, and 3 goes back to
    // the start of the file.
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{kStreamBufferSize - 1},
                                std::int64_t{2 * kStreamBufferSize + 5}, std::int64_t{3}}) {
        ASSERT_FALSE(stream_seek(stream, offset).failed());
        EXPECT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
        EXPECT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset) + 1]));
    }
    ASSERT_FALSE(stream_seek(stream, static_cast<std::int64_t>(bytes.size()) - 1).failed());
    EXPECT_EQ(stream_get(stream), static_cast<unsigned char>(bytes.back()));
    // The end is -1, outside the range of byte values, and leaves the error indicator clear.
    EXPECT_EQ(stream_get(stream), -1);
    EXPECT_FALSE(stream_error(stream));
    std::string block(bytes.size(), '\0');
    ASSERT_FALSE(stream_seek(stream, 0).failed());
    // Asks for 10 bytes more than the file has. The result is the count that arrived, and a short
    // count at the end is not an error.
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
    HeldTempFolder folder;
    std::string bytes;
    for (int index = 0; index < 3 * kStreamBufferSize; ++index) {
        bytes.push_back(static_cast<char>('a' + index % 23));
    }
    test_support::write_file(folder / "s.bin", bytes);
    FileStream stream;
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.bin").failed());
    // Three quarters into the first buffer: far enough that reading on soon needs a refill, with a
    // quarter of a buffer behind it that has to survive that refill.
    const std::int64_t kept = kStreamBufferSize * 3 / 4;
    ASSERT_FALSE(stream_seek(stream, 0).failed());
    for (std::int64_t offset = 0; offset <= kept + 10; ++offset) {
        // The loop ends after the byte at kept + 10, which leaves the read position at kept + 11.
        ASSERT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
    }
    stream_keep_from(stream, 2 * kStreamBufferSize);  // not buffered: nothing happens
    stream_keep_from(stream, kept);
    // The two fields together are the read position in the file. Keeping an offset may move bytes
    // inside the buffer, but their sum must not change or the next read would skip or repeat
    // bytes.
    EXPECT_EQ(stream.bufferOffset + stream.bufferPosition, kept + 11) << "the read position stays";
    // Reads on to 100 bytes past one and a quarter buffers from the start of the file, which is
    // beyond the first buffer, so at least one refill happens while the bytes from kept must stay.
    for (std::int64_t offset = kept + 11; offset < kept + kStreamBufferSize / 2 + 100; ++offset) {
        ASSERT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]))
            << "offset " << offset;
    }
    // With the file emptied, the bytes compared below can only come from memory. Had the refill
    // dropped them, the seek would lead to a fresh read and the end of the file.
    ASSERT_EQ(::truncate((folder / "s.bin").c_str(), 0), 0);
    ASSERT_FALSE(stream_seek(stream, kept).failed());
    for (std::int64_t offset = kept; offset < kept + 64; ++offset) {
        ASSERT_EQ(stream_get(stream), static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
    }
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Streams, ReadFailureIsToldApartFromTheEnd)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "s.bin", "abc");
    FileStream stream;
    {
        // A rule without an errno gives EIO, as the error text below shows. It is in force before
        // the open, but the failure appears only at the first byte, because opening the source
        // does not read it.
        test_support::FaultRules faults("read@s.bin#1");
        ASSERT_FALSE(open_source_at(stream, folder.held(), "s.bin").failed());
        EXPECT_EQ(stream_get(stream), -1);
        EXPECT_TRUE(stream_error(stream));
        EXPECT_STREQ(error_text(stream.error), "Input/output error");
    }
    // The rule ended with the block above, so from here the reads reach the file again. The stream
    // stays usable after a failed read and needs no new open.
    ASSERT_FALSE(stream_seek(stream, 0).failed());
    EXPECT_FALSE(stream_error(stream));
    EXPECT_FALSE(stream.error.failed()) << "a seek clears the indicator and its error";
    for (char expected : std::string("abc")) {
        EXPECT_EQ(stream_get(stream), expected);
    }
    EXPECT_EQ(stream_get(stream), -1);
    EXPECT_FALSE(stream_error(stream)) << "the end of the file is no failure";
    EXPECT_FALSE(stream.error.failed());
    (void)stream_close(stream);  // only read
}

// A failed seek is told by its result alone, as a failed system seek is: the error
// indicator stays clear and the stream can be sought again.
TEST(Streams, FailedSeekLeavesTheErrorIndicatorClear)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "s.bin", "abc");
    FileStream stream;
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.bin").failed());
    {
        // The failure comes even for an offset inside a three byte file from which nothing has
        // been read yet, and stream_seek hands it back as EIO.
        test_support::FaultRules faults("seek@s.bin#1");
        EXPECT_EQ(stream_seek(stream, 1).number, EIO);
        EXPECT_FALSE(stream_error(stream));
    }
    ASSERT_FALSE(stream_seek(stream, 1).failed());
    EXPECT_EQ(stream_get(stream), 'b');
    (void)stream_close(stream);  // only read
}

// The creation of a missing folder: what a held folder made with create gives.
HoldOutcome make_folder(const std::string& path, SysError& error)
{
    HeldFolder held;
    // The third argument is create: a missing folder is made and reported as Created, which
    // differs from Held for one that was there.
    HoldResult result = hold_folder(held, path.c_str(), true);
    // The hold is dropped at once and only the folder on disk remains. This also runs after a
    // failure, when nothing was held; result has its own copy of the error.
    release_folder(held);
    error = result.error;
    return result.outcome;
}

TEST(FaultInjection, CountsOnlyCallsOnMatchingPaths)
{
    TempFolder folder;
    SysError error;
    {
        // 28 is ENOSPC and #2 picks the second matching call. Making "Laskut" and "Muut" does not
        // match and is not counted, "Laskut/Arkisto" is the first match, and "Muut/Arkisto" is the
        // second and fails.
        test_support::FaultRules faults("mkdir@Arkisto#2=28");
        EXPECT_EQ(make_folder(folder / "Laskut", error), HoldOutcome::Created);
        EXPECT_EQ(make_folder(folder / "Laskut/Arkisto", error), HoldOutcome::Created);
        EXPECT_EQ(make_folder(folder / "Muut", error), HoldOutcome::Created);
        EXPECT_EQ(make_folder(folder / "Muut/Arkisto", error), HoldOutcome::Failed);
        EXPECT_STREQ(error_text(error), "No space left on device");
        EXPECT_FALSE(test_support::exists(folder / "Muut/Arkisto"));
    }
    // An operation name that is not known is refused, so a mistyped rule fails its test and does
    // not pass by injecting nothing.
    EXPECT_FALSE(fault_configure("nosuchop#1"));
}

TEST(FaultInjection, HookRunsItsCommandAndTheCallGoesOn)
{
    TempFolder folder;
    std::string marker = folder / "hook-ran";
    // The command creates an empty file through the shell, so the marker's existence shows that it
    // ran. The quotes keep a path with spaces in one piece.
    ASSERT_EQ(::setenv("FVS_HOOK", (": > '" + marker + "'").c_str(), 1), 0);
    {
        test_support::FaultRules faults("mkdir@Arkisto#2=hook");
        SysError error;
        EXPECT_EQ(make_folder(folder / "Laskut", error), HoldOutcome::Created);
        EXPECT_EQ(make_folder(folder / "Laskut/Arkisto", error), HoldOutcome::Created);
        EXPECT_FALSE(test_support::exists(marker)) << "the first matching call is not the second";
        EXPECT_EQ(make_folder(folder / "Muut/", error), HoldOutcome::Created);
        EXPECT_EQ(make_folder(folder / "Muut/Arkisto", error), HoldOutcome::Created);
        EXPECT_TRUE(test_support::exists(marker));
        EXPECT_TRUE(test_support::is_directory(folder / "Muut/Arkisto"));
    }
    // The environment belongs to the whole test process, so the variable is removed before other
    // tests run.
    ASSERT_EQ(::unsetenv("FVS_HOOK"), 0);
    // Not every operation takes a hook: for grow the rule is refused at configuration.
    EXPECT_FALSE(fault_configure("grow@x=hook"));
}

// --- Leases, locks and identities ---

TEST(Leases, AFileOpenForWritingIsBeingWritten)
{
    platform_start();  // a lease break's signal must not end the tests
    HeldTempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "abc");
    // Linux grants a read lease only while no one has the file open for writing. This plain
    // descriptor is the writer, although it belongs to the same process and never writes a byte.
    int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    FileStream stream;
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.xml").failed());
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::BeingWritten);
    EXPECT_FALSE(stream_close(stream).failed());
    ASSERT_EQ(::close(writer), 0);
    // The lease belongs to the open file, so the second attempt starts from a new open once the
    // writer is closed.
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.xml").failed());
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::Held) << "the writer is gone";
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Leases, AWriterThatOpensTheFileBreaksTheLease)
{
    platform_start();
    HeldTempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "abc");
    FileStream stream;
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.xml").failed());
    ASSERT_EQ(take_read_lease(stream), LeaseOutcome::Held);
    // Read-only opens do not conflict with a read lease, so this one succeeds at once and starts
    // no break.
    int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(read_lease_broken(stream)) << "a reader leaves the lease alone";
    ASSERT_EQ(::close(reader), 0);
    // Not waiting for the lease: the open fails at once, and the break is under way.
    EXPECT_LT(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
    // O_NONBLOCK is what makes the open return. A waiting open would stop this thread, which is
    // also the one that holds the lease, until the system's time for lease breaks ran out.
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(read_lease_broken(stream));
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Leases, InjectedOutcomes)
{
    HeldTempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "abc");
    FileStream stream;
    // Rules are separated by commas and count on their own. 11 is EAGAIN, the system's answer when
    // someone writes the file, and becomes BeingWritten; 13 is EACCES and becomes Unavailable.
    test_support::FaultRules faults("lease@s.xml=11,lease@t.xml=13");
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.xml").failed());
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::BeingWritten);
    EXPECT_FALSE(stream_close(stream).failed());
    test_support::write_file(folder / "t.xml", "abc");
    ASSERT_FALSE(open_source_at(stream, folder.held(), "t.xml").failed());
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::Unavailable);
    EXPECT_FALSE(stream_close(stream).failed());
    // Taking the lease and asking whether it is broken both count as lease calls. Replacing the
    // rules starts the count again, so the take is the first call and succeeds, and the question
    // is the second: when it fails, the lease is reported as broken.
    faults.replace("lease@s.xml#2");
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.xml").failed());
    EXPECT_EQ(take_read_lease(stream), LeaseOutcome::Held);
    EXPECT_TRUE(read_lease_broken(stream));
    EXPECT_FALSE(stream_close(stream).failed());
}

// Two holds of one folder, as two runs have it: the lock is the folder's, not the hold's.
TEST(FolderLocks, ASecondHolderIsBusyUntilTheFirstLetsGo)
{
    TempFolder folder;
    // Each hold opens the folder anew. A flock lock belongs to the open file description, so two
    // opens compete even inside one process, which lets one test play both runs.
    HeldFolder first;
    HeldFolder second;
    ASSERT_EQ(hold_folder(first, (folder.path() + "/").c_str(), false).outcome, HoldOutcome::Held);
    ASSERT_EQ(hold_folder(second, folder.path().c_str(), false).outcome, HoldOutcome::Held);
    ASSERT_EQ(lock_held_folder(first, false).outcome, LockOutcome::Locked);
    // The second argument says whether to wait. With false a taken lock is answered at once as
    // Busy, with EWOULDBLOCK as its error.
    LockResult busy = lock_held_folder(second, false);
    EXPECT_EQ(busy.outcome, LockOutcome::Busy);
    EXPECT_EQ(busy.error.number, EWOULDBLOCK);
    // Another process sees the lock too.
    std::string probe = "flock -n '" + folder.path() + "' true";
    // With -n the flock tool ends with a nonzero status when it cannot get the lock at once;
    // otherwise it runs "true" and gives 0.
    EXPECT_NE(std::system(probe.c_str()), 0);
    unlock_held_folder(first);
    // Waiting is possible here only because the first hold has let go. Before that, this call
    // would block the one thread that could unlock.
    EXPECT_EQ(lock_held_folder(second, true).outcome, LockOutcome::Locked);
    unlock_held_folder(second);
    EXPECT_EQ(std::system(probe.c_str()), 0);
    release_folder(first);
    release_folder(second);
    // Releasing cleared the first hold, so there is no descriptor to lock. Even a waiting call
    // returns at once, with EBADF.
    LockResult none = lock_held_folder(first, true);
    EXPECT_EQ(none.outcome, LockOutcome::Unavailable) << "no folder held to wait on";
    EXPECT_EQ(none.error.number, EBADF);
}

TEST(FolderLocks, InjectedBusyThenTheWaitLocks)
{
    HeldTempFolder folder;
    // A rule without @ applies to whatever folder is locked. It hits the first call only, so the
    // waiting call after it takes the real lock.
    test_support::FaultRules faults("lock=11");
    EXPECT_EQ(lock_held_folder(folder.held(), false).outcome, LockOutcome::Busy);
    EXPECT_EQ(lock_held_folder(folder.held(), true).outcome, LockOutcome::Locked);
    unlock_held_folder(folder.held());
    // 38 is ENOSYS: locking is not available there at all. That must not look like Busy, where
    // waiting would help.
    faults.replace("lock=38");
    LockResult unavailable = lock_held_folder(folder.held(), false);
    EXPECT_EQ(unavailable.outcome, LockOutcome::Unavailable);
    EXPECT_EQ(unavailable.error.number, ENOSYS);
}

TEST(Identities, AnOpenStreamKeepsTheFileItOpenedWhateverThePathNamesNow)
{
    HeldTempFolder folder;
    std::string path = folder / "s.xml";
    test_support::write_file(path, "old");
    test_support::write_file(folder / "new.xml", "new");
    FileStream stream;
    ASSERT_FALSE(open_source_at(stream, folder.held(), "s.xml").failed());
    FileIdentity opened;
    FileIdentity named;
    // The identity is taken from the open stream and from the name in turn. They agree as long as
    // the name still leads to the opened file.
    ASSERT_FALSE(stream_identity(stream, opened).failed());
    ASSERT_FALSE(identity_at(folder.held(), "s.xml", named).failed());
    EXPECT_TRUE(same_identity(opened, named));
    // The rename puts the other file under the path in one step. The old file loses its name but
    // lives on while the stream has it open, so the stream's identity stays as it was and only the
    // name's changes.
    ASSERT_EQ(std::rename((folder / "new.xml").c_str(), path.c_str()), 0);
    ASSERT_FALSE(identity_at(folder.held(), "s.xml", named).failed());
    EXPECT_FALSE(same_identity(opened, named));
    FileIdentity again;
    ASSERT_FALSE(stream_identity(stream, again).failed());
    EXPECT_TRUE(same_identity(opened, again));
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_TRUE(stream_identity(stream, again).failed()) << "a closed stream has no identity";
}

TEST(Streams, ASourceIsNotOpenedThroughASymbolicLink)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "secret.txt", "x");
    ASSERT_EQ(::symlink((folder / "secret.txt").c_str(), (folder / "link.xml").c_str()), 0);
    test_support::make_folder(folder / "Arkisto");
    FileStream stream;
    // ELOOP is the system's answer when an open that must not follow links meets one, so a single
    // link with a good target is enough to get it.
    EXPECT_EQ(open_source_at(stream, folder.held(), "link.xml").number, ELOOP);
    EXPECT_EQ(open_source_at(stream, folder.held(), "Arkisto").number, EISDIR) << "nor is a folder";
    // The link's target opens under its own name, so the refusal above was due to the link and not
    // to the file.
    ASSERT_FALSE(open_source_at(stream, folder.held(), "secret.txt").failed());
    EXPECT_EQ(stream_get(stream), 'x');
    EXPECT_FALSE(stream_close(stream).failed());
}

TEST(Streams, AFlushedLineIsInTheFileBeforeTheClose)
{
    HeldTempFolder folder;
    FileStream stream;
    ASSERT_FALSE(open_text_write_at(stream, folder.held(), "Log.txt", WriteOpen::Truncate).failed());
    const unsigned char bytes[] = {'r', 'i', 'v', 'i', '\n'};
    ASSERT_FALSE(stream_write(stream, bytes, 5).failed());
    // The line is still in the stream's buffer: writing alone puts nothing in the file as long as
    // the buffer has room.
    EXPECT_EQ(test_support::read_file(folder / "Log.txt"), "");
    EXPECT_FALSE(stream_flush(stream).failed());
    // The flush also carries the text form, so the file has the carriage return before the stream
    // is closed.
    EXPECT_EQ(test_support::read_file(folder / "Log.txt"), "rivi\r\n");
    EXPECT_FALSE(stream_close(stream).failed());
    EXPECT_TRUE(stream_flush(stream).failed()) << "a closed stream";
}

// One row: the raw bytes of a console line and the UTF-8 text a terminal should get for them.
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
    // The result is the number of bytes written and no terminating zero is counted on, so the text
    // is built from the length.
    std::size_t length = console_bytes_to_utf8(row.bytes.data(), row.bytes.size(), out, sizeof(out));
    EXPECT_EQ(std::string(out, length), row.shown);
}

// The output may be longer than the input: 0x84 becomes two bytes and 0xB0 three. Input that
// happens to be valid UTF-8 gets no special treatment, so the bytes C3 A4 come out as two
// characters, and no input is refused as malformed.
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

// One row: the raw bytes of a console line and the UTF-16 text a console window should get for
// them.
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
    // The room is counted in UTF-16 units and not in bytes, so it is 16 here where the UTF-8 test
    // passes sizeof(out).
    std::size_t length = console_bytes_to_utf16(row.bytes.data(), row.bytes.size(), out, 16);
    EXPECT_EQ(std::u16string(out, out + length), row.shown);
}

// A plain test may share the name of the parameterized fixture, because the rows' suite is
// registered under the prefix "Table/".
TEST(TerminalForm, StopsBeforeACharacterThatDoesNotFit)
{
    // The last byte lies outside the room of 3 that is passed and acts as a guard. 'a' takes one
    // byte and leaves two, so the shade is left out whole and not cut in the middle of its
    // sequence.
    char out[4] = {0, 0, 0, 0x77};
    EXPECT_EQ(console_bytes_to_utf8("a\xb0", 2, out, 3), 1u) << "the shade takes three bytes";
    EXPECT_EQ(out[3], 0x77);
}

// Each byte gives exactly one unit, so the output is as long as the input. Carriage return and
// line feed pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleWindowForm,
    ::testing::Values(Utf16Case{"Paina\r\n", u"Paina\r\n"},
                      Utf16Case{"\x86\x84\x94\x8f\x8e\x99", u"\u00e5\u00e4\u00f6\u00c5\u00c4\u00d6"},
                      Utf16Case{"\xc3\xa4", u"\u251c\u00f1"},  // UTF-8 bytes are two characters here
                      Utf16Case{"\x80\xd5\xff", u"\u00c7\u0131\u00a0"}));

TEST(ConsoleWindowForm, StopsAtTheRoomGiven)
{
    // The third unit is the guard: three characters are offered with room for two, and the
    // function has to stop after the second.
    std::uint16_t out[3] = {0, 0, 0x7777};
    EXPECT_EQ(console_bytes_to_utf16("\x84\x84\x84", 3, out, 2), 2u);
    EXPECT_EQ(out[1], 0x00e4);
    EXPECT_EQ(out[2], 0x7777);
}

}  // namespace

namespace {

// Steps through the letters seven at a time: a, h, o, v, c and so on. As 7 and 26 have no common
// factor, all 26 letters come before the pattern repeats, so a copy shifted by a few bytes does
// not compare equal.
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
    HeldTempFolder folder;
    std::string bytes = pattern_bytes(3 * static_cast<std::size_t>(kStreamBufferSize) + 123);
    test_support::write_file(folder / "source", bytes);
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_source_at(source, folder.held(), "source").failed());
    // Seeking to 10 and reading one byte leaves the read position at 11 with later bytes already
    // buffered. The copy has to start at that position, not at the start of the buffer or behind
    // it, so the count is the size less 11.
    ASSERT_FALSE(stream_seek(source, 10).failed());
    EXPECT_EQ(stream_get(source), static_cast<unsigned char>(bytes[10]));  // part of the file is buffered now
    ASSERT_EQ(create_new_at(target, folder.held(), "copy").outcome, CreateOutcome::Created);
    EXPECT_EQ(stream_copy(source, target, static_cast<std::int64_t>(bytes.size()) - 11).outcome, CopyOutcome::Copied);
    // The copy moves the source's read position along, so the next read finds the end.
    EXPECT_EQ(stream_get(source), -1);
    // The target is closed before its content is compared, since written bytes may stay in its
    // buffer until then.
    EXPECT_FALSE(stream_close(target).failed());
    (void)stream_close(source);  // only read
    EXPECT_EQ(test_support::read_file(folder / "copy"), bytes.substr(11));
}

TEST(StreamCopy, SourceShorterThanTheCountIsAShortRead)
{
    HeldTempFolder folder;
    std::string bytes = pattern_bytes(static_cast<std::size_t>(kStreamBufferSize) + 5);
    test_support::write_file(folder / "source", bytes);
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_source_at(source, folder.held(), "source").failed());
    ASSERT_EQ(create_new_at(target, folder.held(), "copy").outcome, CreateOutcome::Created);
    // The count is one more than the file has. The bytes that exist are still copied, as the
    // comparison at the end shows, and only the outcome tells that one was missing.
    EXPECT_EQ(stream_copy(source, target, static_cast<std::int64_t>(bytes.size()) + 1).outcome, CopyOutcome::ReadShort);
    EXPECT_FALSE(stream_error(source)) << "the end of the file, not a failed read";
    EXPECT_FALSE(stream_close(target).failed());
    (void)stream_close(source);  // only read
    EXPECT_EQ(test_support::read_file(folder / "copy"), bytes);
}

TEST(StreamCopy, TargetTheSystemCannotCopyIntoGoesThroughTheBuffer)
{
    // The system refuses to copy file to device, so the plain way takes over. The target is
    // made as every target is, and its descriptor then made one of /dev/null.
    HeldTempFolder folder;
    std::string bytes = pattern_bytes(2 * static_cast<std::size_t>(kStreamBufferSize) + 9);
    test_support::write_file(folder / "source", bytes);
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_source_at(source, folder.held(), "source").failed());
    ASSERT_EQ(create_new_at(target, folder.held(), "copy").outcome, CreateOutcome::Created);
    int device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    // dup2 puts the device under the descriptor number the stream already holds, so the stream
    // notices nothing. It also closes the descriptor of "copy", which therefore stays empty.
    ASSERT_EQ(::dup2(device, static_cast<int>(target.handle)), static_cast<int>(target.handle));
    // The stream's number has its own reference to the device now, so the first descriptor is no
    // longer needed.
    ASSERT_EQ(::close(device), 0);
    EXPECT_EQ(stream_copy(source, target, static_cast<std::int64_t>(bytes.size())).outcome, CopyOutcome::Copied);
    EXPECT_EQ(stream_get(source), -1);
    EXPECT_FALSE(stream_error(source));
    EXPECT_FALSE(stream_close(target).failed());
    (void)stream_close(source);  // only read
    EXPECT_EQ(test_support::read_file(folder / "copy"), "") << "every byte went to the device";
}

TEST(StreamCopy, InjectedFailuresTellTheFailingSide)
{
    HeldTempFolder folder;
    test_support::write_file(folder / "source", "abc");
    FileStream source;
    FileStream target;
    ASSERT_FALSE(open_source_at(source, folder.held(), "source").failed());
    ASSERT_EQ(create_new_at(target, folder.held(), "copy").outcome, CreateOutcome::Created);
    {
        // Neither rule has a count or an errno, so each fails the first matching call with EIO.
        test_support::FaultRules faults("write@copy");
        EXPECT_EQ(stream_copy(source, target, 3).outcome, CopyOutcome::WriteFailed);
        faults.replace("read@source");
        // A failed read and a source that ends early share the outcome ReadShort. The source's
        // error indicator is what separates them: set here, clear in the test of the short source.
        EXPECT_EQ(stream_copy(source, target, 3).outcome, CopyOutcome::ReadShort);
        EXPECT_TRUE(stream_error(source));
    }
    (void)stream_close(target);  // the test's own file
    (void)stream_close(source);  // only read
}

}  // namespace
