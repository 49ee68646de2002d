// The name templates: the syntax check accepts exactly what a plain model of the rules
// accepts, and the cut gives exactly the model's paths, each from its offset, with a NUL
// after each path but the last and no other byte changed.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "fuzz_support.h"
#include "run/name_template.h"

namespace {

// Checks the template functions against a small model built on string splitting. Each input
// becomes a text that ends at its first NUL, and model_paths decides whether it follows the syntax
// and which paths it holds. validate_name_template runs first and must agree with the model
// without touching the text. Only an accepted text goes on to split_name_template, which cuts the
// same buffer in place, and the offsets and bytes it leaves are compared with the model's paths.
bool is_blank_byte(char byte) { return byte == ' ' || byte == '\t'; }

// Any byte of the set separates, and empty pieces are kept: "A//B" cut on "/\\" gives "A", "" and
// "B", and an empty text gives one empty piece. The model relies on this to notice missing names.
std::vector<std::string> split_on(const std::string& text, const char* bytes)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find_first_of(bytes, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// The template's paths when it follows the syntax: pieces between "+" signs, blanks and
// tabs only around the signs, each piece names joined by single separators.
bool model_paths(const std::string& text, std::vector<std::string>& paths)
{
    std::vector<std::string> pieces = split_on(text, "+");
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        std::string piece = pieces[index];
        // Blanks before the first path or after the last one are refused here, before the trimming
        // below would hide them.
        if ((index == 0 && !piece.empty() && is_blank_byte(piece.front())) ||
            (index + 1 == pieces.size() && !piece.empty() && is_blank_byte(piece.back()))) {
            return false;
        }
        std::size_t first = piece.find_first_not_of(" \t");
        std::size_t last = piece.find_last_not_of(" \t");
        // Nothing but blanks, or nothing at all, as in "A++B", "A+ +B" or an empty text.
        if (first == std::string::npos) {
            return false;
        }
        piece = piece.substr(first, last - first + 1);
        // After trimming, a blank left over lies inside the path, as in "A B" or "A /B".
        if (piece.find_first_of(" \t") != std::string::npos) {
            return false;
        }
        for (const std::string& name : split_on(piece, "/\\")) {
            // An empty name means a separator at either end of the path or two in a row.
            if (name.empty()) {
                return false;
            }
        }
        // Paths found before a later piece fails stay in the list, so it has meaning only when the
        // result is true.
        paths.push_back(piece);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size < kTemplateTextMax ? size : kTemplateTextMax);
    text = text.substr(0, text.find('\0'));
    char buffer[kTemplateTextRoom];
    // The known fill makes a write beyond the text's NUL show.
    std::memset(buffer, 0x5a, sizeof(buffer));
    std::memcpy(buffer, text.c_str(), text.size() + 1);

    std::vector<std::string> paths;
    bool follows = model_paths(text, paths);
    // Starting at -1 shows that the call itself sets the count to 0, also when it refuses the
    // text.
    std::int32_t pathCount = -1;
    ResultCode code = validate_name_template(pathCount, buffer);
    fuzz::check(pathCount == 0, "validate_name_template: pathCount 0");
    fuzz::check(std::memcmp(buffer, text.c_str(), text.size() + 1) == 0, "validate_name_template: the text unchanged");
    fuzz::check((code == ResultCode::Ok) == follows, "validate_name_template: accepts what the syntax accepts");
    fuzz::check(code == ResultCode::Ok || code == ResultCode::ParameterError, "validate_name_template: Ok or 3");
    if (!follows) {
        return 0;
    }

    // Limits on count and length are no part of the syntax: a text over them must pass the first
    // call and be refused by the second.
    bool fits = paths.size() <= static_cast<std::size_t>(kTemplatePathMax);
    for (const std::string& path : paths) {
        fits = fits && path.size() <= static_cast<std::size_t>(kTemplatePathLengthMax);
    }
    std::int32_t offsets[kTemplatePathSlots];
    // Bytes of 0xff make each offset -1, so one that is never filled in fails the range check
    // below.
    std::memset(offsets, 0xff, sizeof(offsets));
    code = split_name_template(pathCount, buffer, offsets);
    fuzz::check((code == ResultCode::Ok) == fits, "split_name_template: refuses exactly the paths too long or too many");
    fuzz::check(code == ResultCode::Ok || code == ResultCode::ParameterError, "split_name_template: Ok or 3");
    if (!fits) {
        return 0;
    }
    fuzz::check(pathCount == static_cast<std::int32_t>(paths.size()), "split_name_template: the count of paths");
    std::string expected = text;
    for (std::int32_t index = 0; index < pathCount; ++index) {
        std::int32_t offset = offsets[index];
        fuzz::check(offset >= 0 && static_cast<std::size_t>(offset) < text.size(), "split_name_template: offset inside");
        // The string built here runs to the next NUL, so equality proves both where the path
        // starts and where it was cut.
        fuzz::check(std::string(buffer + offset) == paths[static_cast<std::size_t>(index)],
                    "split_name_template: each path from its offset");
        if (index + 1 < pathCount) {
            // In "A + B" the first path has offset 0 and size 1, so byte 1, the blank, becomes
            // NUL, while the "+" at 2 must remain.
            expected[static_cast<std::size_t>(offset) + paths[static_cast<std::size_t>(index)].size()] = '\0';
        } else {
            // The last path needs no cut because the text's own NUL ends it: in "A + B", 4 + 1 is
            // the size 5.
            fuzz::check(static_cast<std::size_t>(offset) + paths.back().size() == text.size(),
                        "split_name_template: the last path ends the text");
        }
    }
    // The extra byte takes the closing NUL into the comparison.
    fuzz::check(std::memcmp(buffer, expected.data(), expected.size() + 1) == 0,
                "split_name_template: only the byte after each path but the last is cut");
    fuzz::check(static_cast<unsigned char>(buffer[text.size() + 1]) == 0x5a || text.size() + 1 >= sizeof(buffer),
                "split_name_template: nothing written past the text");
    return 0;
}
