// The one-pass splitter on a material file in memory, with short folder texts and with
// folder texts so long that little room is left for the name, four template shapes, the
// rewrite on and off, and windows of a few bytes up to the product's: it splits exactly as
// searches of their own from each message's start do (the reference): the same messages
// with the same bytes and name parts, told up to the same one before a failure, and the
// same failure at the same place. Every name part is of letters, digits, "_" and "-" and
// leaves the folder text and the name within 253 characters.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/name_template.h"
#include "split/message_splitter.h"
#include "split_reference.h"

namespace {

// A shape of the templates: the first text for the first kind that is named by a template,
// the other for every later one; nullptr for each kind's default.
struct TemplateShape {
    const char* first;
    const char* others;
};

const TemplateShape kTemplates[] = {
    {nullptr, nullptr},
    {"A", "A"},
    {"A/B + C", "B\\C+A"},
    {"A+B+C+D+E+F+G+H+I+J+K", "X"},
};
constexpr unsigned kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);

constexpr int kLongFolderLengths = 8;  // folder texts of 226 to 240 characters

FileStream stream;

// The folder of a kind: its letter alone ("F" for the first kind, then the next letters), or
// the letter repeated to give a text of length characters.
std::string folder_name(int kind, int lengthChoice)
{
    char letter = static_cast<char>('F' + kind);
    if (lengthChoice < 0) {
        return std::string(1, letter);
    }
    return std::string(static_cast<std::size_t>(225 + 2 * lengthChoice), letter);
}

void set_template(NameTemplate& nameTemplate, const char* text)
{
    std::memcpy(nameTemplate.templateText.data(), text, std::strlen(text) + 1);
    fuzz::check(validate_name_template(nameTemplate.pathCount, nameTemplate.templateText.data()) == ResultCode::Ok &&
                    split_name_template(nameTemplate.pathCount, nameTemplate.templateText.data(),
                                        nameTemplate.pathOffsets.data()) == ResultCode::Ok,
                "the target's templates are accepted");
}

// What the splitter hands its target.
struct Recorded {
    struct Message {
        MessageKind kind;
        std::string bytes;
        std::string namePart;
    };
    std::vector<Message> messages;
    int told = 0;
};

Recorded recorded;

const SplitTarget kTarget = {
    nullptr,
    [](void*, MessageKind kind) {
        recorded.messages.push_back(Recorded::Message{kind, "", ""});
        return true;
    },
    [](void*, const unsigned char* bytes, int count) {
        recorded.messages.back().bytes.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
        return true;
    },
    [](void*, const char* namePart, int length) {
        recorded.messages.back().namePart.assign(namePart, static_cast<std::size_t>(length));
        return true;
    },
    [](void*) { recorded.messages.pop_back(); },
    [](void*, int count) {
        fuzz::check(count >= recorded.told, "the lines are released in order");
        recorded.told = count;
    },
};

// The bytes of material[start..end], with rewrite the labels rewritten per chunk of 2009 bytes.
std::string rewritten(const std::string& material, std::int64_t start, std::int64_t end, bool rewrite)
{
    std::string bytes;
    for (std::int64_t at = start; at <= end; at += 2009) {
        std::string chunk = material.substr(static_cast<std::size_t>(at),
                                            static_cast<std::size_t>(std::min<std::int64_t>(2009, end - at + 1)));
        if (rewrite) {
            int length = rewrite_encoding_labels(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
            chunk.resize(static_cast<std::size_t>(length));
        }
        bytes += chunk;
    }
    return bytes;
}

bool is_name_part_byte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    unsigned choice = input.take_byte();
    unsigned windowChoice = input.take_byte();
    const std::string bytes = input.rest();

    reset_run_settings();
    int lengthChoice = (choice & 8) != 0 ? static_cast<int>(choice % kLongFolderLengths) : -1;
    const char separator = (choice & 16) != 0 ? '\\' : '/';
    for (int kind = 0; kind < kKindCount; ++kind) {
        std::string text = folder_name(kind, lengthChoice) + separator;
        auto index = static_cast<std::size_t>(output_folder_of(kind));
        std::memcpy(runSettings.folderText[index].data(), text.c_str(), text.size() + 1);
        runSettings.prefixLength[index] = static_cast<std::int32_t>(text.size());
    }
    const TemplateShape& templates = kTemplates[(choice >> 5) % kTemplateCount];
    bool firstTemplate = true;
    for (const KindRow& row : kKinds) {
        if (NameTemplate* nameTemplate = template_of(row.kind); nameTemplate != nullptr) {
            const char* text = templates.first == nullptr ? row.templateDefault
                                                          : (firstTemplate ? templates.first : templates.others);
            set_template(*nameTemplate, text);
            firstTemplate = false;
        }
    }
    const int flags[] = {-1, 0, 1};
    runSettings.changeEncodingLabel = flags[(choice & 7) % 3];
    bool rewrite = runSettings.changeEncodingLabel != 0;

    split_reference::Split expected = split_reference::split(bytes);
    set_split_window(16 + static_cast<std::int64_t>(windowChoice) * 64);
    recorded = Recorded{};
    open_binary_memory(stream, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int64_t>(bytes.size()), "source.xml");
    SplitResult result = split_source_file(stream, static_cast<std::int64_t>(bytes.size()), kTarget);
    (void)stream_close(stream);  // a memory stream: nothing to fail
    set_split_window(1 << 18);

    fuzz::check(result.told == static_cast<int>(expected.messages.size()), "told up to the reference's messages");
    fuzz::check(recorded.messages.size() >= expected.messages.size(), "every message the reference wrote handed over");
    for (std::size_t index = 0; index < expected.messages.size(); ++index) {
        const auto& want = expected.messages[index];
        const auto& got = recorded.messages[index];
        fuzz::check(got.kind == want.kind, "the kind of each message");
        fuzz::check(got.bytes == rewritten(bytes, want.start, want.end, rewrite && !want.withoutDeclaration),
                    "the bytes of each message, the labels rewritten where it has a declaration");
        fuzz::check(got.namePart == want.namePart, "the name part of each message");
        for (char byte : got.namePart) {
            fuzz::check(is_name_part_byte(byte), "a name part of letters, digits, _ and - only: " + got.namePart);
        }
        int prefix = runSettings.prefixLength[static_cast<std::size_t>(output_folder_of(got.kind))];
        fuzz::check(prefix + static_cast<int>(got.namePart.size()) <= kOutputNameMax, "the folder text and the name part within 253");
    }
    if (expected.failure == split_reference::Failure::None) {
        fuzz::check(result.failure == SplitFailure::None && result.messages == static_cast<int>(expected.messages.size()),
                    "every message of a file without failure");
    } else {
        SplitFailure want = expected.failure == split_reference::Failure::Nul ? SplitFailure::Nul : SplitFailure::InvalidRoot;
        fuzz::check(result.failure == want && result.position == expected.position, "the reference's failure at its place");
    }
    return 0;
}
