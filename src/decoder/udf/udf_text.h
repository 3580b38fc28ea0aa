#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include "decoder/image/disc_listing.h"

namespace udf {

// OSTA compressed Unicode (UDF 2.1.1, ECMA-167's CS0, 1/7.2.2) to UTF-8:
// compression 8 or 254 is one byte a character, 16 or 255 big-endian UTF-16.
// Lone surrogates become U+FFFD; an unknown compression is read as one byte a
// character, so that the name still shows.
std::string DecodeCs0(const uint8_t* data, size_t length);

// A fixed-size dstring (1/7.2.12): the used length is in its last byte.
std::string DecodeDstring(const uint8_t* data, size_t size);

// A 12-byte timestamp (1/7.3: type and zone, year, month, day, hour, minute,
// second, then fractions left out), converted to UTC with its time zone
// applied. Empty when the fields are out of range.
std::optional<DiscTime> DecodeTimestamp(const uint8_t* data);

} // namespace udf
