// Message lines to the console and the log, the lazily opened log file, and the
// conversions of the six Nordic letters.
#include "messages/report.h"

#include <cstring>

#include "core/run_settings.h"
#include "platform/platform.h"

namespace {

// The six letters: code page 850 code, ISO-8859-1 code.
constexpr unsigned char kLetterPairs[6][2] = {
    {0x86, 0xE5}, {0x84, 0xE4}, {0x94, 0xF6}, {0x8F, 0xC5}, {0x8E, 0xC4}, {0x99, 0xD6},
};

enum class Target { Console, Log };

unsigned char convert_byte(unsigned char byte, Target target)
{
    int from = (target == Target::Console) ? 1 : 0;
    for (const auto& pair : kLetterPairs) {
        if (byte == pair[from]) {
            byte = pair[1 - from];
        }
    }
    return byte;
}

// The work buffer in which one line is put together for one output, converted.
constexpr std::size_t kWorkBufferSize = 1024;
char workBuffer[kWorkBufferSize];
std::size_t workLength = 0;

ReportSink reportSink = nullptr;  // the tests' receiver of the lines, when set

void emit_work(Target target)
{
    if (workLength == 0) {
        return;
    }
    if (target == Target::Console && reportSink != nullptr) {
        reportSink(workBuffer, workLength);
    } else if (target == Target::Console) {
        console_write(workBuffer, workLength);
    } else {
        // A failed write to the log is not looked at: the run goes on.
        (void)stream_write(runSettings.logStream, reinterpret_cast<const unsigned char*>(workBuffer),
                           static_cast<std::int64_t>(workLength));
    }
    workLength = 0;
}

void append(const char* bytes, Target target, bool convert)
{
    for (const char* cursor = bytes; *cursor != '\0'; ++cursor) {
        if (workLength == kWorkBufferSize) {
            emit_work(target);  // a line longer than the buffer goes out in pieces
        }
        auto byte = static_cast<unsigned char>(*cursor);
        workBuffer[workLength++] = static_cast<char>(convert ? convert_byte(byte, target) : byte);
    }
}

// The console's own line break, or LF for the log, whose text mode writes it as CR LF.
const char* line_break(Target target) { return (target == Target::Console) ? kConsoleLineBreak : "\n"; }

void write_line(const char* text, const char* detail, Indent indent, DetailPlace detailPlace, Target target)
{
    const char* prefix = (indent == Indent::Indented) ? "   " : "";
    const char* detailPrefix = prefix;
    if (text != nullptr) {
        append(prefix, target, false);
        append(text, target, true);
        if (detailPlace == DetailPlace::SameLine) {
            detailPrefix = "";
        }
    }
    if (detail != nullptr) {
        if (text != nullptr && detailPlace == DetailPlace::OwnLine) {
            append(line_break(target), target, false);
        }
        append(detailPrefix, target, false);
        append(detail, target, true);
    }
    append(line_break(target), target, false);
    emit_work(target);
}

void convert_text(const char* source, char* destination, Target target)
{
    std::size_t index = 0;
    do {
        destination[index] = static_cast<char>(convert_byte(static_cast<unsigned char>(source[index]), target));
    } while (source[index++] != '\0');
}

}  // namespace

void latin1_to_cp850(const char* source, char* destination)
{
    convert_text(source, destination, Target::Console);
}

void cp850_to_latin1(const char* source, char* destination)
{
    convert_text(source, destination, Target::Log);
}

void report_message(const char* text, const char* detail, Indent indent, DetailPlace detailPlace)
{
    if (text == nullptr && detail == nullptr) {
        return;
    }
    if (reportSink != nullptr) {
        write_line(text, detail, indent, detailPlace, Target::Console);  // neither console nor log
        return;
    }
    if (!stream_is_open(runSettings.logStream) && runSettings.logPath[0] != '\0') {
        // A log that cannot be opened yet (its folder may not exist) is tried again next time.
        (void)open_text_write(runSettings.logStream, runSettings.logPath.data(), WriteOpen::Truncate);
    }
    write_line(text, detail, indent, detailPlace, Target::Console);
    if (stream_is_open(runSettings.logStream)) {
        write_line(text, detail, indent, detailPlace, Target::Log);
        // Each line reaches the file at once: after a crash the log holds every line so far.
        (void)stream_flush(runSettings.logStream);  // a failed write to the log is not looked at
    }
}

void set_report_sink(ReportSink sink) { reportSink = sink; }

void report_indented(const char* text) { report_message(text, nullptr, Indent::Indented, DetailPlace::SameLine); }

void report_last_error(Indent indent) { report_message(last_error_text(), nullptr, indent, DetailPlace::SameLine); }

void report_error(SysError error, Indent indent) { report_message(error_text(error), nullptr, indent, DetailPlace::SameLine); }

void finish_log()
{
    if (stream_is_open(runSettings.logStream)) {
        (void)stream_close(runSettings.logStream);  // the run's result does not depend on its log
    } else if (runSettings.logPath[0] != '\0') {
        (void)delete_file(runSettings.logPath.data());  // no log of this run: none stays, if any was there
    }
}
