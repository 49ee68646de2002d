// The message splitter: one pass over a source file finds each message by its declaration,
// root start tag and root end tag, reads its name values on the way, and hands its bytes,
// with the encoding label rewritten, to the target as they pass. It does not parse XML;
// the tag scanner's engine recognizes the tags, every name sought from where a search of
// its own would begin.
//
// The lines of the messages are released as a search from each message's start would have
// let them be written: before a message's file was written, such a search had read on until
// it had found each kind's next root start tag (or the end of the file), the message's end
// tag and the declaration after its root. A NUL byte within that stretch made the file
// invalid before the message's line; the pass tells a message only once it has read that
// far without one, and a failure waits until the pass has read as far as the failing
// message's own search would have.
#include "split/message_splitter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/run_settings.h"
#include "split/name_part.h"
#include "xmlscan/tag_scanner.h"

namespace {

constexpr int kCopyChunk = 2009;
constexpr std::int64_t kWindowSize = 256 * 1024;
std::int64_t windowSize = kWindowSize;  // smaller only in the tests
// A path of at most 100 characters has at most 50 steps.
constexpr int kStepsMax = kTemplatePathLengthMax / 2 + 1;
constexpr int kValueRoom = kOutputNameMax;

// --- The names sought ---

enum NameSlot : int { DeclarationSlot = 0, FirstRootSlot = 1, EndSlot = FirstRootSlot + kKindCount, FirstWalkerSlot };

// One element path of a name template, walked through a message as the pass goes: each step
// sought inside the content of the one before, its value the final step's content.
struct PathWalker {
    // Seeking a step, capturing the final step's content, then confirming that each
    // enclosing step ends (its first end tag after its start, innermost first): a value
    // inside an element that never ends is no value.
    enum class Phase { Seeking, Capturing, Confirming, Done };
    int stepCount = 0;
    const char* start[kStepsMax] = {};  // each step's name
    const char* end[kStepsMax] = {};    // "/" and each step's name
    char texts[2 * (kTemplatePathLengthMax + kStepsMax) + 8] = {};
    int firstSlot = 0;  // start slot, then one end slot per step
    Phase phase = Phase::Done;
    int level = 0;      // the step sought (Seeking), captured (Capturing) or whose end is awaited (Confirming)
    unsigned char value[kValueRoom] = {};
    std::int64_t offsets[kValueRoom] = {};
    int stored = 0;
    int valueLength = 0;    // the value, once every enclosing step has ended
    int capturedLength = 0; // the final step's content, while its enclosing steps' ends are awaited
};

constexpr int kWalkersMax = kTemplatePathMax;
constexpr int kNamesMax = FirstWalkerSlot + kWalkersMax * (1 + kStepsMax);

struct KindWalkers {
    PathWalker walkers[kWalkersMax];
    int count = 0;
    int slotCount = 0;  // FirstWalkerSlot + the walkers' slots
};

KindWalkers kindWalkers[kKindCount];

// Cuts each path of the kind's template into its steps, once per file.
void prepare_walkers(int kind)
{
    KindWalkers& prepared = kindWalkers[kind];
    prepared.count = 0;
    prepared.slotCount = FirstWalkerSlot;
    const NameTemplate* nameTemplate = template_of(kKinds[static_cast<std::size_t>(kind)].kind);
    if (nameTemplate == nullptr) {
        return;
    }
    for (int path = 0; path < nameTemplate->pathCount && path < kWalkersMax; ++path) {
        PathWalker& walker = prepared.walkers[prepared.count++];
        walker.stepCount = 0;
        walker.firstSlot = prepared.slotCount;
        const char* text = nameTemplate->templateText.data() + nameTemplate->pathOffsets[static_cast<std::size_t>(path)];
        std::size_t used = 0;
        while (*text != '\0' && walker.stepCount < kStepsMax) {
            std::size_t length = std::strcspn(text, "/\\");
            if (length == 0 || length > static_cast<std::size_t>(kTemplatePathLengthMax) ||
                used + 2 * length + 3 > sizeof(walker.texts)) {
                break;  // no template the checks accept holds such a step
            }
            char* startText = walker.texts + used;
            std::memcpy(startText, text, length);
            startText[length] = '\0';
            char* endText = startText + length + 1;
            endText[0] = '/';
            std::memcpy(endText + 1, text, length);
            endText[length + 1] = '\0';
            used += 2 * length + 3;
            walker.start[walker.stepCount] = startText;
            walker.end[walker.stepCount] = endText;
            ++walker.stepCount;
            text += length;
            if (*text != '\0') {
                ++text;
            }
        }
        prepared.slotCount += 1 + walker.stepCount;
    }
}

// --- One pass ---

enum class Phase { SeekDeclaration, HaveDeclaration, InMessage, Drain, Done };

struct Pass {
    FileStream* stream;
    std::int64_t fileSize;
    const SplitTarget* target;
    ScanState scan;
    ScanName names[kNamesMax];
    int nameCount;

    // The window: bytes windowStart..readEnd of the file, scanned up to scanned.
    std::int64_t windowStart;
    std::int64_t readEnd;
    std::int64_t scanned;
    std::int64_t retainFrom;  // bytes from here on stay in the window while they may be needed

    Phase phase;
    std::int64_t declaration;  // the pending declaration's "<"
    std::int64_t rootFrom;     // after the step's first declaration: where its root is looked for
    // The message being found.
    int kind;
    std::int64_t start;
    TagMatch root;
    std::int64_t fedTo;  // message bytes up to here have gone to the chunk
    bool targetFailed;
    bool broken;         // a declaration came before the end tag: the root is invalid
    unsigned char chunk[kCopyChunk];
    int chunkLength;
    bool rewrite;

    // When the lines may be told (see the head of this file).
    int ended;        // messages whose end tag was found (the current step's index)
    int told;
    bool withoutDeclaration;  // the current message has no declaration of its own
    int kindSatisfied[kKindCount];  // the latest step since whose start a root of the kind was seen
    int declarationSatisfied;       // the latest step after whose root a declaration was seen
    bool rootFound;                 // the current step has its root

    SplitResult result;
};

unsigned char window[kWindowSize];

// Whether each message found and not yet told has a declaration of its own, in runs: a
// message without one was found by a search of the stretch before the next declaration
// alone, so its line does not wait for the other kinds' root tags. Material holds long runs
// of one sort, so the queue stays short; it grows on demand.
struct PendingRun {
    bool withoutDeclaration;
    int count;
};
PendingRun* pendingRuns = nullptr;
int pendingRoom = 0;
int pendingFirst = 0;
int pendingCount = 0;

void pending_clear()
{
    pendingFirst = 0;
    pendingCount = 0;
}

// Notes one more message; false when the memory for it cannot be had.
bool pending_push(bool withoutDeclaration)
{
    if (pendingCount > 0) {
        PendingRun& last = pendingRuns[(pendingFirst + pendingCount - 1) % pendingRoom];
        if (last.withoutDeclaration == withoutDeclaration) {
            ++last.count;
            return true;
        }
    }
    if (pendingCount == pendingRoom) {
        int wanted = (pendingRoom == 0) ? 64 : pendingRoom * 2;
        if (wanted <= 0) {
            return false;
        }
        auto* grown = static_cast<PendingRun*>(std::malloc(static_cast<std::size_t>(static_cast<unsigned>(wanted)) * sizeof(PendingRun)));
        if (grown == nullptr) {
            return false;
        }
        for (int index = 0; index < pendingCount; ++index) {
            grown[index] = pendingRuns[(pendingFirst + index) % pendingRoom];
        }
        std::free(pendingRuns);
        pendingRuns = grown;
        pendingRoom = wanted;
        pendingFirst = 0;
    }
    pendingRuns[(pendingFirst + pendingCount) % pendingRoom] = PendingRun{withoutDeclaration, 1};
    ++pendingCount;
    return true;
}

// Whether the first message not yet told has no declaration of its own.
bool pending_head_without_declaration() { return pendingCount > 0 && pendingRuns[pendingFirst].withoutDeclaration; }

void pending_pop()
{
    PendingRun& head = pendingRuns[pendingFirst];
    if (--head.count == 0) {
        pendingFirst = (pendingFirst + 1) % pendingRoom;
        --pendingCount;
    }
}

void seek_name(Pass& pass, int slot, const char* text) { scan_seek(pass.scan, pass.names[slot], text); }
void drop_name(Pass& pass, int slot) { scan_drop(pass.scan, pass.names[slot]); }

int kinds_satisfied(const Pass& pass)
{
    int satisfied = INT_MAX;
    for (int kind = 0; kind < kKindCount; ++kind) {
        satisfied = std::min(satisfied, pass.kindSatisfied[kind]);
    }
    return satisfied;
}

// Releases the messages that may be told now.
void release(Pass& pass)
{
    int before = pass.told;
    int kinds = kinds_satisfied(pass);
    while (pass.told < pass.ended && pass.told <= pass.declarationSatisfied &&
           (pending_head_without_declaration() || pass.told <= kinds)) {
        ++pass.told;
        pending_pop();
    }
    if (pass.told != before) {
        pass.target->tell(pass.target->context, pass.told);
    }
}

// Whether the search of step j, had it run alone, would have read as far as the pass has.
bool step_satisfied(const Pass& pass, int step, bool needsDeclaration)
{
    if (!pass.withoutDeclaration && kinds_satisfied(pass) < step) {
        return false;
    }
    return !needsDeclaration || pass.declarationSatisfied >= step;
}

// --- Bytes of the message ---

void send_chunk(Pass& pass)
{
    if (pass.chunkLength == 0) {
        return;
    }
    int length = pass.rewrite ? rewrite_encoding_labels(pass.chunk, pass.chunkLength) : pass.chunkLength;
    if (!pass.targetFailed && !pass.target->bytes(pass.target->context, pass.chunk, length)) {
        pass.targetFailed = true;
    }
    pass.chunkLength = 0;
}

// Message bytes to the chunks of 2009 bytes counted from the message's first byte.
void feed_message(Pass& pass, const unsigned char* bytes, std::int64_t count)
{
    while (count > 0 && !pass.targetFailed) {
        auto take = static_cast<int>(std::min<std::int64_t>(count, kCopyChunk - pass.chunkLength));
        std::memcpy(pass.chunk + pass.chunkLength, bytes, static_cast<std::size_t>(take));
        pass.chunkLength += take;
        bytes += take;
        count -= take;
        if (pass.chunkLength == kCopyChunk) {
            send_chunk(pass);
        }
    }
}

// The message bytes from..to (to not included) to the chunks: from the window, or, when the
// window no longer holds them (a declaration that stood very far before its root), read
// again from the file.
void feed_range(Pass& pass, std::int64_t from, std::int64_t to)
{
    if (from >= to) {
        return;
    }
    if (from >= pass.windowStart) {
        feed_message(pass, window + (from - pass.windowStart), to - from);
        return;
    }
    std::int64_t again = std::min(to, pass.windowStart);
    unsigned char piece[4096];
    bool readable = !stream_seek(*pass.stream, from).failed();
    for (std::int64_t offset = from; readable && offset < again;) {
        auto want = std::min<std::int64_t>(static_cast<std::int64_t>(sizeof(piece)), again - offset);
        std::int64_t got = stream_read(*pass.stream, piece, want);
        if (got != want) {
            readable = false;
            break;
        }
        feed_message(pass, piece, got);
        offset += got;
    }
    // The sequential reads of the window go on where they stood.
    if (stream_seek(*pass.stream, pass.readEnd).failed() || !readable) {
        pass.result.failure = SplitFailure::ReadError;
        pass.result.error = stream_error(*pass.stream) ? pass.stream->error : SysError{EIO};
        pass.phase = Phase::Done;
        return;
    }
    feed_message(pass, window, to - pass.windowStart);
}

// --- The message's values ---

void activate_walkers(Pass& pass)
{
    KindWalkers& prepared = kindWalkers[pass.kind];
    for (int index = 0; index < prepared.count; ++index) {
        PathWalker& walker = prepared.walkers[index];
        walker.level = 0;
        walker.stored = 0;
        walker.valueLength = 0;
        walker.capturedLength = 0;
        walker.phase = (walker.stepCount > 0) ? PathWalker::Phase::Seeking : PathWalker::Phase::Done;
        if (walker.phase == PathWalker::Phase::Seeking) {
            seek_name(pass, walker.firstSlot, walker.start[0]);
        }
    }
    pass.nameCount = prepared.slotCount;
}

void finish_walker(Pass& pass, PathWalker& walker)
{
    drop_name(pass, walker.firstSlot);
    for (int step = 0; step < walker.stepCount; ++step) {
        drop_name(pass, walker.firstSlot + 1 + step);
    }
    walker.phase = PathWalker::Phase::Done;
}

void drop_walkers(Pass& pass)
{
    KindWalkers& prepared = kindWalkers[pass.kind];
    for (int index = 0; index < prepared.count; ++index) {
        finish_walker(pass, prepared.walkers[index]);
    }
    pass.nameCount = FirstWalkerSlot;
}

// A tag the walker seeks ended: the next step, the value, or no value.
void walker_found(Pass& pass, PathWalker& walker, const TagMatch& tag)
{
    if (walker.phase == PathWalker::Phase::Done) {
        return;
    }
    // An enclosing step's end closes the range of everything inside it: no value. It wins
    // over the final step's own end at the same tag, whose range it ends before.
    for (int step = 0; step < walker.level; ++step) {
        if (pass.names[walker.firstSlot + 1 + step].completed) {
            finish_walker(pass, walker);
            return;
        }
    }
    if (walker.phase == PathWalker::Phase::Confirming) {
        if (pass.names[walker.firstSlot + 1 + walker.level].completed) {
            drop_name(pass, walker.firstSlot + 1 + walker.level);
            if (walker.level == 0) {
                walker.valueLength = walker.capturedLength;
                finish_walker(pass, walker);
            } else {
                --walker.level;
            }
        }
        return;
    }
    if (walker.phase == PathWalker::Phase::Capturing) {
        if (pass.names[walker.firstSlot + 1 + walker.level].completed) {
            int length = 0;
            while (length < walker.stored && walker.offsets[length] < tag.tagStart) {
                ++length;
            }
            walker.capturedLength = length;
            if (walker.level == 0) {
                walker.valueLength = length;
                finish_walker(pass, walker);
                return;
            }
            drop_name(pass, walker.firstSlot + 1 + walker.level);
            drop_name(pass, walker.firstSlot);
            walker.phase = PathWalker::Phase::Confirming;
            --walker.level;
        }
        return;
    }
    if (!pass.names[walker.firstSlot].completed) {
        return;
    }
    if (tag.selfClosing != 0) {
        finish_walker(pass, walker);  // the first element of the step decides, and it is empty
        return;
    }
    drop_name(pass, walker.firstSlot);
    seek_name(pass, walker.firstSlot + 1 + walker.level, walker.end[walker.level]);
    if (walker.level == walker.stepCount - 1) {
        walker.phase = PathWalker::Phase::Capturing;
        return;
    }
    ++walker.level;
    seek_name(pass, walker.firstSlot, walker.start[walker.level]);
}

// The bytes of a value as they pass: CR and LF left out, at most the room of a name.
void capture_values(Pass& pass, const unsigned char* bytes, std::int64_t count, std::int64_t offset)
{
    KindWalkers& prepared = kindWalkers[pass.kind];
    for (int index = 0; index < prepared.count; ++index) {
        PathWalker& walker = prepared.walkers[index];
        if (walker.phase != PathWalker::Phase::Capturing) {
            continue;
        }
        for (std::int64_t at = 0; at < count && walker.stored < kValueRoom; ++at) {
            if (bytes[at] != '\r' && bytes[at] != '\n') {
                walker.value[walker.stored] = bytes[at];
                walker.offsets[walker.stored] = offset + at;
                ++walker.stored;
            }
        }
    }
}

// The name part: the values joined by "_", cut where the folder text and the name reach 253
// characters, sanitized, and "_" after a Windows device name; or the kind's fixed name.
int build_name_part(const Pass& pass, char (&namePart)[kOutputNameMax + 1])
{
    const KindRow& kind = kKinds[static_cast<std::size_t>(pass.kind)];
    int length = 0;
    if (kind.fixedName != nullptr) {
        length = static_cast<int>(std::strlen(kind.fixedName));
        std::memcpy(namePart, kind.fixedName, static_cast<std::size_t>(length) + 1);
        return length;
    }
    int used = runSettings.prefixLength[static_cast<std::size_t>(output_folder_of(pass.kind))];
    const KindWalkers& prepared = kindWalkers[pass.kind];
    for (int index = 0; index < prepared.count && used < kOutputNameMax; ++index) {
        if (index > 0) {
            namePart[length++] = '_';
            ++used;
        }
        const PathWalker& walker = prepared.walkers[index];
        int take = std::min(walker.valueLength, kOutputNameMax - used);
        std::memcpy(namePart + length, walker.value, static_cast<std::size_t>(take));
        length += take;
        used += take;
    }
    namePart[length] = '\0';
    sanitize_name(namePart);
    if (names_a_device(namePart, length)) {
        namePart[length++] = '_';  // at most four bytes before it: room to spare
        namePart[length] = '\0';
    }
    return length;
}

// --- The steps of the pass ---

void fail(Pass& pass, SplitFailure failure, std::int64_t position)
{
    pass.result.failure = failure;
    pass.result.position = position;
}

// A root start tag was found: a message of its kind begins, at the pending declaration or,
// without one, at the tag itself.
void begin_message(Pass& pass, int kind, const TagMatch& root)
{
    pass.kind = kind;
    pass.root = root;
    pass.withoutDeclaration = pass.phase != Phase::HaveDeclaration;
    pass.start = pass.withoutDeclaration ? root.tagStart : pass.declaration;
    pass.phase = Phase::InMessage;
    pass.rootFound = true;
    pass.broken = false;
    pass.chunkLength = 0;
    pass.targetFailed = !pass.target->begin(pass.target->context, kKinds[static_cast<std::size_t>(kind)].kind);
    seek_name(pass, EndSlot, kKinds[static_cast<std::size_t>(kind)].endTagName);
    activate_walkers(pass);
    pass.fedTo = root.tagEnd + 1;
    feed_range(pass, pass.start, pass.fedTo);
}

void end_message(Pass& pass)
{
    send_chunk(pass);
    char namePart[kOutputNameMax + 1];
    int length = build_name_part(pass, namePart);
    drop_name(pass, EndSlot);
    drop_walkers(pass);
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
    if (!pending_push(pass.withoutDeclaration)) {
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
        {
            KindWalkers& prepared = kindWalkers[pass.kind];
            for (int index = 0; index < prepared.count; ++index) {
                walker_found(pass, prepared.walkers[index], tag);
            }
        }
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
    std::memmove(window, window + (keep - pass.windowStart), static_cast<std::size_t>(kept));
    pass.windowStart = keep;
    std::int64_t want = std::min(windowSize - kept, pass.fileSize - pass.readEnd);
    std::int64_t got = stream_read(*pass.stream, window + kept, want);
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
    pending_clear();
    pass.rewrite = runSettings.changeEncodingLabel != 0;
    if (fileSize <= 0) {
        return pass.result;
    }
    for (int kind = 0; kind < kKindCount; ++kind) {
        prepare_walkers(kind);
    }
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

int rewrite_encoding_labels(unsigned char* chunk, int length)
{
    constexpr int kLabelLength = 13;
    // Every label ends in these nine bytes, after its quote and three letters: they are
    // looked for, and the four bytes before them are checked. Their dash is rarer in
    // material than a quote, so fewer places are looked at.
    constexpr std::string_view kTail = "-8859-15\"";
    constexpr int kTailOffset = 4;
    auto is_letter = [](unsigned char byte, char capital) {
        return byte == static_cast<unsigned char>(capital) || byte == static_cast<unsigned char>(capital + ('a' - 'A'));
    };
    int position = 0;  // the first place a label may open
    while (position <= length - kLabelLength) {
        std::string_view rest(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(length));
        std::size_t tail = rest.find(kTail, static_cast<std::size_t>(position + kTailOffset));
        if (tail == std::string_view::npos) {
            break;
        }
        int at = static_cast<int>(tail) - kTailOffset;
        const unsigned char* label = chunk + at;
        bool isLabel =
            label[0] == '"' && is_letter(label[1], 'I') && is_letter(label[2], 'S') && is_letter(label[3], 'O');
        if (!isLabel) {
            position = at + 1;
            continue;
        }
        // The last "5" goes; the byte after the closing quote is not read as an opening one.
        std::memmove(chunk + at + 11, chunk + at + 12, static_cast<std::size_t>(length - at - 12));
        --length;
        position = at + kLabelLength;
    }
    return length;
}
