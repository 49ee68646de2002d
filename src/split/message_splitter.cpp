// The message splitter: finds each message of a source file by its declaration, root
// start tag and root end tag, names its file from element values, and copies its bytes
// with the encoding label rewritten. It does not parse XML; the tag scanner finds tags.
#include "split/message_splitter.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/run_settings.h"
#include "messages/message_text.h"
#include "messages/report.h"
#include "split/delivery.h"
#include "split/output_names.h"
#include "xmlscan/element_path.h"
#include "xmlscan/tag_scanner.h"

namespace {

constexpr int kCopyChunk = 2009;
constexpr int kSplitKindCount = 3;

struct KindInfo {
    MessageKind kind;
    const char* rootName;
    const char* endTagName;
    FolderId folder;
};

constexpr KindInfo kSplitKinds[kSplitKindCount] = {
    {MessageKind::Finvoice, "Finvoice", "/Finvoice", FinvoiceFolder},
    {MessageKind::Finvoiceack, "Finvoiceack", "/Finvoiceack", FinvoiceackFolder},
    {MessageKind::FinvoiceReceiverInfo, "FinvoiceReceiverInfo", "/FinvoiceReceiverInfo",
     FinvoiceReceiverInfoFolder},
};

unsigned char copyBuffer[kCopyChunk];
FileStream outputStream;

// The bounds of one message in the source.
struct MessageBounds {
    TagMatch declaration;
    TagMatch root;
    TagMatch end;
    const KindInfo* kind;
};


// What the latest search for one kind's root start tag found, from where.
struct RootMemory {
    bool known;
    std::int64_t from;
    TagMatch match;
};

// Every search of the splitter starts just after a ">" read outside a comment, where the
// scanner is in the state of a fresh search, and the search for a kind always runs to the
// end of the file. So a search from b gives what an earlier search from a <= b gave, when
// that one found its tag at or after b or found none: it read those bytes, and no NUL.
bool remembered_root(const RootMemory& memory, std::int64_t from)
{
    return memory.known && from >= memory.from && (memory.match.tagStart < 0 || memory.match.tagStart >= from);
}

ResultCode find_root(FileStream& stream, std::int64_t from, std::int64_t last, MessageBounds& bounds,
                     RootMemory (&memory)[kSplitKindCount], RootSearch rootSearch)
{
    bounds.kind = nullptr;
    // The kinds whose root is not known from an earlier search are searched in one pass:
    // it reads on until each has its tag, as far as the last of their own searches would.
    const char* names[kSplitKindCount];
    int searched[kSplitKindCount];
    int count = 0;
    for (int index = 0; index < kSplitKindCount; ++index) {
        if (rootSearch == RootSearch::Afresh || !remembered_root(memory[index], from)) {
            names[count] = kSplitKinds[index].rootName;
            searched[count++] = index;
        }
    }
    if (rootSearch == RootSearch::Afresh) {
        for (int index = 0; index < kSplitKindCount; ++index) {
            ResultCode code = find_tag(names[index], stream, from, last, memory[index].match);
            if (code != ResultCode::Ok) {
                return code;
            }
        }
    } else if (count > 0) {
        TagMatch found[kSplitKindCount];
        ResultCode code = find_tags(names, count, stream, from, last, found);
        for (int index = 0; index < count; ++index) {
            RootMemory& remembered = memory[searched[index]];
            remembered.known = code == ResultCode::Ok;
            remembered.from = from;
            remembered.match = found[index];
        }
        if (code != ResultCode::Ok) {
            return code;
        }
    }
    for (int index = 0; index < kSplitKindCount; ++index) {
        const KindInfo& kind = kSplitKinds[index];
        const TagMatch& match = memory[index].match;
        if (match.tagStart < 0) {
            continue;
        }
        // Two kinds can meet at one offset only when a line break splits the root's name,
        // as in "<Fin" CR LF "voiceack>": the longer root name is the tag's own.
        bool earlier = bounds.kind == nullptr || match.tagStart < bounds.root.tagStart ||
                       (match.tagStart == bounds.root.tagStart &&
                        std::strlen(kind.rootName) > std::strlen(bounds.kind->rootName));
        if (earlier) {
            bounds.root = match;
            bounds.kind = &kind;
        }
    }
    return ResultCode::Ok;
}

// Builds the output path in the room of the kind's folder text and sets length to the
// length of the path before its suffix. A value that cannot be read fails the message: its
// failure has been reported, and a name made of what was read would be a wrong one.
ResultCode build_name_part(FileStream& stream, const MessageBounds& bounds, int& length)
{
    char* path = runSettings.folderText[static_cast<std::size_t>(bounds.kind->folder)].data();
    int prefix = runSettings.prefixLength[static_cast<std::size_t>(bounds.kind->folder)];
    length = prefix;
    const NameTemplate* nameTemplate = template_of(bounds.kind->kind);
    if (nameTemplate == nullptr) {
        constexpr const char* kFixedName = "Finvoiceack";
        std::memcpy(path + length, kFixedName, std::strlen(kFixedName));
        length += static_cast<int>(std::strlen(kFixedName));
    } else {
        for (int index = 0; index < nameTemplate->pathCount; ++index) {
            if (index > 0) {
                path[length++] = '_';
            }
            std::int32_t valueLength = 0;
            const char* elementPath =
                nameTemplate->templateText.data() + nameTemplate->pathOffsets[static_cast<std::size_t>(index)];
            ResultCode code = read_path_value(elementPath, stream, bounds.root.tagEnd + 1, bounds.end.tagStart - 1,
                                              reinterpret_cast<unsigned char*>(path + length),
                                              kOutputNameMax - length, valueLength);
            if (code != ResultCode::Ok) {
                return code;
            }
            length += valueLength;
            if (length >= kOutputNameMax) {
                break;
            }
        }
    }
    path[length] = '\0';
    sanitize_name(path + prefix);
    return ResultCode::Ok;
}

void report_error_lines(const char* errorText, MessageId finnishLine)
{
    report_indented(errorText);
    report_indented(messageText[static_cast<std::size_t>(finnishLine)]);
}

// Copies source bytes start..end, a CR LF after them, into the created output file.
ResultCode copy_message(FileStream& source, std::int64_t start, std::int64_t end)
{
    ResultCode code = ResultCode::Ok;
    bool rewrite = runSettings.changeEncodingLabel != 0;
    for (std::int64_t position = start; position <= end && code == ResultCode::Ok;) {
        std::int64_t chunk = end - position + 1;
        if (chunk > kCopyChunk) {
            chunk = kCopyChunk;
        }
        if (stream_read(source, copyBuffer, chunk) != chunk) {
            report_error_lines(last_error_text(), FileReadFailed);
            code = ResultCode::IoError;
            break;
        }
        int length = static_cast<int>(chunk);
        if (rewrite) {
            length = rewrite_encoding_labels(copyBuffer, length);
        }
        if (stream_write(outputStream, copyBuffer, length).failed()) {
            report_error_lines(last_error_text(), FileWriteFailed);
            code = ResultCode::IoError;
            break;
        }
        position += chunk;
    }
    if (code == ResultCode::Ok) {
        constexpr unsigned char kLineEnd[2] = {'\r', '\n'};
        if (stream_write(outputStream, kLineEnd, 2).failed() || stream_sync(outputStream).failed()) {
            report_error_lines(last_error_text(), FileWriteFailed);
            code = ResultCode::IoError;
        }
    }
    if (stream_close(outputStream).failed()) {
        report_error_lines(last_error_text(), FileCloseFailed);
        code = ResultCode::IoError;
    }
    return code;
}

// The lines of a message without a free name: the path as it stood before its suffix.
ResultCode report_no_free_name(char* path, int length)
{
    path[length] = '\0';
    report_message(messageText[NoUniqueName], nullptr, Indent::Indented, DetailPlace::SameLine);
    report_message(path, nullptr, Indent::Indented, DetailPlace::SameLine);
    return ResultCode::NameError;
}

// Names, creates and fills the file of one message, under a temporary name: the final
// name is planned here, counts as taken from now on, and is given with the others of the
// material file when all of them are written (delivery.h).
ResultCode write_message(FileStream& stream, const MessageBounds& bounds)
{
    int length = 0;
    ResultCode code = build_name_part(stream, bounds, length);
    if (code != ResultCode::Ok) {
        return code;
    }
    char* path = runSettings.folderText[static_cast<std::size_t>(bounds.kind->folder)].data();
    long number = find_first_free_xml_name(path, length);
    if (number < 0) {
        return report_no_free_name(path, length);
    }
    if (stream_seek(stream, bounds.declaration.tagStart).failed()) {
        report_last_error(Indent::Indented);
        return ResultCode::IoError;
    }
    remember_planned_name(path, length, number);
    CreateOutcome outcome = delivery_create_message(bounds.kind->folder, length, number, outputStream);
    if (outcome == CreateOutcome::Exists) {
        return report_no_free_name(path, length);  // no room left to keep the name
    }
    char errorText[256];
    std::snprintf(errorText, sizeof(errorText), "%s", last_error_text());
    report_message(messageText[Writing], path, Indent::Indented, DetailPlace::SameLine);
    if (outcome == CreateOutcome::Failed) {
        report_error_lines(errorText, FileOpenFailed);
        return ResultCode::OpenError;
    }
    // A file that fails stays on the list and goes with the others of its material file.
    return copy_message(stream, bounds.declaration.tagStart, bounds.end.tagEnd);
}

// A root start tag that belongs to no message that can be written makes the material file
// invalid there: one of its messages would otherwise be lost without a word, or two merged.
ResultCode report_invalid_root(const TagMatch& root)
{
    char position[24];  // room for any 64-bit number
    auto converted = std::to_chars(position, position + sizeof(position) - 1, root.tagStart + 1);
    *converted.ptr = '\0';
    report_message(messageText[SourceInvalidAt], position, Indent::Indented, DetailPlace::SameLine);
    return ResultCode::SourceError;
}

}  // namespace

ResultCode split_source_file(FileStream& stream, std::int64_t fileSize, std::int32_t& messageCount,
                             RootSearch rootSearch)
{
    messageCount = 0;
    if (fileSize <= 0) {
        return ResultCode::Ok;
    }
    const std::int64_t last = fileSize - 1;
    std::int64_t position = 0;
    RootMemory rootMemory[kSplitKindCount] = {};
    // The declaration after the previous message, found while its end tag was searched.
    TagMatch nextDeclaration{};
    bool nextDeclarationKnown = false;
    for (;;) {
        MessageBounds bounds{};
        ResultCode code = ResultCode::Ok;
        if (nextDeclarationKnown) {
            bounds.declaration = nextDeclaration;
        } else {
            code = find_tag("?xml", stream, position, last, bounds.declaration);
            if (code != ResultCode::Ok) {
                return code;
            }
        }
        // Every root start tag after the previous message must have a declaration before it.
        code = find_root(stream, position, last, bounds, rootMemory, rootSearch);
        if (code != ResultCode::Ok || bounds.kind == nullptr) {
            return code;
        }
        if (bounds.declaration.tagStart < 0 || bounds.declaration.tagStart > bounds.root.tagStart) {
            return report_invalid_root(bounds.root);
        }
        // The copy begins at the last declaration before the root start tag.
        for (;;) {
            TagMatch later{};
            code = find_tag("?xml", stream, bounds.declaration.tagEnd + 1, bounds.root.tagStart - 1, later);
            if (code != ResultCode::Ok) {
                return code;
            }
            if (later.tagStart < 0) {
                break;
            }
            bounds.declaration = later;
        }
        // The end tag search reads on from the root; the names and the copy come back to
        // the declaration, which should then still be buffered. The next declaration is
        // searched in the same pass: one before the end tag means that this message's end
        // is missing and the end found is another message's.
        stream_keep_from(stream, bounds.declaration.tagStart);
        const char* const endNames[2] = {bounds.kind->endTagName, "?xml"};
        TagMatch found[2];
        code = find_tags(endNames, 2, stream, bounds.root.tagEnd + 1, last, found);
        if (code != ResultCode::Ok) {
            return code;
        }
        bounds.end = found[0];
        nextDeclaration = found[1];
        nextDeclarationKnown = true;
        if (bounds.end.tagStart < 0 ||
            (nextDeclaration.tagStart >= 0 && nextDeclaration.tagStart < bounds.end.tagStart)) {
            return report_invalid_root(bounds.root);
        }
        code = write_message(stream, bounds);
        if (code != ResultCode::Ok) {
            return code;
        }
        ++messageCount;
        position = bounds.end.tagEnd + 1;
        if (position >= fileSize) {
            return ResultCode::Ok;
        }
    }
}

int rewrite_encoding_labels(unsigned char* chunk, int length)
{
    constexpr int kLabelLength = 13;
    auto is_letter = [](unsigned char byte, char capital) {
        return byte == static_cast<unsigned char>(capital) || byte == static_cast<unsigned char>(capital + ('a' - 'A'));
    };
    int position = 0;
    while (position <= length - kLabelLength) {
        // A label opens with a double quote: no other position can hold one.
        const void* quote = std::memchr(chunk + position, '"', static_cast<std::size_t>(length - kLabelLength - position + 1));
        if (quote == nullptr) {
            break;
        }
        position = static_cast<int>(static_cast<const unsigned char*>(quote) - chunk);
        const unsigned char* label = chunk + position;
        bool isLabel = is_letter(label[1], 'I') && is_letter(label[2], 'S') && is_letter(label[3], 'O') &&
                       std::memcmp(label + 4, "-8859-15", 8) == 0 && label[12] == '"';
        if (!isLabel) {
            ++position;
            continue;
        }
        // The last "5" goes; the byte after the closing quote is not read as an opening one.
        std::memmove(chunk + position + 11, chunk + position + 12, static_cast<std::size_t>(length - position - 12));
        --length;
        position += kLabelLength;
    }
    return length;
}
