// The name values of the splitter's messages: each element path of a kind's name template
// walked through the message as the pass goes, its steps sought among the tags the pass
// finds, its value the final step's content once every enclosing step has ended; then the
// name part, the values joined by "_", cut where the folder text and the name reach 253
// characters, and sanitized. Nothing is read twice: the values are taken from the bytes
// as the pass scans them.
#include <algorithm>
#include <cstring>

#include "split/message_splitter_pass.h"
#include "split/name_part.h"

namespace splitter {

namespace {

constexpr int kValueRoom = kOutputNameMax;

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

struct KindWalkers {
    PathWalker walkers[kWalkersMax];
    int count = 0;
    int slotCount = 0;  // FirstWalkerSlot + the walkers' slots
};

KindWalkers kindWalkers[kKindCount];

// Cuts each path of the kind's template into its steps.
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

// The walker is done: it has its value, or none; none of its steps is sought any more.
void finish_walker(Pass& pass, PathWalker& walker)
{
    drop_name(pass, walker.firstSlot);
    for (int step = 0; step < walker.stepCount; ++step) {
        drop_name(pass, walker.firstSlot + 1 + step);
    }
    walker.phase = PathWalker::Phase::Done;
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

}  // namespace

void prepare_values()
{
    for (int kind = 0; kind < kKindCount; ++kind) {
        prepare_walkers(kind);
    }
}

void begin_values(Pass& pass)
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

void values_found(Pass& pass, const TagMatch& tag)
{
    KindWalkers& prepared = kindWalkers[pass.kind];
    for (int index = 0; index < prepared.count; ++index) {
        walker_found(pass, prepared.walkers[index], tag);
    }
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

void end_values(Pass& pass)
{
    KindWalkers& prepared = kindWalkers[pass.kind];
    for (int index = 0; index < prepared.count; ++index) {
        finish_walker(pass, prepared.walkers[index]);
    }
    pass.nameCount = FirstWalkerSlot;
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

}  // namespace splitter
