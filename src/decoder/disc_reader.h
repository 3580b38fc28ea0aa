#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"

class ListingSpool;

enum class DiscVolume {
    None, // no ISO 9660, UDF, HFS Plus or HFS volume
    Iso9660,
    Udf,
    Hfs, // HFS Plus or HFS, with neither of the others
};

// Lists the image: UDF when it holds a readable UDF volume (bridge discs
// included), else ISO 9660, else HFS Plus or HFS. A bridge disc's UDF tree is walked twice, unless
// spool (empty, written and read from its start) keeps what the first walk
// listed for the second.
DiscVolume ReadDiscListing(const ByteSource& image, DiscListing& listing,
                           ListingSpool* spool = nullptr);
