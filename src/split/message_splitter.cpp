// The message splitter: finds each message of a source file by its declaration, root
// start tag and root end tag, names its file from element values, and copies its bytes
// with the encoding label rewritten. It does not parse XML; the tag scanner finds tags.
#include "split/message_splitter.h"

#include <cstdio>
#include <cstring>

#include "messages/message_text.h"
#include "messages/report.h"
#include "run/run_settings.h"
#include "xmlscan/element_path.h"
#include "xmlscan/tag_scanner.h"

namespace {

constexpr int kOutputNameMax = 253;  // folder text and name part, before the suffix
constexpr int kCopyChunk = 2009;
constexpr int kKindCount = 3;

struct KindInfo {
    MessageKind kind;
    const char* rootName;
    const char* endTagName;
    FolderId folder;
};

constexpr KindInfo kKinds[kKindCount] = {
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

NameTemplate* template_of(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Finvoice: return &runSettings.finvoiceFileName;
    case MessageKind::FinvoiceReceiverInfo: return &runSettings.finvoiceReceiverInfoFileName;
    case MessageKind::Finvoiceack: break;
    }
    return nullptr;
}

// The names this run found taken, each with the highest number known taken under it:
// the k-th message of an equal name then asks for one name, not for the k before it.
// Numbers below the highest stay taken as long as no other program empties the folder
// during the run, so the name given is the first free one all the same. The table is kept
// at most half full, so that a look-up meets an empty slot after a few probes; names
// beyond that are numbered from 1 as usual.
constexpr std::size_t kTakenNameSlots = 16384;  // a power of two
constexpr std::size_t kTakenNameMax = kTakenNameSlots / 2;
constexpr std::size_t kTakenNameBytes = std::size_t{1} << 20;

struct TakenName {
    std::uint64_t hash;
    std::uint32_t textOffset;
    std::uint32_t length;
    long highest;
    bool used;
};

TakenName takenNames[kTakenNameSlots];
char takenNameText[kTakenNameBytes];
std::size_t takenNameTextUsed = 0;
std::size_t takenNameCount = 0;

std::uint64_t name_hash(const char* text, int length)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (int index = 0; index < length; ++index) {
        hash = (hash ^ static_cast<unsigned char>(text[index])) * 1099511628211ULL;
    }
    return hash;
}

// The slot of the name (folder text and name part, length characters), or of the free
// place it would take; nullptr when the table has neither.
TakenName* taken_name_slot(const char* path, int length, std::uint64_t hash)
{
    for (std::size_t probe = 0; probe < kTakenNameSlots; ++probe) {
        TakenName& slot = takenNames[(hash + probe) & (kTakenNameSlots - 1)];
        if (!slot.used) {
            return &slot;
        }
        if (slot.hash == hash && slot.length == static_cast<std::uint32_t>(length) &&
            std::memcmp(takenNameText + slot.textOffset, path, static_cast<std::size_t>(length)) == 0) {
            return &slot;
        }
    }
    return nullptr;
}

// The highest number known taken under the name, or -1 when none is known.
long highest_taken(const char* path, int length)
{
    TakenName* slot = taken_name_slot(path, length, name_hash(path, length));
    return (slot != nullptr && slot->used) ? slot->highest : -1;
}

void remember_taken(const char* path, int length, long number)
{
    std::uint64_t hash = name_hash(path, length);
    TakenName* slot = taken_name_slot(path, length, hash);
    if (slot == nullptr) {
        return;
    }
    if (!slot->used) {
        if (takenNameCount == kTakenNameMax || takenNameTextUsed + static_cast<std::size_t>(length) > kTakenNameBytes) {
            return;
        }
        ++takenNameCount;
        std::memcpy(takenNameText + takenNameTextUsed, path, static_cast<std::size_t>(length));
        *slot = TakenName{hash, static_cast<std::uint32_t>(takenNameTextUsed), static_cast<std::uint32_t>(length), number, true};
        takenNameTextUsed += static_cast<std::size_t>(length);
        return;
    }
    if (number > slot->highest) {
        slot->highest = number;
    }
}

// Writes the suffix for number (0: the plain ".xml") after the first length characters.
void write_xml_suffix(char* path, int length, long number, bool underscore)
{
    char* end = path + length;
    if (number == 0) {
        std::memcpy(end, ".xml", 5);
        return;
    }
    // At most "_999999.xml" and its NUL: the room after 253 characters holds it.
    (void)std::snprintf(end, 12, underscore ? "_%ld.xml" : "%ld.xml", number);  // always fits
}

// The first free name from candidate number first on (0 is the plain name). Returns the
// number taken, or -1 when all are taken; the path then holds the last candidate.
long find_free_xml_name(char* path, int length, long first)
{
    bool namePart = length > 0 && !is_folder_separator(path[length - 1]);
    long number = first;
    if (number == 0) {
        if (namePart) {
            write_xml_suffix(path, length, 0, true);
            if (query_entry(path) == EntryKind::None) {
                return 0;
            }
        }
        number = 1;  // an empty name part is never tried plain
    }
    for (; number <= kNameNumberMax; ++number) {
        write_xml_suffix(path, length, number, namePart);
        if (query_entry(path) == EntryKind::None) {
            return number;
        }
    }
    return -1;
}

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
                     RootMemory (&memory)[kKindCount], RootSearch rootSearch)
{
    bounds.kind = nullptr;
    // The kinds whose root is not known from an earlier search are searched in one pass:
    // it reads on until each has its tag, as far as the last of their own searches would.
    const char* names[kKindCount];
    int searched[kKindCount];
    int count = 0;
    for (int index = 0; index < kKindCount; ++index) {
        if (rootSearch == RootSearch::Afresh || !remembered_root(memory[index], from)) {
            names[count] = kKinds[index].rootName;
            searched[count++] = index;
        }
    }
    if (rootSearch == RootSearch::Afresh) {
        for (int index = 0; index < kKindCount; ++index) {
            ResultCode code = find_tag(names[index], stream, from, last, memory[index].match);
            if (code != ResultCode::Ok) {
                return code;
            }
        }
    } else if (count > 0) {
        TagMatch found[kKindCount];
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
    for (int index = 0; index < kKindCount; ++index) {
        const KindInfo& kind = kKinds[index];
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

// Builds the output path in the room of the kind's folder text. Returns the length of the
// path before its suffix.
int build_name_part(FileStream& stream, const MessageBounds& bounds)
{
    char* path = runSettings.folderText[static_cast<std::size_t>(bounds.kind->folder)].data();
    int prefix = runSettings.prefixLength[static_cast<std::size_t>(bounds.kind->folder)];
    int length = prefix;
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
            length += valueLength;
            // A value that could not be read ends the name where it stands; its failure
            // has been reported, and the message is still written.
            if (code != ResultCode::Ok || length >= kOutputNameMax) {
                break;
            }
        }
    }
    path[length] = '\0';
    sanitize_name(path + prefix);
    return length;
}

void report_error_lines(const char* errorText, MessageId finnishLine)
{
    report_message(errorText, nullptr, 1, 0);
    report_message(messageText[finnishLine], nullptr, 1, 0);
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
        if (!stream_write(outputStream, copyBuffer, length)) {
            report_error_lines(last_error_text(), FileWriteFailed);
            code = ResultCode::IoError;
            break;
        }
        position += chunk;
    }
    if (code == ResultCode::Ok) {
        constexpr unsigned char kLineEnd[2] = {'\r', '\n'};
        if (!stream_write(outputStream, kLineEnd, 2)) {
            report_error_lines(last_error_text(), FileWriteFailed);
            code = ResultCode::IoError;
        }
    }
    if (!stream_close(outputStream)) {
        report_error_lines(last_error_text(), FileCloseFailed);
        code = ResultCode::IoError;
    }
    return code;
}

// The lines of a message without a free name: the path as it stood before its suffix.
ResultCode report_no_free_name(char* path, int length)
{
    path[length] = '\0';
    report_message(messageText[NoUniqueName], nullptr, 1, 0);
    report_message(path, nullptr, 1, 0);
    return ResultCode::NameError;
}

// Names, creates and fills the file of one message.
ResultCode write_message(FileStream& stream, const MessageBounds& bounds)
{
    int length = build_name_part(stream, bounds);
    char* path = runSettings.folderText[static_cast<std::size_t>(bounds.kind->folder)].data();
    long number = find_free_xml_name(path, length, highest_taken(path, length) + 1);
    if (number < 0) {
        return report_no_free_name(path, length);
    }
    if (!stream_seek(stream, bounds.declaration.tagStart)) {
        report_message(last_error_text(), nullptr, 1, 0);
        return ResultCode::IoError;
    }
    // Created, never overwritten: a name taken since it was found free (another program,
    // a dangling link) counts as taken, and the next number is tried.
    CreateOutcome outcome = create_binary_new(outputStream, path);
    while (outcome == CreateOutcome::Exists) {
        number = find_free_xml_name(path, length, number + 1);
        if (number < 0) {
            return report_no_free_name(path, length);
        }
        outcome = create_binary_new(outputStream, path);
    }
    char errorText[256];
    std::snprintf(errorText, sizeof(errorText), "%s", last_error_text());
    if (outcome == CreateOutcome::Created && number > 0) {
        remember_taken(path, length, number);
    }
    report_message(messageText[Writing], path, 1, 0);
    if (outcome == CreateOutcome::Failed) {
        report_error_lines(errorText, FileOpenFailed);
        return ResultCode::OpenError;
    }
    ResultCode code = copy_message(stream, bounds.declaration.tagStart, bounds.end.tagEnd);
    if (code != ResultCode::Ok) {
        (void)delete_file(path);  // a half-written message file must not stay
    }
    return code;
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
    RootMemory rootMemory[kKindCount] = {};
    for (;;) {
        MessageBounds bounds{};
        ResultCode code = find_tag("?xml", stream, position, last, bounds.declaration);
        if (code != ResultCode::Ok || bounds.declaration.tagStart < 0) {
            return code;
        }
        code = find_root(stream, bounds.declaration.tagEnd + 1, last, bounds, rootMemory, rootSearch);
        if (code != ResultCode::Ok || bounds.kind == nullptr) {
            return code;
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
        code = find_tag(bounds.kind->endTagName, stream, bounds.root.tagEnd + 1, last, bounds.end);
        if (code != ResultCode::Ok || bounds.end.tagStart < 0) {
            return code;  // a message without its end tag is not written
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

void forget_taken_names()
{
    for (TakenName& slot : takenNames) {
        slot.used = false;
    }
    takenNameTextUsed = 0;
    takenNameCount = 0;
}

void sanitize_name(char* name)
{
    for (char* cursor = name; *cursor != '\0'; ++cursor) {
        char byte = *cursor;
        bool kept = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= 'a' && byte <= 'z') || byte == '-';
        if (!kept) {
            *cursor = '_';
        }
    }
}

ResultCode make_unique_xml_name(char* path)
{
    int length = static_cast<int>(std::strlen(path));
    return find_free_xml_name(path, length, 0) < 0 ? ResultCode::NameError : ResultCode::Ok;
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
