#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"

enum class DiscVolume {
    None, // neither an ISO 9660 nor a UDF volume
    Iso9660,
    Udf,
};

// Lists the image: UDF when it holds a readable UDF volume (bridge discs
// included), else ISO 9660.
DiscVolume ReadDiscListing(const ByteSource& image, DiscListing& listing);
