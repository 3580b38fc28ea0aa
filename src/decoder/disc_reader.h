#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"

class ListingSpool;

enum class DiscVolume {
    None, // neither an ISO 9660 nor a UDF volume
    Iso9660,
    Udf,
};

// Lists the image: UDF when it holds a readable UDF volume (bridge discs
// included), else ISO 9660. A bridge disc's UDF tree is walked twice, unless
// spool (empty, written and read from its start) keeps what the first walk
// listed for the second.
DiscVolume ReadDiscListing(const ByteSource& image, DiscListing& listing,
                           ListingSpool* spool = nullptr);
