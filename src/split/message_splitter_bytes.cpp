// The bytes of the splitter's messages: each message handed to the target in chunks of
// 2009 bytes counted from its first byte, the encoding labels of a message with a
// declaration rewritten in each chunk as it goes (a label whose bytes lie in two chunks
// stays; a message without a declaration is handed on as it stands), the bytes taken from
// the pass's window as they are scanned, or read again from the file where the window no
// longer holds them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "split/message_splitter_pass.h"

namespace splitter {

void send_chunk(Pass& pass)
{
    if (pass.chunkLength == 0) {
        return;
    }
    int length = pass.rewriteLabels ? rewrite_encoding_labels(pass.chunk, pass.chunkLength) : pass.chunkLength;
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
        feed_message(pass, pass.window + (from - pass.windowStart), to - from);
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
    feed_message(pass, pass.window, to - pass.windowStart);
}

}  // namespace splitter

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
