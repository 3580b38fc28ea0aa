#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include "decoder/image/disc_listing.h"

namespace udf {

// OSTA compressed Unicode (compression 8 or 254: one byte a character; 16 or
// 255: big-endian UTF-16) to UTF-8. Lone surrogates become U+FFFD; an unknown
// compression is read as one byte a character, so that the name still shows.
std::string DecodeCs0(const uint8_t* data, size_t length);

// A fixed-size dstring: the used length is in its last byte.
std::string DecodeDstring(const uint8_t* data, size_t size);

// A 12-byte timestamp, converted to UTC with its time zone applied. Empty when
// the fields are out of range.
std::optional<DiscTime> DecodeTimestamp(const uint8_t* data);

} // namespace udf
