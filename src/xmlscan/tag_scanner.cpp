// The tag scanner: one forward pass over a byte range that recognizes a tag by its name,
// with comments skipped and CR and LF invisible to the matching. It is no XML parser: quotes
// mean nothing, and a "<!" that does not open a comment is read as ordinary bytes. It is
// also the guard against NUL bytes in source files.
#include "xmlscan/tag_scanner.h"

#include <charconv>
#include <cstring>

#include "messages/message_text.h"
#include "messages/report.h"

namespace {

enum class ScanMode { Normal, Bang, BangDash, Comment };

// "previous" before any byte has been read: equal to none of the bytes the rules test.
constexpr int kNoByte = -1;

void report_nul_byte(std::int64_t offset)
{
    char position[24];  // room for any 64-bit number
    auto converted = std::to_chars(position, position + sizeof(position) - 1, offset + 1);
    *converted.ptr = '\0';
    report_message(messageText[SourceInvalidAt], position, Indent::Indented, DetailPlace::SameLine);
}

bool is_line_break(int byte) { return byte == '\r' || byte == '\n'; }

// How far ahead the bytes are proved free of NUL at a time: short searches, such as that of
// a declaration, do not pay for a whole buffer.
constexpr std::int64_t kNulWindow = 4096;

// The buffered bytes that one pass over plain bytes may look at: at most limit of them, and
// only as far as they are known to hold no NUL. clearUntil is the file offset before which
// the search has found no NUL (it lives as long as the search); the window is pushed on in
// steps of kNulWindow as the pass needs it.
struct PlainWindow {
    const unsigned char* bytes;  // the next byte the stream would give
    std::int64_t end;            // bytes[0..end) may be looked at: buffered and in the range
    std::int64_t clear;          // bytes[0..clear) hold no NUL; clear <= end
};

PlainWindow open_window(FileStream& stream, std::int64_t p, std::int64_t limit, std::int64_t clearUntil)
{
    std::int32_t available = 0;
    PlainWindow window{stream_buffered(stream, available), available, 0};
    if (window.end > limit) {
        window.end = limit;
    }
    window.clear = clearUntil - p;
    if (window.clear < 0) {
        window.clear = 0;
    }
    if (window.clear > window.end) {
        window.clear = window.end;
    }
    return window;
}

// Proves the next kNulWindow bytes after clear free of NUL, or stops clear at the first NUL.
// False when nothing was added: the window's end, or a NUL at clear.
bool widen_window(PlainWindow& window)
{
    std::int64_t length = window.end - window.clear;
    if (length > kNulWindow) {
        length = kNulWindow;
    }
    if (length <= 0) {
        return false;
    }
    const void* nul = std::memchr(window.bytes + window.clear, 0, static_cast<std::size_t>(length));
    std::int64_t before = window.clear;
    window.clear = (nul == nullptr) ? window.clear + length
                                    : static_cast<const unsigned char*>(nul) - window.bytes;
    return window.clear > before;
}

// Ends a pass over passed bytes of the window: previous becomes the last of them that is no
// line break, and the search's proof of NUL-free bytes moves on with the window.
std::int64_t close_window(FileStream& stream, const PlainWindow& window, std::int64_t passed, std::int64_t p,
                          std::int64_t& clearUntil, int& previous)
{
    for (std::int64_t index = passed; index > 0; --index) {
        if (!is_line_break(window.bytes[index - 1])) {
            previous = window.bytes[index - 1];
            break;
        }
    }
    if (p + window.clear > clearUntil) {
        clearUntil = p + window.clear;
    }
    stream_pass_buffered(stream, static_cast<std::int32_t>(passed));
    return passed;
}

// Passes over the buffered bytes, at most limit of them, up to the first stopByte or NUL,
// and gives how many it passed. The caller calls it only where every other byte changes
// nothing but previous (inside a comment with no dash run), so previous becomes the last
// passed byte that is no line break.
std::int64_t pass_plain_bytes(FileStream& stream, unsigned char stopByte, std::int64_t limit, std::int64_t p,
                              std::int64_t& clearUntil, int& previous)
{
    PlainWindow window = open_window(stream, p, limit, clearUntil);
    std::int64_t passed = 0;
    for (;;) {
        if (passed >= window.clear && !widen_window(window)) {
            break;
        }
        const void* stop =
            std::memchr(window.bytes + passed, stopByte, static_cast<std::size_t>(window.clear - passed));
        if (stop != nullptr) {
            passed = static_cast<const unsigned char*>(stop) - window.bytes;
            break;
        }
        passed = window.clear;
    }
    return close_window(stream, window, passed, p, clearUntil, previous);
}

// Outside a comment with no candidate begun: passes over plain bytes, over every "<" whose
// next byte starts neither a sought name nor a comment (nor is a line break, a "<" or a NUL),
// and over every "<" and first byte of a name whose third byte does not go on with any name
// that begins so (and is no line break, "<" or NUL). Such a "<" begins no candidate that can
// complete: after the last byte passed the state is again that of plain bytes, with previous
// that byte. Stops before any "<" that needs the byte rules, and before a NUL.
std::int64_t pass_outside_candidates(FileStream& stream, const unsigned char* const* names, int nameCount,
                                     std::int64_t limit, std::int64_t p, std::int64_t& clearUntil, int& previous)
{
    auto stops = [](unsigned char byte) { return byte == '<' || is_line_break(byte); };
    PlainWindow window = open_window(stream, p, limit, clearUntil);
    std::int64_t passed = 0;
    for (;;) {
        if (passed >= window.clear && !widen_window(window)) {
            break;
        }
        const void* found = std::memchr(window.bytes + passed, '<', static_cast<std::size_t>(window.clear - passed));
        if (found == nullptr) {
            passed = window.clear;
            continue;
        }
        std::int64_t open = static_cast<const unsigned char*>(found) - window.bytes;
        passed = open;
        // The two bytes after the "<" must be known to hold no NUL before they are judged.
        while (open + 3 > window.clear && widen_window(window)) {
        }
        if (open + 2 > window.clear) {
            break;
        }
        unsigned char next = window.bytes[open + 1];
        if (next == '!' || stops(next)) {
            break;
        }
        bool begins = false;
        for (int index = 0; index < nameCount; ++index) {
            begins = begins || next == names[index][0];
        }
        if (!begins) {
            passed = open + 2;
            continue;
        }
        if (open + 3 > window.clear) {
            break;
        }
        unsigned char third = window.bytes[open + 2];
        if (stops(third)) {
            break;
        }
        bool goesOn = false;
        for (int index = 0; index < nameCount; ++index) {
            goesOn = goesOn || (next == names[index][0] && (names[index][1] == '\0' || third == names[index][1]));
        }
        if (goesOn) {
            break;
        }
        passed = open + 3;
    }
    return close_window(stream, window, passed, p, clearUntil, previous);
}

// One search for several names over one range: each name gets the tag that a search of
// its own from the same offset would give. The modes, previous and dashRun do not depend on
// the name, so one pass serves all; it reads on until every name has its tag or the range
// ends, which is as far as the last of the separate searches would have read.
ResultCode scan_for_tags(const char* const* names, int nameCount, FileStream& stream, std::int64_t from,
                         std::int64_t to, TagMatch* matches)
{
    struct Sought {
        const unsigned char* name;
        std::int64_t length;
        std::int64_t matched;
        bool found;
    };
    constexpr int kMaxNames = 4;
    if (nameCount > kMaxNames) {
        nameCount = kMaxNames;  // the callers search at most the three root names at once
    }
    Sought sought[kMaxNames];
    int open = 0;
    for (int index = 0; index < nameCount; ++index) {
        matches[index] = TagMatch{-1, -1, 0};
        sought[index] = {reinterpret_cast<const unsigned char*>(names[index]),
                         static_cast<std::int64_t>(std::strlen(names[index])), 0, false};
        ++open;
    }
    if (from >= to) {
        return ResultCode::Ok;  // a tag needs three bytes; the stream is not touched
    }
    if (stream_seek(stream, from).failed()) {
        report_last_error(Indent::Indented);
        return ResultCode::IoError;
    }
    // The names whose candidates the passing over bytes must not skip.
    const int total = open;
    const unsigned char* nameBytes[kMaxNames];
    for (int index = 0; index < total; ++index) {
        nameBytes[index] = sought[index].name;
    }
    ScanMode mode = ScanMode::Normal;
    std::int64_t candidateStart = -1;
    int candidates = 0;  // names whose matched is above 0
    int previous = kNoByte;
    int dashRun = 0;
    std::int64_t clearUntil = from;  // the bytes from..clearUntil-1 hold no NUL

    for (std::int64_t p = from; p <= to; ++p) {
        if (mode == ScanMode::Normal && candidates == 0 && previous != '<') {
            p += pass_outside_candidates(stream, nameBytes, total, to - p + 1, p, clearUntil, previous);
        } else if (mode == ScanMode::Comment && dashRun == 0) {
            p += pass_plain_bytes(stream, '-', to - p + 1, p, clearUntil, previous);
        }
        if (p > to) {
            break;
        }
        int b = stream_get(stream);
        if (b < 0) {
            if (stream_error(stream)) {
                report_last_error(Indent::Indented);
                return ResultCode::IoError;
            }
            return ResultCode::Ok;  // the file ends inside the range
        }
        if (b == 0) {
            report_nul_byte(p);
            return ResultCode::SourceError;
        }
        if (is_line_break(b)) {
            continue;  // takes up its offset, and nothing else
        }
        if (mode == ScanMode::Comment) {
            if (b == '-') {
                ++dashRun;
            } else {
                if (b == '>' && dashRun >= 2) {
                    mode = ScanMode::Normal;
                }
                dashRun = 0;
            }
            previous = b;
            continue;
        }
        if (b == '<') {
            candidateStart = p;
            for (int index = 0; index < nameCount; ++index) {
                sought[index].matched = 0;
            }
            candidates = 0;
            mode = ScanMode::Normal;
            previous = b;
            continue;
        }
        if (previous == '<') {
            if (b == '!') {
                mode = ScanMode::Bang;
            } else {
                for (int index = 0; index < nameCount; ++index) {
                    if (!sought[index].found && b == sought[index].name[0]) {
                        sought[index].matched = 1;
                        ++candidates;
                    }
                }
            }
            previous = b;
            continue;
        }
        if (b == '-' && (mode == ScanMode::Bang || mode == ScanMode::BangDash)) {
            // The dashes of the opening "<!--" never count towards the comment's close.
            mode = (mode == ScanMode::Bang) ? ScanMode::BangDash : ScanMode::Comment;
            previous = b;
            continue;
        }
        mode = ScanMode::Normal;
        for (int index = 0; index < nameCount && candidates > 0; ++index) {
            Sought& one = sought[index];
            if (one.found || one.matched == 0) {
                continue;
            }
            bool complete = one.matched == one.length;
            if (b == '>') {
                if (complete) {
                    matches[index] = TagMatch{candidateStart, p, (previous == '/') ? 1 : 0};
                    one.found = true;
                    --open;
                }
                one.matched = 0;
            } else if (b == ' ' || b == '\t' || b == '/') {
                if (!complete) {
                    one.matched = 0;  // a complete candidate stays: its name has ended
                }
            } else if (!complete && b == one.name[one.matched]) {
                ++one.matched;
            } else if (!complete) {
                one.matched = 0;
            } else if (p == candidateStart + 1 + one.length) {
                // The byte directly follows the name: the tag's own name is a longer one.
                // A line break anywhere before it moves p, and then the name has ended.
                one.matched = 0;
            }
            if (one.matched == 0) {
                --candidates;
            }
        }
        if (open == 0) {
            return ResultCode::Ok;
        }
        previous = b;
    }
    return ResultCode::Ok;
}

}  // namespace

ResultCode find_tag(const char* name, FileStream& stream, std::int64_t from, std::int64_t to,
                    TagMatch& match)
{
    return scan_for_tags(&name, 1, stream, from, to, &match);
}

ResultCode find_tags(const char* const* names, int nameCount, FileStream& stream, std::int64_t from,
                     std::int64_t to, TagMatch* matches)
{
    return scan_for_tags(names, nameCount, stream, from, to, matches);
}
