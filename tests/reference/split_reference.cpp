/*
 * Cuts a byte string into messages by repeated tag searches over one in-memory stream and works
 * out a file name part for each. split opens the stream and then runs rounds, each starting just
 * after the previous message's end tag. In a round the root hits of the kinds go through earliest,
 * which picks the kind, and name_part then reads element values between the chosen root and its
 * end tag. The stream is shared by split and name_part, so it must be opened on the same bytes
 * first. The result also depends on the run settings in force, for the templates and folder prefix
 * lengths.
 */
#include "split_reference.h"

#include <algorithm>
#include <cstring>

#include "core/run_settings.h"
#include "platform/platform.h"
#include "split/name_part.h"
#include "xmlscan/element_path.h"
#include "xmlscan/tag_scanner.h"

namespace split_reference {

namespace {

FileStream stream;

// The earliest of the kinds' tags; the longest name where two meet at one offset.
int earliest(const TagMatch (&found)[kKindCount])
{
    // Stays -1 when no kind was found, which split takes as "no root in this stretch".
    int kind = -1;
    for (int index = 0; index < kKindCount; ++index) {
        if (found[index].tagStart < 0) {
            continue;
        }
        // With hits at 40, none and 12, the third kind wins. On a tie the later kind must have a
        // strictly longer name, so equal lengths keep the lower index.
        bool earlier = kind < 0 || found[index].tagStart < found[kind].tagStart ||
                       (found[index].tagStart == found[kind].tagStart &&
                        std::strlen(kKinds[static_cast<std::size_t>(index)].rootName) >
                            std::strlen(kKinds[static_cast<std::size_t>(kind)].rootName));
        if (earlier) {
            kind = index;
        }
    }
    return kind;
}

std::string name_part(int kind, const TagMatch& root, const TagMatch& end, bool& failed)
{
    const KindRow& row = kKinds[static_cast<std::size_t>(kind)];
    if (row.fixedName != nullptr) {
        return row.fixedName;
    }
    const NameTemplate* nameTemplate = template_of(row.kind);
    // The folder prefix counts against kOutputNameMax, so a longer folder text leaves less room
    // for the values.
    int used = runSettings.prefixLength[static_cast<std::size_t>(output_folder_of(kind))];
    std::string part;
    for (int index = 0; index < nameTemplate->pathCount && used < kOutputNameMax; ++index) {
        if (index > 0) {
            part += '_';
            ++used;
        }
        unsigned char value[kOutputNameMax];
        std::int32_t length = 0;
        const char* path = nameTemplate->templateText.data() + nameTemplate->pathOffsets[static_cast<std::size_t>(index)];
        ScanFailure failure;
        // The range is inclusive and lies strictly between the two tags. After a separator takes
        // the last place, the room passed here is 0, yet the search still runs and can still fail.
        if (read_path_value(path, stream, root.tagEnd + 1, end.tagStart - 1, value, kOutputNameMax - used, length,
                            failure) != ResultCode::Ok) {
            failed = true;
            return part;
        }
        part.append(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
        used += length;
    }
    std::vector<char> text(part.begin(), part.end());
    text.push_back('\0');
    sanitize_name(text.data());
    std::string sanitized(text.data());
    // A Windows device name gets "_" after it: the sanitized part holds no dot or blank.
    std::string capitals;
    // Capitals serve the comparison alone: "con" matches CON but comes back as "con_", its own
    // case kept.
    for (char byte : sanitized) {
        capitals += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
    }
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                               "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"}) {
        if (capitals == device) {
            return sanitized + "_";
        }
    }
    return sanitized;
}

}  // namespace

Split split(const std::string& bytes)
{
    Split result{{}, Failure::None, -1};
    ScanFailure failure;  // not looked at: the first NUL byte from the failing search's start is found below
    open_binary_memory(stream, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int64_t>(bytes.size()), "reference");
    const std::int64_t last = static_cast<std::int64_t>(bytes.size()) - 1;
    const char* roots[kKindCount];
    for (int kind = 0; kind < kKindCount; ++kind) {
        roots[kind] = kKinds[static_cast<std::size_t>(kind)].rootName;
    }
    // Messages already collected stay in the result. The callers pass the round's start, even
    // where the failing search began further on.
    auto nul_at = [&](std::int64_t from) {
        std::size_t at = bytes.find('\0', static_cast<std::size_t>(from));
        result.failure = Failure::Nul;
        result.position = static_cast<std::int64_t>(at);
        return result;
    };
    std::int64_t position = 0;
    // Empty input gives last = -1, so no round runs and the result is no messages and no failure.
    while (position <= last) {
        TagMatch declaration{};
        if (find_tag("?xml", stream, position, last, declaration, failure) != ResultCode::Ok) {
            return nul_at(position);
        }
        TagMatch found[kKindCount];
        // A declaration right at position gives gapEnd = position - 1, an empty stretch.
        std::int64_t gapEnd = (declaration.tagStart >= 0) ? declaration.tagStart - 1 : last;
        if (find_tags(roots, kKindCount, stream, position, gapEnd, found, failure) != ResultCode::Ok) {
            return nul_at(position);
        }
        int kind = earliest(found);
        bool withoutDeclaration = kind >= 0;
        TagMatch root{};
        std::int64_t start = 0;
        if (withoutDeclaration) {
            root = found[kind];
            start = root.tagStart;
        } else {
            if (declaration.tagStart < 0) {
                break;
            }
            if (find_tags(roots, kKindCount, stream, declaration.tagEnd + 1, last, found, failure) != ResultCode::Ok) {
                return nul_at(position);
            }
            kind = earliest(found);
            if (kind < 0) {
                break;
            }
            root = found[kind];
            // With declarations at 0 and 50 and the root at 90, the second search moves the start
            // to 50. Each hit shrinks the range, so the loop ends.
            for (;;) {
                TagMatch later{};
                if (find_tag("?xml", stream, declaration.tagEnd + 1, root.tagStart - 1, later, failure) != ResultCode::Ok) {
                    return nul_at(position);
                }
                if (later.tagStart < 0) {
                    break;
                }
                declaration = later;
            }
            start = declaration.tagStart;
        }
        const char* endNames[2] = {kKinds[static_cast<std::size_t>(kind)].endTagName, "?xml"};
        TagMatch ends[2];
        if (find_tags(endNames, 2, stream, root.tagEnd + 1, last, ends, failure) != ResultCode::Ok) {
            return nul_at(position);
        }
        // With a root at 30, a declaration at 200 and the end tag at 350, that end tag is not
        // accepted for this root, and the failure is placed at 30.
        if (ends[0].tagStart < 0 || (ends[1].tagStart >= 0 && ends[1].tagStart < ends[0].tagStart)) {
            result.failure = Failure::InvalidRoot;
            result.position = root.tagStart;
            return result;
        }
        bool failed = false;
        std::string part = name_part(kind, root, ends[0], failed);
        if (failed) {
            return nul_at(position);
        }
        result.messages.push_back(Message{kKinds[static_cast<std::size_t>(kind)].kind, start, ends[0].tagEnd, part,
                                          withoutDeclaration});
        // Bytes between this end tag and the next start belong to no message.
        position = ends[0].tagEnd + 1;
    }
    return result;
}

}  // namespace split_reference
