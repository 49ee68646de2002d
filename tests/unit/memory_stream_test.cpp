// The seams the fuzz targets stand on: a stream over bytes in memory reads, seeks, keeps,
// sizes and copies exactly as a file stream over the same bytes, text mode included, and
// its reads fail on request like a file's; the report lines go to a sink, when one is set,
// and to neither the console nor the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/run_settings.h"
#include "messages/report.h"
#include "fault_rules.h"
#include "held_folder.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using test_support::HeldTempFolder;
using test_support::TempFolder;

// Runs the same calls over a memory stream and a file stream, or over a memory stream and a known
// result, and compares what comes out. A byte pattern longer than the stream buffer makes reads,
// seeks and copies cross buffer edges. The last test leaves streams aside and sends a report line
// to a function instead of the console and the log. Fault rules, the report sink and the run
// settings are shared by the whole process, so each test that sets them also takes them back.
std::string pattern_bytes(std::size_t count)
{
    std::string bytes;
    for (std::size_t index = 0; index < count; ++index) {
        // The added index / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0,
        // while byte 256 is (1792 + 1) % 256 = 1. Data read from a wrong place thus shows.
        bytes.push_back(static_cast<char>((index * 7 + index / 251) % 256));
    }
    return bytes;
}

// What a reader sees of a stream through every reading call, as one text.
std::string read_through(FileStream& stream)
{
    std::string seen;
    auto note = [&seen](std::int64_t value) { seen += std::to_string(value) + ","; };
    std::int64_t size = 0;
    // A failed call is noted as -2, which no real size can be.
    note(!stream_size(stream, size).failed() ? size : -2);
    // The offsets take in the last byte of the first buffer, so the three reads cross into the
    // next one, then a step back, a jump ahead, the last byte, the end itself and a place past it.
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{kStreamBufferSize - 1}, std::int64_t{3},
                                std::int64_t{2 * kStreamBufferSize + 5}, size - 1, size, size + 9}) {
        note(!stream_seek(stream, offset).failed() ? 1 : 0);
        for (int index = 0; index < 3; ++index) {
            note(stream_get(stream));
        }
        std::int32_t buffered = 0;
        (void)stream_buffered(stream, buffered);  // how far the buffer reaches is the same for both
        note(buffered);
    }
    note(!stream_seek(stream, 10).failed() ? 1 : 0);
    static unsigned char block[3 * kStreamBufferSize];
    note(stream_read(stream, block, 17));
    // Starts at offset 27 and is longer than two buffers, so it cannot be served from one filling.
    // The counts are noted as well as the bytes, since block is static and a short read would
    // leave older bytes in it.
    note(stream_read(stream, block + 17, 2 * kStreamBufferSize + 3));
    seen.append(reinterpret_cast<const char*>(block), 2 * kStreamBufferSize + 20);
    // The reading position is already past this offset, at 2 * kStreamBufferSize + 30. The seek
    // back to it below shows whether both streams treat kept bytes alike.
    stream_keep_from(stream, 10 + kStreamBufferSize);
    note(stream_get(stream));
    note(!stream_seek(stream, 10 + kStreamBufferSize).failed() ? 1 : 0);
    note(stream_get(stream));
    note(stream_error(stream) ? 1 : 0);
    return seen;
}

TEST(MemoryStream, ReadsAsAFileStreamOverTheSameBytes)
{
    HeldTempFolder folder;
    const std::string bytes = pattern_bytes(3 * static_cast<std::size_t>(kStreamBufferSize) + 123);
    test_support::write_file(folder / "source.xml", bytes);
    FileStream file;
    ASSERT_FALSE(open_source_at(file, folder.held(), "source.xml").failed());
    FileStream memory;
    open_binary_memory(memory, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int64_t>(bytes.size()), "memory.xml");
    EXPECT_EQ(read_through(memory), read_through(file));
    EXPECT_FALSE(stream_close(memory).failed());
    EXPECT_FALSE(stream_close(file).failed());
}

TEST(MemoryStream, CopiesAsAFileStreamDoes)
{
    HeldTempFolder folder;
    const std::string bytes = pattern_bytes(2 * static_cast<std::size_t>(kStreamBufferSize) + 9);
    FileStream memory;
    open_binary_memory(memory, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int64_t>(bytes.size()), "memory.xml");
    // After this seek and one read the position is 6, with the buffer already in use. The copy
    // must go on from there, which is why the target is compared with bytes.substr(6).
    ASSERT_FALSE(stream_seek(memory, 5).failed());
    EXPECT_EQ(stream_get(memory), static_cast<unsigned char>(bytes[5]));
    FileStream target;
    ASSERT_EQ(create_new_at(target, folder.held(), "copy").outcome, CreateOutcome::Created);
    EXPECT_EQ(stream_copy(memory, target, static_cast<std::int64_t>(bytes.size()) - 6).outcome, CopyOutcome::Copied);
    EXPECT_EQ(stream_copy(memory, target, 1).outcome, CopyOutcome::ReadShort);  // the bytes have ended
    // Running out of bytes gives ReadShort but is not a read error.
    EXPECT_FALSE(stream_error(memory));
    EXPECT_FALSE(stream_close(target).failed());
    EXPECT_EQ(test_support::read_file(folder / "copy"), bytes.substr(6));
    EXPECT_FALSE(stream_close(memory).failed());
}

TEST(MemoryStream, ReadsTextAsATextFileReads)
{
    // Tries a line end of two bytes, a lone carriage return that must stay, and the byte 0x1a,
    // which ends the text so that nothing after it is read. The literal is split there because the
    // a and f of "after" would otherwise count as digits of the escape.
    const std::string text = "ShowInfo = NO\r\nA\rB\n" + std::string(70, 'x') + "\r\nlast\x1a" "after\n";
    FileStream memory;
    open_text_memory(memory, reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::int64_t>(text.size()),
                     "Param.txt");
    char line[100];
    std::string lines;
    while (stream_read_line(memory, line, sizeof(line)) > 0) {
        lines += std::string(line) + "|";
    }
    EXPECT_EQ(lines, "ShowInfo = NO\n|A\rB\n|" + std::string(70, 'x') + "\n|last|");
    EXPECT_FALSE(stream_error(memory));
    EXPECT_FALSE(stream_close(memory).failed());
}

TEST(MemoryStream, FailsAReadOnRequestUnderItsName)
{
    const std::string bytes = pattern_bytes(static_cast<std::size_t>(kStreamBufferSize) + 5);
    FileStream memory;
    open_binary_memory(memory, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int64_t>(bytes.size()), "memory.xml");
    {
        // Lets the second read of memory.xml fail with error 5. The first stream_get fills the
        // buffer with read one; the seek to kStreamBufferSize leaves that buffer, so the next
        // stream_get needs read two. Five bytes remain there, so the -1 cannot come from the end.
        test_support::FaultRules faults("read@memory.xml#2=5");
        EXPECT_EQ(stream_get(memory), static_cast<unsigned char>(bytes[0]));
        ASSERT_FALSE(stream_seek(memory, kStreamBufferSize).failed());
        EXPECT_EQ(stream_get(memory), -1);
        EXPECT_TRUE(stream_error(memory));
        EXPECT_EQ(memory.error.number, 5) << "the error the rule names";
    }
    EXPECT_FALSE(stream_close(memory).failed());
}

// Kept outside the test because the sink is a plain function and has no other place to put its
// bytes.
std::string sunk;
void sink(const char* bytes, std::size_t count) { sunk.append(bytes, count); }

TEST(ReportSink, TakesTheLinesInsteadOfTheConsoleAndTheLog)
{
    TempFolder folder;
    reset_run_settings();
    std::string logPath = folder / "Log.txt";
    std::memcpy(runSettings.logPath.data(), logPath.c_str(), logPath.size() + 1);
    sunk.clear();
    std::string console;
    {
        test_support::ConsoleCapture capture;
        set_report_sink(sink);
        report_message("K\xe4sitell\xe4\xe4n ", "a.xml", Indent::Indented, DetailPlace::SameLine);
        // Taken off before the test goes on, so that later reports go their usual way again.
        set_report_sink(nullptr);
        console = capture.text();
    }
    // Indented gives the three leading blanks, the line end is added, and each 0xe4 has become
    // 0x84.
    EXPECT_EQ(sunk, "   K\x84sitell\x84\x84n a.xml\n");  // as the console has it
    EXPECT_EQ(console, "");
    // A log path was set above, so the log stays closed because of the sink and not for want of a
    // path.
    EXPECT_FALSE(stream_is_open(runSettings.logStream));
    EXPECT_FALSE(test_support::exists(logPath));
    reset_run_settings();
}

}  // namespace
