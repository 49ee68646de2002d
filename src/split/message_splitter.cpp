// The message splitter: one pass over a source file finds each message by its declaration,
// root start tag and root end tag, reads its name values on the way, and hands its bytes
// to the target as they pass, the encoding labels of a message with a declaration
// rewritten. It does not parse XML; the tag scanner's engine recognizes the tags, every
// name sought from where a search of its own would begin.
//
// This file holds the pass itself: the window through which the file is read once, and
// the search for each message and its bounds, the steps from one found tag to the next.
// What the pass hands on and when lives beside it (message_splitter_pass.h): when the
// lines may be told (message_splitter_lines.cpp), the name values
// (message_splitter_values.cpp), and the bytes and their labels (message_splitter_bytes.cpp).
#include "split/message_splitter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "split/message_splitter_pass.h"

namespace splitter {

void seek_name(Pass& pass, int slot, const char* text) { scan_seek(pass.scan, pass.names[slot], text); }
void drop_name(Pass& pass, int slot) { scan_drop(pass.scan, pass.names[slot]); }

void fail(Pass& pass, SplitFailure failure, std::int64_t position)
{
    pass.result.failure = failure;
    pass.result.position = position;
}

}  // namespace splitter

using namespace splitter;

namespace {

constexpr std::int64_t kWindowSize = 256 * 1024;
std::int64_t windowSize = kWindowSize;  // smaller only in the tests

unsigned char window[kWindowSize];

// --- The steps of the pass ---

// A root start tag was found: a message of its kind begins, at the pending declaration or,
// without one, at the tag itself.
void begin_message(Pass& pass, int kind, const TagMatch& root)
{
    pass.kind = kind;
    pass.root = root;
    pass.withoutDeclaration = pass.phase != Phase::HaveDeclaration;
    pass.start = pass.withoutDeclaration ? root.tagStart : pass.declaration;
    pass.rewriteLabels = pass.rewrite && !pass.withoutDeclaration;
    pass.phase = Phase::InMessage;
    pass.rootFound = true;
    pass.broken = false;
    pass.chunkLength = 0;
    pass.targetFailed = !pass.target->begin(pass.target->context, kKinds[static_cast<std::size_t>(kind)].kind);
    seek_name(pass, EndSlot, kKinds[static_cast<std::size_t>(kind)].endTagName);
    begin_values(pass);
    pass.fedTo = root.tagEnd + 1;
    feed_range(pass, pass.start, pass.fedTo);
}

void end_message(Pass& pass)
{
    send_chunk(pass);
    char namePart[kOutputNameMax + 1];
    int length = build_name_part(pass, namePart);
    drop_name(pass, EndSlot);
    end_values(pass);
    if (pass.broken) {
        pass.phase = Phase::Drain;  // its search read on to this end tag: the failure may come once that is read
        return;
    }
    // A target that failed in the message is still told its name, for its lines.
    bool named = pass.target->end(pass.target->context, namePart, length);
    if (!named || pass.targetFailed) {
        pass.targetFailed = true;
        pass.phase = Phase::Drain;
        return;
    }
    if (!note_ended(pass.withoutDeclaration)) {
        pass.targetFailed = true;  // no memory to keep count with: the file fails as a write would
        pass.phase = Phase::Drain;
        return;
    }
    ++pass.ended;
    ++pass.result.messages;
    pass.rootFound = false;
    pass.phase = (pass.fedTo >= pass.fileSize) ? Phase::Done : Phase::SeekDeclaration;
    release(pass);
}

// The kinds whose root tag ended here; the longest name when a line break split one so that
// a shorter kind's name matched it too.
int completed_root(const Pass& pass)
{
    int found = -1;
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (pass.names[FirstRootSlot + kind].completed &&
            (found < 0 || std::strlen(kKinds[static_cast<std::size_t>(kind)].rootName) >
                              std::strlen(kKinds[static_cast<std::size_t>(found)].rootName))) {
            found = kind;
        }
    }
    return found;
}

void on_found(Pass& pass, const TagMatch& tag)
{
    bool declaration = pass.names[DeclarationSlot].completed;
    int root = completed_root(pass);
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (pass.names[FirstRootSlot + kind].completed) {
            pass.kindSatisfied[kind] = pass.ended;
        }
    }
    if (declaration) {
        pass.declarationSatisfied = pass.rootFound ? pass.ended : pass.ended - 1;
    }
    switch (pass.phase) {
    case Phase::SeekDeclaration:
    case Phase::HaveDeclaration:
        if (root >= 0) {
            begin_message(pass, root, tag);
        } else if (declaration) {
            if (pass.phase == Phase::SeekDeclaration) {
                pass.rootFrom = tag.tagEnd + 1;
            }
            pass.declaration = tag.tagStart;  // the copy begins at the last declaration before the root
            pass.phase = Phase::HaveDeclaration;
        }
        break;
    case Phase::InMessage:
        if (pass.names[EndSlot].completed) {
            end_message(pass);
            break;
        }
        if (declaration && !pass.broken) {
            // Another message's declaration before this one's end: the two would be merged.
            pass.broken = true;
            if (!pass.targetFailed) {
                pass.target->abandon(pass.target->context);
            }
            pass.targetFailed = true;
        }
        values_found(pass, tag);
        break;
    case Phase::Drain:
    case Phase::Done:
        break;
    }
    for (int slot = 0; slot < pass.nameCount; ++slot) {
        pass.names[slot].completed = false;
    }
    release(pass);
}

// Where the bytes must be kept from: what a later found tag may still need.
std::int64_t keep_from(const Pass& pass)
{
    switch (pass.phase) {
    case Phase::HaveDeclaration: return pass.declaration;
    case Phase::SeekDeclaration: return std::max<std::int64_t>(pass.scan.candidateStart, pass.windowStart);
    default: return pass.scanned;
    }
}

// Moves what is still needed to the front of the window and reads on; false at the end of
// what may be read, or after a failed read (the result tells which).
bool refill(Pass& pass)
{
    if (pass.readEnd >= pass.fileSize) {
        return false;
    }
    if (stop_requested()) {
        fail(pass, SplitFailure::Stopped, pass.readEnd);
        pass.phase = Phase::Done;
        return false;
    }
    std::int64_t keep = std::max(keep_from(pass), pass.windowStart);
    if (pass.readEnd - keep > windowSize / 2) {
        keep = pass.scanned;  // too far back to keep: read again from the file if it is ever needed
    }
    std::int64_t kept = pass.readEnd - keep;
    std::memmove(pass.window, pass.window + (keep - pass.windowStart), static_cast<std::size_t>(kept));
    pass.windowStart = keep;
    std::int64_t want = std::min(windowSize - kept, pass.fileSize - pass.readEnd);
    std::int64_t got = stream_read(*pass.stream, pass.window + kept, want);
    pass.readEnd += got;
    if (got == 0) {
        if (stream_error(*pass.stream)) {
            pass.result.error = pass.stream->error;
            fail(pass, SplitFailure::ReadError, pass.readEnd);
            pass.phase = Phase::Done;
        }
        return false;
    }
    return true;
}

// Whether the NUL at scanned is a byte that a search reads. A search of a range of one
// byte reads nothing, so the file's last byte goes unread in a file of one byte, and when
// the last step's declaration ends just before it and every search of the earlier steps
// has ended (each earlier message told): the root's search would begin at the last byte.
// Every other search that comes to the last byte has begun before it.
bool nul_is_read(const Pass& pass)
{
    const std::int64_t last = pass.fileSize - 1;
    if (pass.scanned != last) {
        return true;
    }
    switch (pass.phase) {
    case Phase::SeekDeclaration: return last > 0;
    case Phase::HaveDeclaration: return pass.rootFrom < last || pass.told < pass.ended;
    default: return true;
    }
}

// At the end of what may be read: every search of the remaining steps has reached it.
void reach_end(Pass& pass)
{
    for (int kind = 0; kind < kKindCount; ++kind) {
        pass.kindSatisfied[kind] = INT_MAX;
    }
    pass.declarationSatisfied = INT_MAX;
    if (pass.result.failure == SplitFailure::None) {
        if (pass.phase == Phase::InMessage) {
            if (!pass.broken && !pass.targetFailed) {
                pass.target->abandon(pass.target->context);
            }
            fail(pass, SplitFailure::InvalidRoot, pass.root.tagStart);  // its end tag is never found
        } else if (pass.phase == Phase::Drain) {
            fail(pass, pass.broken ? SplitFailure::InvalidRoot : SplitFailure::Target, pass.broken ? pass.root.tagStart : -1);
        }
    }
    release(pass);
}

}  // namespace

SplitResult split_source_file(FileStream& stream, std::int64_t fileSize, const SplitTarget& target)
{
    static Pass pass;
    pass.stream = &stream;
    pass.fileSize = fileSize;
    pass.target = &target;
    pass.result = SplitResult{SplitFailure::None, -1, kNoError, 0, 0};
    pass.phase = Phase::SeekDeclaration;
    pass.ended = 0;
    pass.told = 0;
    for (int& satisfied : pass.kindSatisfied) {
        satisfied = -1;
    }
    pass.declarationSatisfied = -1;
    pass.rootFound = false;
    pass.targetFailed = false;
    pass.broken = false;
    pass.withoutDeclaration = false;
    lines_start();
    pass.rewrite = runSettings.changeEncodingLabel != 0;
    if (fileSize <= 0) {
        return pass.result;
    }
    prepare_values();
    scan_start(pass.scan);
    for (ScanName& name : pass.names) {
        name = ScanName{};
    }
    seek_name(pass, DeclarationSlot, "?xml");
    for (int kind = 0; kind < kKindCount; ++kind) {
        seek_name(pass, FirstRootSlot + kind, kKinds[static_cast<std::size_t>(kind)].rootName);
    }
    pass.nameCount = FirstWalkerSlot;
    if (stream_seek(stream, 0).failed()) {
        pass.result.failure = SplitFailure::ReadError;
        pass.result.error = SysError{EIO};
        return pass.result;
    }
    pass.window = window;
    pass.windowStart = 0;
    pass.readEnd = 0;
    pass.scanned = 0;
    for (;;) {
        if (pass.phase == Phase::Done) {
            break;
        }
        if (pass.phase == Phase::Drain) {
            // The failing message's own search has read its stretch: its lines may come now.
            // Every message before it is told first: their own searches came before its one.
            int failing = pass.ended;
            release(pass);
            if (pass.told == failing && step_satisfied(pass, failing, !pass.broken)) {
                fail(pass, pass.broken ? SplitFailure::InvalidRoot : SplitFailure::Target,
                     pass.broken ? pass.root.tagStart : -1);
                break;
            }
        }
        if (pass.scanned == pass.readEnd && !refill(pass)) {
            if (pass.result.failure == SplitFailure::None) {
                reach_end(pass);
            }
            break;
        }
        std::int64_t index = pass.scanned - pass.windowStart;
        std::int64_t available = pass.readEnd - pass.scanned;
        ScanFeed feed = scan_feed(pass.scan, pass.names, pass.nameCount, window + index, available, pass.scanned);
        std::int64_t after = pass.scanned + feed.consumed;
        if (pass.phase == Phase::InMessage) {
            capture_values(pass, window + index, feed.consumed, pass.scanned);
            if (!pass.targetFailed) {
                feed_message(pass, window + (pass.fedTo - pass.windowStart), after - pass.fedTo);
            }
            pass.fedTo = after;
        }
        pass.scanned = after;
        if (feed.stop == ScanStop::Nul && nul_is_read(pass)) {
            fail(pass, SplitFailure::Nul, pass.scanned);
            break;
        }
        if (feed.stop == ScanStop::Nul) {
            pass.scanned = pass.fileSize;  // the file's last byte, which no search reads
            reach_end(pass);
            break;
        }
        if (feed.stop == ScanStop::Found) {
            on_found(pass, feed.tag);
        }
    }
    if (pass.phase == Phase::Done && pass.result.failure == SplitFailure::None) {
        reach_end(pass);  // the last message ended with the file
    }
    pass.result.told = pass.told;
    return pass.result;
}

void set_split_window(std::int64_t bytes) { windowSize = std::clamp<std::int64_t>(bytes, 16, kWindowSize); }

