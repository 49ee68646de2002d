// The message splitter: every complete message of one source file, found in one pass over
// its bytes, handed to a target (the delivery) with its encoding labels rewritten (where it
// has a declaration) and its name part read from element values.
#pragma once

#include <cstdint>

#include "core/message_kind.h"
#include "core/result_code.h"
#include "platform/platform.h"

// Where the messages go. Each callback but tell gives false when the target failed: it
// keeps its failure to report, and the splitter hands it no more bytes.
struct SplitTarget {
    void* context;
    // A message of kind begins; its bytes follow in pieces, the encoding labels rewritten
    // when the settings ask for it and the message has a declaration.
    bool (*begin)(void* context, MessageKind kind);
    bool (*bytes)(void* context, const unsigned char* bytes, int count);
    // The message has ended; namePart (sanitized, length bytes) names it. Also called, when
    // the target failed in the message, so that it can name what failed.
    bool (*end)(void* context, const char* namePart, int length);
    // The message begun is not one: its root turned out invalid. Nothing of it is kept.
    void (*abandon)(void* context);
    // The first count messages of the file may be told now: no failure that comes later can
    // precede their lines.
    void (*tell)(void* context, int count);
};

// What ended a split that did not go through the whole file.
enum class SplitFailure {
    None,
    Nul,          // a NUL byte at position
    ReadError,    // a read failed (error)
    InvalidRoot,  // the root start tag at position belongs to no message that can be written
    Target,       // the target failed; it reports its own lines
    Stopped,      // the run was asked to stop
};

struct SplitResult {
    SplitFailure failure;
    std::int64_t position;
    SysError error;
    int messages;  // messages ended and handed over
    int told;      // messages the target was told it may tell
};

// Splits the open source of fileSize bytes (no byte beyond is read) in one pass: each
// message from the last declaration before its root start tag, or from the root start tag
// when no declaration stands since the previous message, through its root end tag. The
// lines of the messages are released to the target in the order and at the moments that
// let every failure be told after exactly the messages a search from each message's start
// would have written before meeting it.
SplitResult split_source_file(FileStream& stream, std::int64_t fileSize, const SplitTarget& target);

// For the tests: the pass reads through a window of this many bytes (16 to 256 KiB; the
// product has the most), so that short material crosses its edge.
void set_split_window(std::int64_t bytes);

// Rewrites each "ISO-8859-15" label in double quotes to "ISO-8859-1" in place; returns the
// chunk's new length.
int rewrite_encoding_labels(unsigned char* chunk, int length);
