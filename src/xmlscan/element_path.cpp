// The element path reader: the value of an element named by a path, found by searches of
// its own. Each step of a path is looked up with the tag scanner inside the content of the
// element found for the step before, at any depth, and the walk never goes back to try a
// later element. The program names its files from values the splitter reads in its one
// pass over a file (message_splitter_values.cpp); this plain form of the same rules is what
// the tests hold that pass to, so it tells no failure itself and returns what stopped it.
#include "xmlscan/element_path.h"

#include <array>
#include <cstring>

#include "core/run_settings.h"

namespace {

constexpr std::size_t kStepMax = 100;

std::size_t step_length(const char* step)
{
    std::size_t length = 0;
    while (step[length] != '\0' && !is_folder_separator(step[length])) {
        ++length;
    }
    return length;
}

}  // namespace

ResultCode read_path_value(const char* path, FileStream& stream, std::int64_t from, std::int64_t to,
                           unsigned char* buffer, std::int32_t capacity, std::int32_t& length, ScanFailure& failure)
{
    length = 0;
    if (path[0] == '\0') {
        return ResultCode::Ok;
    }
    // The end tag's name, "/" and the step; the start tag's name is the same text after
    // its "/".
    std::array<char, 1 + kStepMax + 1> endTagName;
    const char* step = path;
    for (;;) {
        std::size_t stepLength = step_length(step);
        if (stepLength == 0 || stepLength > kStepMax) {
            return ResultCode::Ok;
        }
        endTagName[0] = '/';
        std::memcpy(endTagName.data() + 1, step, stepLength);
        endTagName[stepLength + 1] = '\0';

        TagMatch startTag;
        ResultCode code = find_tag(endTagName.data() + 1, stream, from, to, startTag, failure);
        if (code != ResultCode::Ok) {
            return code;
        }
        if (startTag.tagStart < 0 || startTag.selfClosing != 0) {
            return ResultCode::Ok;
        }
        TagMatch endTag;
        code = find_tag(endTagName.data(), stream, startTag.tagEnd + 1, to, endTag, failure);
        if (code != ResultCode::Ok) {
            return code;
        }
        if (endTag.tagStart < 0) {
            return ResultCode::Ok;
        }
        from = startTag.tagEnd + 1;
        to = endTag.tagStart - 1;

        const char* next = step + stepLength;
        if (*next == '\0' || next[1] == '\0') {
            break;  // a separator at the very end adds no step
        }
        step = next + 1;
    }
    return read_element_text(stream, from, to, buffer, capacity, length, failure);
}

ResultCode read_element_text(FileStream& stream, std::int64_t from, std::int64_t to, unsigned char* buffer,
                             std::int32_t capacity, std::int32_t& length, ScanFailure& failure)
{
    length = 0;
    SysError seek = stream_seek(stream, from);
    if (seek.failed()) {
        failure.error = seek;
        return ResultCode::IoError;
    }
    std::int32_t stored = 0;
    for (std::int64_t p = from; p <= to; ++p) {
        if (stored >= capacity) {
            break;  // the rest of the range is not read
        }
        int byte = stream_get(stream);
        if (byte < 0) {
            if (stream_error(stream)) {
                length = stored;
                failure.error = stream.error;
                return ResultCode::IoError;
            }
            break;
        }
        if (byte == '\r' || byte == '\n') {
            continue;
        }
        buffer[stored++] = static_cast<unsigned char>(byte);
    }
    length = stored;
    return ResultCode::Ok;
}
