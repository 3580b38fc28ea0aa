#include "decoder/disc_reader.h"

#include "decoder/iso9660/iso9660_reader.h"
#include "decoder/udf/udf_reader.h"

#include <utility>

namespace {

// A listing read whole into memory goes on to the caller's directory by
// directory (to its sink, when it has one).
void Pass(DiscListing&& read, DiscListing& listing) {
    listing.Reset();
    listing.volumeIdentifier = std::move(read.volumeIdentifier);
    listing.creationTime = read.creationTime;
    listing.modificationTime = read.modificationTime;
    listing.gaps = read.gaps;
    for (DiscDirectory& directory : read.directories) {
        listing.Emit(std::move(directory));
    }
}

} // namespace

DiscVolume ReadDiscListing(const ByteSource& image, DiscListing& listing) {
    if (HasUdfVolume(image)) {
        // A bridge disc's trees are written apart; either may name files the
        // other leaves out. UDF names come first. Merging needs both listings
        // whole; a UDF-only disc is listed as it is read.
        if (!HasIso9660Volume(image)) {
            // A reader that answers false has listed nothing yet.
            if (ReadUdfListing(image, listing)) {
                return DiscVolume::Udf;
            }
        } else {
            DiscListing udf;
            DataLocations udfLocations;
            if (ReadUdfListing(image, udf, &udfLocations)) {
                DiscListing iso;
                DataLocations isoLocations;
                if (ReadIso9660Listing(image, iso, &isoLocations)) {
                    AddLesserListing(udf, udfLocations, std::move(iso), isoLocations);
                }
                Pass(std::move(udf), listing);
                return DiscVolume::Udf;
            }
        }
    }
    if (ReadIso9660Listing(image, listing)) {
        return DiscVolume::Iso9660;
    }
    listing.Reset();
    return DiscVolume::None;
}
