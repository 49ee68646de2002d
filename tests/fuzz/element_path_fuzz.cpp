// The element path reader held against a plain model built on the transcription of the
// scanner's rules: the same result, the same value, the failure at the same NUL byte and no
// line written, never a byte past the capacity (the value area is exactly capacity bytes
// long, so the address sanitizer sees any overflow).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "tag_scanner_reference.h"
#include "xmlscan/element_path.h"

namespace {

// Each run draws a path, a byte range and a capacity from the fuzzer's bytes and hands them both
// to model_path_value and to read_path_value, which reads the same bytes through a memory stream.
// The model narrows the range step by step with reference_find, then copies what is left. The
// stream is shared by all runs, so each run opens it anew and closes it before the checks. Report
// lines are caught from the initializer on, so that a run can see that none came.
const char* const kPaths[] = {
    "SellerPartyDetails/SellerOrganisationName",
    "InvoiceDetails/InvoiceDate",
    "BuyerPartyDetails\\BuyerOrganisationName",
    "InvoiceRecipientDetails/InvoiceRecipientAddress",
    "A",
    "A/B",
    "A/B/C",
    "A\\A",
    "A/",
    "/A",
};
constexpr unsigned kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);

FileStream stream;

struct ModelValue {
    int code;
    std::string value;
};

// Follows the path from the outside in: each step finds its start and end tag inside the current
// range, and what lies between them is the range of the next step. Both from and to are inclusive,
// and a failed search passes its code on with an empty value.
ModelValue model_path_value(const std::string& path, const std::string& bytes, std::int64_t from, std::int64_t to,
                            std::size_t capacity)
{
    std::size_t stepStart = 0;
    while (!path.empty()) {
        std::size_t stepEnd = path.find_first_of("/\\", stepStart);
        std::size_t stepLength = (stepEnd == std::string::npos ? path.size() : stepEnd) - stepStart;
        // A leading or doubled separator gives a step of length 0, so "/A" ends here with code 0
        // and no value, as does a step of over 100 characters.
        if (stepLength == 0 || stepLength > 100) {
            return {0, ""};
        }
        std::string step = path.substr(stepStart, stepLength);
        test_support::ReferenceResult start = test_support::reference_find(step, bytes, from, to);
        if (start.code != 0) {
            return {start.code, ""};
        }
        if (start.match.tagStart < 0 || start.match.selfClosing == 1) {
            return {0, ""};
        }
        test_support::ReferenceResult end = test_support::reference_find("/" + step, bytes, start.match.tagEnd + 1, to);
        if (end.code != 0) {
            return {end.code, ""};
        }
        if (end.match.tagStart < 0) {
            return {0, ""};
        }
        // Tags with nothing between them leave from one past to: a tagEnd of 2 and a tagStart of 3
        // give 3 and 2, and the copy below then reads nothing.
        from = start.match.tagEnd + 1;
        to = end.match.tagStart - 1;
        // One trailing separator is dropped, so "A/" reads the same value as "A".
        if (stepEnd == std::string::npos || stepEnd + 1 >= path.size()) {
            break;
        }
        stepStart = stepEnd + 1;
    }
    // An empty path never enters the loop; without this test the whole range would be copied as
    // its value.
    if (path.empty()) {
        return {0, ""};
    }
    std::string value;
    // Only kept bytes count towards the capacity: "A", CR, LF, "B" with a capacity of 2 gives
    // "AB". A range that reaches past the material ends with its last byte.
    for (std::int64_t at = from; at <= to && value.size() < capacity; ++at) {
        if (at >= static_cast<std::int64_t>(bytes.size())) {
            break;
        }
        char byte = bytes[static_cast<std::size_t>(at)];
        if (byte != '\r' && byte != '\n') {
            value.push_back(byte);
        }
    }
    return {0, value};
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
    std::size_t capacity = input.take_byte();
    std::int64_t from = input.take_byte();
    std::int64_t span = input.take_u16();
    std::string path;
    if (choice % 16 < kPathCount) {
        path = kPaths[choice % 16];
    } else {
        path = input.take_front(1 + choice / 16 % 16);  // a path of the input's own bytes
        // The reader gets the path as a C string, so the model must not see anything after the
        // first NUL either. The path may become empty here.
        path = path.substr(0, path.find('\0'));
    }
    const std::string bytes = input.rest();
    auto last = static_cast<std::int64_t>(bytes.size());
    from %= last + 2;
    // Ranges that are empty, reversed or reach past the end are wanted too: with 10 bytes of
    // material, from is 0 to 11 and to lies between from - 2 and from + 15.
    std::int64_t to = from + span % (last + 8) - 2;

    ModelValue expected = model_path_value(path, bytes, from, to, capacity);
    std::vector<unsigned char> value(capacity);
    // Starts out of range, so that a reader that returns without setting the length fails the
    // first check.
    std::int32_t length = -1;
    open_binary_memory(stream, reinterpret_cast<const unsigned char*>(bytes.data()), last, "source.xml");
    ScanFailure failure;
    ResultCode code = read_path_value(path.c_str(), stream, from, to, value.data(), static_cast<std::int32_t>(capacity),
                                      length, failure);
    (void)stream_close(stream);  // a memory stream: nothing to fail
    fuzz::check(length >= 0 && static_cast<std::size_t>(length) <= capacity, "read_path_value: length within capacity");
    fuzz::check(static_cast<int>(code) == expected.code, "read_path_value: the result of the model");
    fuzz::check(std::string(reinterpret_cast<const char*>(value.data()), static_cast<std::size_t>(length)) == expected.value,
                "read_path_value: the value of the model");
    if (expected.code == 8) {
        // Each step's search begins inside the range the one before passed without a NUL.
        std::int64_t at = static_cast<std::int64_t>(bytes.find('\0', static_cast<std::size_t>(from)));
        fuzz::check(failure.position == at, "read_path_value: the position of the first NUL byte");
    }
    fuzz::check(fuzz::caught().empty(), "read_path_value: no line, whatever it reads");
    fuzz::caught().clear();
    return 0;
}
