// The message splitter's pass over one source file, as its four files share it: the state
// of the pass, and what each file does for it. Nothing here is for the room's other files,
// which call split_source_file (message_splitter.h).
//
//   message_splitter.cpp         the pass: the window over the file, the search for each
//                                message's declaration, root start tag and end tag
//   message_splitter_lines.cpp   when the messages' lines may be told, and a failure
//   message_splitter_values.cpp  the name template's paths walked through the message, and
//                                the name part built from their values
//   message_splitter_bytes.cpp   the message's bytes handed on in the copy's chunks, the
//                                encoding labels rewritten
#pragma once

#include <cstdint>

#include "core/message_kind.h"
#include "core/run_settings.h"
#include "split/message_splitter.h"
#include "xmlscan/tag_scanner.h"

namespace splitter {

// The copy's chunk: the bytes in which the encoding labels are looked for.
inline constexpr int kCopyChunk = 2009;
// A path of at most 100 characters has at most 50 steps.
inline constexpr int kStepsMax = kTemplatePathLengthMax / 2 + 1;
inline constexpr int kWalkersMax = kTemplatePathMax;

// The names the pass seeks, by slot: the declaration, each kind's root start tag, the end
// tag of the message being found, and from FirstWalkerSlot on the name values' steps.
enum NameSlot : int { DeclarationSlot = 0, FirstRootSlot = 1, EndSlot = FirstRootSlot + kKindCount, FirstWalkerSlot };
inline constexpr int kNamesMax = FirstWalkerSlot + kWalkersMax * (1 + kStepsMax);

enum class Phase { SeekDeclaration, HaveDeclaration, InMessage, Drain, Done };

struct Pass {
    FileStream* stream;
    std::int64_t fileSize;
    const SplitTarget* target;
    ScanState scan;
    ScanName names[kNamesMax];
    int nameCount;

    // The window: bytes windowStart..readEnd of the file, scanned up to scanned.
    unsigned char* window;
    std::int64_t windowStart;
    std::int64_t readEnd;
    std::int64_t scanned;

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
    bool rewrite;        // the settings ask for the label rewrite
    bool rewriteLabels;  // and the message has a declaration, the labels' place: its labels are rewritten

    // When the lines may be told (message_splitter_lines.cpp).
    int ended;        // messages whose end tag was found (the current step's index)
    int told;
    bool withoutDeclaration;  // the current message has no declaration of its own
    int kindSatisfied[kKindCount];  // the latest step since whose start a root of the kind was seen
    int declarationSatisfied;       // the latest step after whose root a declaration was seen
    bool rootFound;                 // the current step has its root

    SplitResult result;
};

// --- message_splitter.cpp ---

void seek_name(Pass& pass, int slot, const char* text);
void drop_name(Pass& pass, int slot);
void fail(Pass& pass, SplitFailure failure, std::int64_t position);

// --- message_splitter_lines.cpp ---

// Forgets the messages of the file before.
void lines_start();
// Notes one more message ended; false when the memory for the note cannot be had.
bool note_ended(bool withoutDeclaration);
// Tells the target the messages that may be told now.
void release(Pass& pass);
// Whether the search of step step, had it run alone, would have read as far as the pass has.
bool step_satisfied(const Pass& pass, int step, bool needsDeclaration);

// --- message_splitter_values.cpp ---

// Cuts each path of each kind's template into its steps, once per file.
void prepare_values();
// The message of pass.kind begins: its paths are sought from here.
void begin_values(Pass& pass);
// A tag the pass found inside the message: the next step, the value, or no value.
void values_found(Pass& pass, const TagMatch& tag);
// The message bytes that passed the scan, from file offset offset on.
void capture_values(Pass& pass, const unsigned char* bytes, std::int64_t count, std::int64_t offset);
// The message has ended: no step is sought any more.
void end_values(Pass& pass);
// The name part of the message that ended; returns its length.
int build_name_part(const Pass& pass, char (&namePart)[kOutputNameMax + 1]);

// --- message_splitter_bytes.cpp ---

// Hands the chunk gathered so far to the target.
void send_chunk(Pass& pass);
// Message bytes to the chunks counted from the message's first byte.
void feed_message(Pass& pass, const unsigned char* bytes, std::int64_t count);
// The message bytes from..to (to not included) to the chunks, from the window or the file.
void feed_range(Pass& pass, std::int64_t from, std::int64_t to);

}  // namespace splitter
