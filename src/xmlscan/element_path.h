// The element path reader: the text of an element named by a path of element names
// ("SellerPartyDetails/SellerOrganisationName"), looked up inside a byte range by searches
// of its own.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "platform/platform.h"
#include "xmlscan/tag_scanner.h"

// Walks path ("/" or "\" between the steps) inside from..to, each step narrowing the range
// to one element's content, and copies the final content into buffer, CR and LF left out,
// at most capacity bytes, no NUL added. length is set to 0 on entry and holds the bytes
// stored on every return. Ok also when the element is missing, self-closing or empty; a
// failure of a search or of the copy is returned with what stopped it in failure.
ResultCode read_path_value(const char* path, FileStream& stream, std::int64_t from, std::int64_t to,
                           unsigned char* buffer, std::int32_t capacity, std::int32_t& length, ScanFailure& failure);

// Copies the bytes of from..to into buffer, CR and LF left out, at most capacity bytes;
// the rest of the range is not read. A failed seek or read is IoError, its error in failure.
ResultCode read_element_text(FileStream& stream, std::int64_t from, std::int64_t to, unsigned char* buffer,
                             std::int32_t capacity, std::int32_t& length, ScanFailure& failure);
