#pragma once
#include "decoder/image/disc_listing.h"

#include <optional>
#include <string>
#include <string_view>

// "YYYY-MM-DD hh:mm:ss"; a time the image does not give reads
// "0000-00-00 00:00:00", as ISO 9660 writes "not specified" with zeros.
std::string FormatDiscTime(const std::optional<DiscTime>& time);

// The ISOXML document of a data disc: UTF-8, one element per line, "\n" line
// ends, no XML declaration. driveUtf8 empty leaves out the destination. An
// incomplete listing ends with a directory element naming why.
std::string BuildListingDocument(const DiscListing& listing, std::string_view driveUtf8);
