#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"
#include "decoder/image/listing_union.h"

// True when the image holds an HFS Plus or classic HFS volume: in an Apple
// partition map's Apple_HFS partition (a hybrid disc) or at its start.
bool HasHfsVolume(const ByteSource& image);

// Reads the HFS Plus (or classic HFS) catalog into listing, folders depth
// first, root first. False when no usable volume was found (nothing listed);
// true with gaps recorded when only part could be read. locations, when
// given, receives where each file's data begins (its first extent) as the
// other readers give it, so that the trees can be paired; when listing has a
// sink it holds only the directory being passed on.
bool ReadHfsListing(const ByteSource& image, DiscListing& listing,
                    DataLocations* locations = nullptr);

// What the reader holds at once, whatever the image: where each folder's
// records begin in the catalog (12 bytes a folder; the catalog orders its
// records by parent, not depth first) and where each hard link's file lies
// (12 bytes each). Beyond them the rest is left out, marked
// ListingGap::ListingBudget.
struct HfsLimits {
    size_t folders = 512u << 10;
    size_t hardLinks = 256u << 10;
};

bool ReadHfsListing(const ByteSource& image, DiscListing& listing, DataLocations* locations,
                    const HfsLimits& limits);
