#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"
#include "decoder/image/listing_union.h"

// True when the volume recognition sequence from sector 16 names a UDF volume
// (BEA01, then NSR02 or NSR03).
bool HasUdfVolume(const ByteSource& image);

// Reads the UDF file system into listing. False when no usable UDF volume was
// found (listing then unspecified); true with listing gaps recorded when only
// part of the tree could be read. locations, when given, receives where each
// file's data lies; when listing has a sink it holds only the directory being
// passed on (one entry), each file's location there before the file is.
bool ReadUdfListing(const ByteSource& image, DiscListing& listing,
                    DataLocations* locations = nullptr);

// Marks what a readable UDF volume holds beside what its walk reads (the
// recognition sequence, every anchor, the reserve sequence, the system
// streams) as accounted for in image. Apart from the walk, whose reads its
// own would push out.
void AccountUdfVolume(const ByteSource& image);
