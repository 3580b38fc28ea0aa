#pragma once
#include "decoder/image/disc_listing.h"

#include <cstdint>
#include <optional>

// A calendar time recorded at offsetMinutes east of UTC, moved to UTC. Empty
// when a field is out of range (month 13, 31 February, hour 24 ...).
std::optional<DiscTime> MakeUtcTime(int year, int month, int day, int hour, int minute, int second,
                                    int offsetMinutes);

// Seconds since 1970-01-01 00:00 UTC as a calendar time; empty outside the
// years 1 to 9999.
std::optional<DiscTime> UtcTimeFromUnixSeconds(int64_t seconds);

// ISO 9660 dates. An offset outside the range the format allows is ignored,
// as the recorded local time is then the best we know. All-zero means "not
// specified" and gives an empty result.
std::optional<DiscTime> DecodeIsoLongDate(const uint8_t date[17]); // volume descriptor
std::optional<DiscTime> DecodeIsoShortDate(const uint8_t date[7]); // directory record
