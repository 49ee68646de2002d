// The tag scanner and its search for several names at once, held against the plain
// transcription of the byte rules: the same tag, or the same failure at the same NUL byte,
// and no line written either way. The end of the input chooses the names and the range.
#include <array>
#include <cstdint>
#include <string>

#include "core/message_kind.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "tag_scanner_reference.h"
#include "xmlscan/tag_scanner.h"

namespace {

// The names a search may be given: the declaration's, each kind's root and end tag names
// from the table of kinds, and a few of element values and of one or two bytes.
constexpr const char* kOtherNames[] = {"SellerOrganisationName", "/SellerOrganisationName", "A", "/A", "-x"};
constexpr unsigned kNameCount = 1 + 2 * kKindCount + sizeof(kOtherNames) / sizeof(kOtherNames[0]);

constexpr std::array<const char*, kNameCount> names_sought()
{
    std::array<const char*, kNameCount> names{};
    unsigned count = 0;
    names[count++] = "?xml";
    for (const KindRow& kind : kKinds) {
        names[count++] = kind.rootName;
    }
    for (const KindRow& kind : kKinds) {
        names[count++] = kind.endTagName;
    }
    for (const char* other : kOtherNames) {
        names[count++] = other;
    }
    return names;
}
constexpr std::array<const char*, kNameCount> kNames = names_sought();

FileStream stream;

// A name from the list, or one of up to eight bytes from the input (a NUL ends it).
std::string choose_name(fuzz::Input& input, unsigned choice)
{
    if (choice < kNameCount) {
        return kNames[choice];
    }
    std::string name = input.take_front(1 + choice % 8);
    name = name.substr(0, name.find('\0'));
    return name.empty() ? std::string("F") : name;
}

void compare_one(const std::string& name, const std::string& bytes, std::int64_t from, std::int64_t to)
{
    test_support::ReferenceResult expected = test_support::reference_find(name, bytes, from, to);
    fuzz::caught().clear();
    TagMatch match{};
    ScanFailure failure;
    ResultCode code = find_tag(name.c_str(), stream, from, to, match, failure);
    fuzz::check(static_cast<int>(code) == expected.code, "find_tag: the result code of the rules");
    fuzz::check(match.tagStart == expected.match.tagStart && match.tagEnd == expected.match.tagEnd &&
                    match.selfClosing == expected.match.selfClosing,
                "find_tag: the tag of the rules");
    if (expected.code == 8) {
        std::int64_t at = static_cast<std::int64_t>(bytes.find('\0', static_cast<std::size_t>(from)));
        fuzz::check(failure.position == at, "find_tag: the position of the first NUL byte");
    }
    fuzz::check(fuzz::caught().empty(), "find_tag: no line, whatever it finds");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::catch_report_lines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    unsigned choice = input.take_byte();
    unsigned together = input.take_byte();
    std::int64_t from = input.take_u16() % 1024;
    std::int64_t span = input.take_u16();
    std::string name = choose_name(input, choice % (kNameCount + 8));
    std::string names[4];
    int nameCount = 1 + static_cast<int>(together % 4);
    for (int index = 0; index < nameCount; ++index) {
        names[index] = choose_name(input, (together >> 2) * 7 % (kNameCount + 3) + static_cast<unsigned>(index) * 5 % kNameCount);
    }
    const std::string bytes = input.rest();
    auto last = static_cast<std::int64_t>(bytes.size());
    from = (last == 0) ? from % 4 : from % (last + 2);
    std::int64_t to = from + (span % (last + 8)) - 2;

    open_binary_memory(stream, reinterpret_cast<const unsigned char*>(bytes.data()), last, "source.xml");
    compare_one(name, bytes, from, to);

    // Several names in one pass: each finds what its own search finds, and the pass fails
    // with the code (and at the NUL byte) of the first of those searches to fail.
    const char* pointers[4];
    for (int index = 0; index < nameCount; ++index) {
        pointers[index] = names[index].c_str();
    }
    TagMatch matches[4];
    fuzz::caught().clear();
    ScanFailure failure;
    ResultCode code = find_tags(pointers, nameCount, stream, from, to, matches, failure);
    int expectedCode = 0;
    for (int index = 0; index < nameCount && expectedCode == 0; ++index) {
        test_support::ReferenceResult alone = test_support::reference_find(names[index], bytes, from, to);
        expectedCode = alone.code;
        if (expectedCode == 0) {
            fuzz::check(matches[index].tagStart == alone.match.tagStart && matches[index].tagEnd == alone.match.tagEnd &&
                            matches[index].selfClosing == alone.match.selfClosing,
                        "find_tags: each name's tag as its own search finds it");
        }
    }
    fuzz::check(static_cast<int>(code) == expectedCode, "find_tags: the code of the first search to fail");
    if (expectedCode == 8) {
        std::int64_t at = static_cast<std::int64_t>(bytes.find('\0', static_cast<std::size_t>(from)));
        fuzz::check(failure.position == at, "find_tags: the position of the first NUL byte");
    }
    fuzz::check(fuzz::caught().empty(), "find_tags: no line, whatever it finds");
    (void)stream_close(stream);  // a memory stream: nothing to fail
    return 0;
}
