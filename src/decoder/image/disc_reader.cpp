/*
 * Chooses which file system a disc image is listed from: UDF where the build has it and a volume
 * is found, joined with the ISO 9660 tree on a bridge disc, and ISO 9660 alone when there is no
 * UDF or its read fails.
 */
#include "decoder/image/disc_reader.h"

#include "decoder/image/iso9660_reader.h"
#if CDAUDIT_HAVE_UDF
#include "decoder/udf/udf_reader.h"
#endif

#include <utility>

DiscVolume ReadDiscListing(const ByteSource& image, DiscListing& listing) {
#if CDAUDIT_HAVE_UDF
    if (HasUdfVolume(image)) {
        // A bridge disc's trees are written apart; either may name files the
        // other leaves out. UDF names come first.
        const bool bridge = HasIso9660Volume(image);
        DiscListing udf;
        DataLocations udfLocations;
        if (ReadUdfListing(image, udf, bridge ? &udfLocations : nullptr)) {
            DiscListing iso;
            DataLocations isoLocations;
            if (bridge && ReadIso9660Listing(image, iso, &isoLocations)) {
                AddLesserListing(udf, udfLocations, std::move(iso), isoLocations);
            }
            listing = std::move(udf);
            return DiscVolume::Udf;
        }
    }
#endif
    if (ReadIso9660Listing(image, listing)) {
        return DiscVolume::Iso9660;
    }
    // A failed ISO 9660 read returns before it touches listing, so the caller's old contents are
    // cleared here.
    listing = DiscListing{};
    return DiscVolume::None;
}
