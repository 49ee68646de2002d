// The order of the lines: told at once for the live file, queued for the files after it.
//
// Sections: the queue (a line, an error, a path, or a count of message lines, with the
// detail's bytes in a text of its own); a file's lines told when it becomes live; the lines of
// messages from the kept names or the journal.
#include "delivery/lines.h"

#include <cstring>

#include "delivery/kept_names.h"

namespace {

// The queue holds at most this many lines and bytes of their details: room for every file of
// a full batch (a file starts only with room for its lines).
constexpr int kQueuedLinesLimit = kQueuedLinesMax;
constexpr int kQueuedTextLimit = kQueuedLinesMax * kShownPathRoom;

// --- The queue ---

void queue_line(DeliveryState& state, int index, const QueuedLine& line, const char* detail, std::size_t detailLength)
{
    BatchFile& file = state.batch[index];
    // A file's message lines come as counts, one for each moment its splitter releases some:
    // one after another they are one entry, so that a file of any number of messages takes a
    // bounded part of the queue.
    if (line.kind == QueuedKind::Messages && file.lineCount > 0) {
        QueuedLine& last = state.queued[state.queued.count - 1];
        if (last.file == index && last.kind == QueuedKind::Messages && last.from + last.count == line.from) {
            last.count += line.count;
            return;
        }
    }
    auto textAt = static_cast<std::size_t>(state.queuedText.count);
    QueuedLine* slot = state.queued.push(kQueuedLinesLimit);
    if (slot == nullptr || !state.queuedText.reserve(static_cast<int>(textAt + detailLength), kQueuedTextLimit)) {
        return;  // cannot happen: a file is started only with room for its lines
    }
    *slot = line;
    slot->file = index;
    slot->detailOffset = textAt;
    slot->detailLength = detailLength;
    if (detail != nullptr) {
        std::memcpy(state.queuedText.items + textAt, detail, detailLength);
        state.queuedText.count += static_cast<int>(detailLength);
    }
    if (file.lineCount == 0) {
        file.firstLine = state.queued.count - 1;
    }
    ++file.lineCount;
}

// --- Lines of messages ---

// Tells the lines of the file's messages from to to, from the kept names, else from the journal.
void tell_messages(DeliveryState& state, int index, int from, int to)
{
    if (from >= to) {
        return;
    }
    const BatchFile& file = state.batch[index];
    if (names_kept(state, index, from, to)) {
        for (int ordinal = from; ordinal < to; ++ordinal) {
            MessageName name;
            (void)kept_name(state, file.firstMessage + ordinal, name);  // kept, as asked just before
            tell_message_line(name.folder, name.name.text);
        }
        return;
    }
    auto each = [&](const MessageName& name, int ordinal) {
        if (ordinal >= from) {
            tell_message_line(name.folder, name.name.text);
        }
        return ordinal + 1 < to;
    };
    (void)each_message(state, index, each);  // a journal that cannot be read back leaves those lines untold; the files are as written
}

// --- A file becomes live ---

// Tells the file's queued lines; with stopAtDeferred, stops before message lines whose names
// are not kept, which the commit's walk tells, and keeps the rest queued.
void flush_queued(DeliveryState& state, int index, bool stopAtDeferred)
{
    BatchFile& file = state.batch[index];
    int left = file.lineCount;
    for (int line = file.firstLine; line < state.queued.count && left > 0; ++line) {
        const QueuedLine& entry = state.queued[line];
        if (entry.file != index) {
            continue;  // a later file's line, queued before this file's last ones
        }
        if (stopAtDeferred && entry.kind == QueuedKind::Messages &&
            !names_kept(state, index, entry.from, entry.from + entry.count)) {
            file.firstLine = line;
            file.lineCount = left;
            return;
        }
        --left;
        const char* detail = entry.hasDetail ? state.queuedText.items + entry.detailOffset : nullptr;
        switch (entry.kind) {
        case QueuedKind::Line: report_message(entry.text, detail, entry.indent, entry.place); break;
        case QueuedKind::Error: report_error(entry.error, entry.indent); break;
        case QueuedKind::Path: report_message(detail, nullptr, entry.indent, DetailPlace::SameLine); break;
        case QueuedKind::Messages: tell_messages(state, index, entry.from, entry.from + entry.count); break;
        }
    }
    file.lineCount = 0;
}

// Whether every file before index is told.
bool earlier_told(const DeliveryState& state, int index)
{
    for (int earlier = 0; earlier < index; ++earlier) {
        if (state.batch[earlier].state != FileState::Complete || state.batch[earlier].lineCount > 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_live(const DeliveryState& state, int index)
{
    return earlier_told(state, index) && state.batch[index].lineCount == 0;
}

bool room_for_lines(DeliveryState& state)
{
    return state.queued.reserve(state.queued.count + kLinesPerFileMax, kQueuedLinesLimit) &&
           state.queuedText.reserve(state.queuedText.count + kLinesPerFileMax * kShownPathRoom, kQueuedTextLimit);
}

void line_of(DeliveryState& state, int index, const char* text, const char* detail, Indent indent, DetailPlace place)
{
    if (is_live(state, index)) {
        report_message(text, detail, indent, place);
        return;
    }
    QueuedLine line{index, QueuedKind::Line, indent, place, text, 0, 0, detail != nullptr, kNoError, 0, 0};
    queue_line(state, index, line, detail, detail != nullptr ? std::strlen(detail) + 1 : 0);
}

void error_line_of(DeliveryState& state, int index, SysError error, Indent indent)
{
    if (is_live(state, index)) {
        report_error(error, indent);
        return;
    }
    QueuedLine line{index, QueuedKind::Error, indent, DetailPlace::SameLine, nullptr, 0, 0, false, error, 0, 0};
    queue_line(state, index, line, nullptr, 0);
}

void path_line_of(DeliveryState& state, int index, const ShownPath& path, Indent indent)
{
    if (is_live(state, index)) {
        report_message(path.text, nullptr, indent, DetailPlace::SameLine);
        return;
    }
    QueuedLine line{index, QueuedKind::Path, indent, DetailPlace::SameLine, nullptr, 0, 0, true, kNoError, 0, 0};
    queue_line(state, index, line, path.text, static_cast<std::size_t>(path.length) + 1);
}

void failure_lines_of(DeliveryState& state, int index, const Failure& failure)
{
    if (failure.leadText != nullptr) {
        line_of(state, index, failure.leadText, failure.leadPath.text, failure.leadIndent, DetailPlace::SameLine);
    }
    if (failure.hasError) {
        error_line_of(state, index, failure.error, Indent::Indented);
    }
    if (failure.line != nullptr) {
        line_of(state, index, failure.line, nullptr, Indent::Indented, DetailPlace::SameLine);
    }
    if (failure.path.length > 0) {
        path_line_of(state, index, failure.path, Indent::Indented);
    }
    if (failure.closeError.failed()) {
        error_line_of(state, index, failure.closeError, Indent::Indented);
        line_of(state, index, messageText[FileCloseFailed], nullptr, Indent::Indented, DetailPlace::SameLine);
    }
}

void tell_failure(const Failure& failure)
{
    if (failure.leadText != nullptr) {
        report_message(failure.leadText, failure.leadPath.text, failure.leadIndent, DetailPlace::SameLine);
    }
    if (failure.hasError) {
        report_error(failure.error, Indent::Indented);
    }
    if (failure.line != nullptr) {
        report_indented(failure.line);
    }
    if (failure.path.length > 0) {
        report_message(failure.path.text, nullptr, Indent::Indented, DetailPlace::SameLine);
    }
    if (failure.closeError.failed()) {
        report_error(failure.closeError, Indent::Indented);
        report_indented(messageText[FileCloseFailed]);
    }
}

void message_lines_of(DeliveryState& state, int index, int from, int to)
{
    if (from >= to) {
        return;
    }
    if (is_live(state, index) && names_kept(state, index, from, to)) {
        tell_messages(state, index, from, to);
        return;
    }
    QueuedLine line{index, QueuedKind::Messages, Indent::Indented, DetailPlace::SameLine, nullptr, 0, 0, false,
                    kNoError, from, to - from};
    queue_line(state, index, line, nullptr, 0);
}

void tell_message_line(FolderId folder, const char* name)
{
    ShownPath path = shown_path(folder, name);
    report_message(messageText[Writing], path.text, Indent::Indented, DetailPlace::SameLine);
}

void tell_up_to(DeliveryState& state, int index)
{
    for (int earlier = 0; earlier <= index && earlier < state.batch.count; ++earlier) {
        BatchFile& file = state.batch[earlier];
        if (file.lineCount > 0 && earlier_told(state, earlier)) {
            flush_queued(state, earlier, file.state == FileState::Waiting);
        }
        if (earlier < index && (file.state != FileState::Complete || file.lineCount > 0)) {
            return;
        }
    }
}

void deferred_range(const DeliveryState& state, int index, int& from, int& to)
{
    from = -1;
    to = -1;
    const BatchFile& file = state.batch[index];
    int left = file.lineCount;
    for (int line = file.firstLine; line < state.queued.count && left > 0; ++line) {
        const QueuedLine& entry = state.queued[line];
        if (entry.file != index) {
            continue;
        }
        if (entry.kind != QueuedKind::Messages) {
            return;
        }
        --left;
        if (from < 0) {
            from = entry.from;
        }
        to = entry.from + entry.count;
    }
}

void flush_after_deferred(DeliveryState& state, int index)
{
    BatchFile& file = state.batch[index];
    // The message lines the walk told go first: the rest follows as queued.
    while (file.lineCount > 0) {
        int line = file.firstLine;
        while (line < state.queued.count && state.queued[line].file != index) {
            ++line;
        }
        if (line == state.queued.count || state.queued[line].kind != QueuedKind::Messages) {
            break;
        }
        --file.lineCount;
        file.firstLine = line + 1;
    }
    if (file.lineCount > 0) {
        flush_queued(state, index, false);
    }
}

void flush_all(DeliveryState& state, int index)
{
    if (state.batch[index].lineCount > 0) {
        flush_queued(state, index, false);
    }
}

void clear_lines(DeliveryState& state)
{
    state.queued.clear();
    state.queuedText.clear();
}
