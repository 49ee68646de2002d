// When the splitter's messages may be told. The lines of the messages are released as a
// search from each message's start would have let them be written: before a message's file
// was written, such a search had read on until it had found each kind's next root start tag
// (or the end of the file), the message's end tag and the declaration after its root. A NUL
// byte within that stretch made the file invalid before the message's line; the pass tells
// a message only once it has read that far without one, and a failure waits until the pass
// has read as far as the failing message's own search would have.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "split/message_splitter_pass.h"

namespace splitter {

namespace {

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

// The least of the steps since whose start each kind's root was seen.
int kinds_satisfied(const Pass& pass)
{
    int satisfied = INT_MAX;
    for (int kind = 0; kind < kKindCount; ++kind) {
        satisfied = std::min(satisfied, pass.kindSatisfied[kind]);
    }
    return satisfied;
}

}  // namespace

void lines_start()
{
    pendingFirst = 0;
    pendingCount = 0;
}

bool note_ended(bool withoutDeclaration)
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

bool step_satisfied(const Pass& pass, int step, bool needsDeclaration)
{
    if (!pass.withoutDeclaration && kinds_satisfied(pass) < step) {
        return false;
    }
    return !needsDeclaration || pass.declarationSatisfied >= step;
}

}  // namespace splitter
