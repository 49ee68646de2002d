// The tag scanner: the program's only means of recognizing XML in a source file. It reads
// forward from an offset and stops at the first tag that opens with "<" directly followed
// by a sought name and closes with ">" inside the range, skipping comments, ignoring CR
// and LF for recognition, and refusing NUL bytes.
//
// One engine (scan_feed) serves both a search of its own (find_tag, find_tags) and the
// message splitter's single pass over a whole file, in which names are sought from
// different offsets at once. A name may begin to be sought only where the scan stands as a
// fresh search would: at its start, or just after the ">" of a tag it found (outside a
// comment, no candidate begun), which is where every search of the program begins.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "platform/platform.h"

// The result of one tag search. When no tag was found, and after a failure: -1, -1, 0.
struct TagMatch {
    std::int64_t tagStart;  // offset of the tag's "<"
    std::int64_t tagEnd;    // offset of its ">"
    int selfClosing;        // 1 when the last byte other than CR and LF before ">" is "/"
};

// What stopped a search that failed: the offset of the NUL byte (SourceError), or the
// system's error of the seek or the read (IoError). A search tells nothing itself; the
// program's own pass over a file (the splitter) tells its failures where it meets them.
struct ScanFailure {
    std::int64_t position = -1;
    SysError error;
};

// Searches stream from offset from to offset to, both included, for the tag named name.
// Ok whether or not a tag was found; SourceError at a NUL byte and IoError when the seek or
// a read fails, failure then telling where or why.
ResultCode find_tag(const char* name, FileStream& stream, std::int64_t from, std::int64_t to, TagMatch& match,
                    ScanFailure& failure);

// Searches the range once for several names together; each match is the one a search of
// its own from the same offset would give, and the failure is the one that the first of
// those searches to fail would meet.
ResultCode find_tags(const char* const* names, int nameCount, FileStream& stream, std::int64_t from,
                     std::int64_t to, TagMatch* matches, ScanFailure& failure);

// --- The engine ---

// A name the engine seeks: its bytes, and the engine's matching state for it.
struct ScanName {
    const unsigned char* bytes = nullptr;
    int length = 0;
    int matched = 0;         // bytes of the name the current candidate has matched
    bool active = false;     // sought now
    bool completed = false;  // set when a tag of the name ends at the ">" the engine stopped at
    ScanName* nextCandidate = nullptr;  // the scan's list of the names whose matched is above 0
};

enum class ScanMode : unsigned char { Normal, Bang, BangDash, Comment };

// The state of one scan over consecutive bytes, the same for every name sought.
struct ScanState {
    ScanMode mode = ScanMode::Normal;
    std::int64_t candidateStart = -1;  // the latest "<" read outside a comment
    int previous = -1;                 // the latest byte that is no line break; -1 none yet
    int dashRun = 0;                   // "-" in a row inside a comment
    int candidates = 0;                // active names whose matched is above 0
    ScanName* candidateList = nullptr; // those names, linked through nextCandidate
    std::uint16_t firstBytes[256] = {};  // how many active names begin with each byte
    std::uint16_t oneByteNames[256] = {};  // how many active names are that one byte
    // How many active names of two bytes or more begin with a pair of bytes, by a hash of
    // the pair: a pair that shares its count with another is only looked at more closely.
    std::uint16_t pairs[4096] = {};
    // The file offsets below this one are known to hold no NUL byte: each byte is looked at
    // for NUL once per scan, however often a feed stops at a tag and is fed again.
    std::int64_t nulFreeUntil = 0;
};

// Starts a scan: nothing read, nothing sought.
void scan_start(ScanState& state);
// Seeks name from here on; only where the scan stands fresh (see the head of this file).
void scan_seek(ScanState& state, ScanName& name, const char* text);
// Stops seeking name.
void scan_drop(ScanState& state, ScanName& name);

// How a feed ended: every byte consumed; at the ">" of a tag of a sought name (each such
// name has completed set, and the ">" is consumed); or at a NUL byte (not consumed).
enum class ScanStop { Consumed, Found, Nul };
struct ScanFeed {
    ScanStop stop;
    std::int64_t consumed;  // bytes taken from the feed
    TagMatch tag;           // when Found: the tag's "<", ">" and whether it closes itself
};

// Feeds count bytes, the first of them at file offset offset, to the scan. The feeds of one
// scan go forward through one file: a byte fed again at the same offset is the same byte.
ScanFeed scan_feed(ScanState& state, ScanName* names, int nameCount, const unsigned char* bytes,
                   std::int64_t count, std::int64_t offset);
