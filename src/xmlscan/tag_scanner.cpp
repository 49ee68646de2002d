// The tag scanner: one forward pass over bytes that recognizes tags by name, with comments
// skipped and CR and LF invisible to the matching. It is no XML parser: quotes mean
// nothing, and a "<!" that does not open a comment is read as ordinary bytes. It is also
// the guard against NUL bytes in source files.
//
// The engine applies the byte rules to every sought name at once: the modes, the candidate
// and the previous byte do not depend on the name. Where no candidate is begun it passes
// over plain bytes in bulk, up to the next "<" that could begin one.
#include "xmlscan/tag_scanner.h"

#include <cstring>

namespace {

bool is_line_break(int byte) { return byte == '\r' || byte == '\n'; }

// The last byte of bytes[from..to) that is no line break, or previous when there is none.
int last_plain_byte(const unsigned char* bytes, std::int64_t from, std::int64_t to, int previous)
{
    for (std::int64_t index = to; index > from; --index) {
        if (!is_line_break(bytes[index - 1])) {
            return bytes[index - 1];
        }
    }
    return previous;
}

constexpr std::size_t kPairMask = sizeof(ScanState::pairs) / sizeof(ScanState::pairs[0]) - 1;

std::size_t pair_of(unsigned char first, unsigned char second)
{
    return ((static_cast<std::size_t>(first) << 4) ^ second) & kPairMask;
}

// Whether a name that begins with next may go on with third, or is done at next: then the
// "<" that next follows may begin a tag of it, and the byte rules must see every byte. A
// false yes only costs the byte rules.
bool some_name_goes_on(const ScanState& state, unsigned char next, unsigned char third)
{
    return state.oneByteNames[next] != 0 || state.pairs[pair_of(next, third)] != 0;
}

void add_candidate(ScanState& state, ScanName& name)
{
    name.matched = 1;
    name.nextCandidate = state.candidateList;
    state.candidateList = &name;
    ++state.candidates;
}

void remove_candidate(ScanState& state, ScanName& name)
{
    for (ScanName** link = &state.candidateList; *link != nullptr; link = &(*link)->nextCandidate) {
        if (*link == &name) {
            *link = name.nextCandidate;
            name.nextCandidate = nullptr;
            --state.candidates;
            return;
        }
    }
}

// Every candidate is dropped: a "<" began another.
void drop_candidates(ScanState& state)
{
    for (ScanName* name = state.candidateList; name != nullptr;) {
        ScanName* next = name->nextCandidate;
        name->matched = 0;
        name->nextCandidate = nullptr;
        name = next;
    }
    state.candidateList = nullptr;
    state.candidates = 0;
}

// The byte rules for one byte b (no NUL) at file offset position. True when a tag of a
// sought name ends here: those names have completed set, and previous is still the byte
// before the ">".
bool apply_byte_rules(ScanState& state, ScanName* names, int nameCount, int b, std::int64_t position)
{
    if (is_line_break(b)) {
        return false;  // takes up its offset, and nothing else
    }
    if (state.mode == ScanMode::Comment) {
        if (b == '-') {
            ++state.dashRun;
        } else {
            if (b == '>' && state.dashRun >= 2) {
                state.mode = ScanMode::Normal;
            }
            state.dashRun = 0;
        }
        state.previous = b;
        return false;
    }
    if (b == '<') {
        state.candidateStart = position;
        drop_candidates(state);
        state.mode = ScanMode::Normal;
        state.previous = b;
        return false;
    }
    if (state.previous == '<') {
        if (b == '!') {
            state.mode = ScanMode::Bang;
        } else if (state.firstBytes[b] != 0) {
            for (int index = 0; index < nameCount; ++index) {
                ScanName& name = names[index];
                if (name.active && name.bytes[0] == b) {
                    add_candidate(state, name);
                }
            }
        }
        state.previous = b;
        return false;
    }
    if (b == '-' && (state.mode == ScanMode::Bang || state.mode == ScanMode::BangDash)) {
        // The dashes of the opening "<!--" never count towards the comment's close.
        state.mode = (state.mode == ScanMode::Bang) ? ScanMode::BangDash : ScanMode::Comment;
        state.previous = b;
        return false;
    }
    state.mode = ScanMode::Normal;
    bool found = false;
    ScanName** link = &state.candidateList;
    while (*link != nullptr) {
        ScanName& name = **link;
        bool complete = name.matched == name.length;
        if (b == '>') {
            if (complete) {
                name.completed = true;
                found = true;
            }
            name.matched = 0;
        } else if (b == ' ' || b == '\t' || b == '/') {
            if (!complete) {
                name.matched = 0;  // a complete candidate stays: its name has ended
            }
        } else if (!complete && b == name.bytes[name.matched]) {
            ++name.matched;
        } else if (!complete) {
            name.matched = 0;
        } else if (position == state.candidateStart + 1 + name.length) {
            // The byte directly follows the name: the tag's own name is a longer one. A line
            // break anywhere before it moves the offset on, and then the name has ended.
            name.matched = 0;
        }
        if (name.matched == 0) {
            *link = name.nextCandidate;
            name.nextCandidate = nullptr;
            --state.candidates;
        } else {
            link = &name.nextCandidate;
        }
    }
    if (!found) {
        state.previous = b;  // a found tag's ">" becomes previous once its bounds are taken
    }
    return found;
}

}  // namespace

void scan_start(ScanState& state) { state = ScanState{}; }

void scan_seek(ScanState& state, ScanName& name, const char* text)
{
    scan_drop(state, name);
    name.bytes = reinterpret_cast<const unsigned char*>(text);
    name.length = static_cast<int>(std::strlen(text));
    name.matched = 0;
    name.completed = false;
    name.active = name.length > 0;
    if (name.active) {
        ++state.firstBytes[name.bytes[0]];
        if (name.length == 1) {
            ++state.oneByteNames[name.bytes[0]];
        } else {
            ++state.pairs[pair_of(name.bytes[0], name.bytes[1])];
        }
    }
}

void scan_drop(ScanState& state, ScanName& name)
{
    if (!name.active) {
        return;
    }
    if (name.matched > 0) {
        remove_candidate(state, name);
    }
    name.matched = 0;
    name.completed = false;
    --state.firstBytes[name.bytes[0]];
    if (name.length == 1) {
        --state.oneByteNames[name.bytes[0]];
    } else {
        --state.pairs[pair_of(name.bytes[0], name.bytes[1])];
    }
    name.active = false;
}

ScanFeed scan_feed(ScanState& state, ScanName* names, int nameCount, const unsigned char* bytes,
                   std::int64_t count, std::int64_t offset)
{
    // The bytes up to the first NUL, looked for only past what earlier feeds looked at: a
    // pass that stops at every tag feeds the rest of its window again and again.
    const std::int64_t end = offset + count;
    const std::int64_t unchecked = (state.nulFreeUntil > offset) ? state.nulFreeUntil : offset;
    if (unchecked < end) {
        const void* nul = std::memchr(bytes + (unchecked - offset), 0, static_cast<std::size_t>(end - unchecked));
        state.nulFreeUntil = (nul == nullptr) ? end : offset + (static_cast<const unsigned char*>(nul) - bytes);
    }
    const std::int64_t limit =
        (state.nulFreeUntil >= end) ? count : (state.nulFreeUntil > offset ? state.nulFreeUntil - offset : 0);
    std::int64_t p = 0;
    while (p < limit) {
        if (state.mode == ScanMode::Normal && state.candidates == 0 && state.previous != '<') {
            // Plain bytes up to the next "<", and a "<" whose next byte begins no sought name
            // nor a comment, or whose third byte goes on with no name that begins so: such a
            // "<" begins no candidate that can complete, and the state after it is again
            // that of plain bytes.
            const void* found = std::memchr(bytes + p, '<', static_cast<std::size_t>(limit - p));
            if (found == nullptr) {
                state.previous = last_plain_byte(bytes, p, limit, state.previous);
                p = limit;
                break;
            }
            std::int64_t open = static_cast<const unsigned char*>(found) - bytes;
            state.previous = last_plain_byte(bytes, p, open, state.previous);
            p = open;
            if (open + 2 < limit) {
                unsigned char next = bytes[open + 1];
                unsigned char third = bytes[open + 2];
                bool plainNext = next != '!' && next != '<' && !is_line_break(next);
                if (plainNext && state.firstBytes[next] == 0) {
                    state.candidateStart = offset + open;
                    state.previous = next;
                    p = open + 2;
                    continue;
                }
                if (plainNext && third != '<' && !is_line_break(third) &&
                    !some_name_goes_on(state, next, third)) {
                    state.candidateStart = offset + open;
                    state.previous = third;
                    p = open + 3;
                    continue;
                }
            }
        } else if (state.mode == ScanMode::Comment && state.dashRun == 0) {
            // Inside a comment only a run of "-" can matter.
            const void* dash = std::memchr(bytes + p, '-', static_cast<std::size_t>(limit - p));
            std::int64_t stop = (dash == nullptr) ? limit : static_cast<const unsigned char*>(dash) - bytes;
            state.previous = last_plain_byte(bytes, p, stop, state.previous);
            p = stop;
            if (p == limit) {
                break;
            }
        }
        int b = bytes[p];
        std::int64_t position = offset + p;
        ++p;
        if (apply_byte_rules(state, names, nameCount, b, position)) {
            TagMatch tag{state.candidateStart, position, state.previous == '/' ? 1 : 0};
            state.previous = b;
            return {ScanStop::Found, p, tag};
        }
    }
    return {(limit < count) ? ScanStop::Nul : ScanStop::Consumed, p, TagMatch{-1, -1, 0}};
}

namespace {

// The names searched at once by one search of its own; more go in further searches.
constexpr int kNamesPerSearch = 16;

// One search for up to kNamesPerSearch names over one range: each name gets the tag that a
// search of its own from the same offset would give. It reads on until every name has its
// tag or the range ends, which is as far as the last of the separate searches would read.
ResultCode search_range(const char* const* texts, int nameCount, FileStream& stream, std::int64_t from,
                        std::int64_t to, TagMatch* matches, ScanFailure& failure)
{
    for (int index = 0; index < nameCount; ++index) {
        matches[index] = TagMatch{-1, -1, 0};
    }
    if (from >= to) {
        return ResultCode::Ok;  // a tag needs three bytes; the stream is not touched
    }
    SysError seek = stream_seek(stream, from);
    if (seek.failed()) {
        failure.error = seek;
        return ResultCode::IoError;
    }
    ScanState state;
    scan_start(state);
    ScanName names[kNamesPerSearch];
    int open = 0;
    for (int index = 0; index < nameCount; ++index) {
        scan_seek(state, names[index], texts[index]);
        open += names[index].active ? 1 : 0;
    }
    std::int64_t p = from;
    while (p <= to && open > 0) {
        std::int32_t available = 0;
        const unsigned char* window = stream_buffered(stream, available);
        if (available == 0) {
            if (stream_refill(stream) < 0) {
                if (stream_error(stream)) {
                    failure.error = stream.error;
                    return ResultCode::IoError;
                }
                return ResultCode::Ok;  // the file ends inside the range
            }
            stream_pass_buffered(stream, -1);  // the refill gave the first byte: it is read below
            continue;
        }
        std::int64_t take = to - p + 1;
        if (take > available) {
            take = available;
        }
        ScanFeed feed = scan_feed(state, names, nameCount, window, take, p);
        stream_pass_buffered(stream, static_cast<std::int32_t>(feed.consumed));
        p += feed.consumed;
        if (feed.stop == ScanStop::Nul) {
            failure.position = p;
            return ResultCode::SourceError;
        }
        if (feed.stop == ScanStop::Found) {
            for (int index = 0; index < nameCount; ++index) {
                if (names[index].completed) {
                    matches[index] = feed.tag;
                    scan_drop(state, names[index]);
                    --open;
                }
            }
        }
    }
    return ResultCode::Ok;
}

}  // namespace

ResultCode find_tag(const char* name, FileStream& stream, std::int64_t from, std::int64_t to, TagMatch& match,
                    ScanFailure& failure)
{
    return search_range(&name, 1, stream, from, to, &match, failure);
}

ResultCode find_tags(const char* const* names, int nameCount, FileStream& stream, std::int64_t from,
                     std::int64_t to, TagMatch* matches, ScanFailure& failure)
{
    // More names than one search holds are searched in groups: each gets the tag of its own
    // search either way; a failure is the first group's to meet one.
    for (int first = 0; first < nameCount; first += kNamesPerSearch) {
        int count = (nameCount - first < kNamesPerSearch) ? nameCount - first : kNamesPerSearch;
        ResultCode code = search_range(names + first, count, stream, from, to, matches + first, failure);
        if (code != ResultCode::Ok) {
            return code;
        }
    }
    return ResultCode::Ok;
}
