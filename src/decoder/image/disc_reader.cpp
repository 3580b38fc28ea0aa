#include "decoder/image/disc_reader.h"

#include "decoder/image/iso9660_reader.h"
#if CDAUDIT_HAVE_UDF
#include "decoder/udf/udf_reader.h"
#endif

#include <utility>

DiscVolume ReadDiscListing(const ByteSource& image, DiscListing& listing) {
#if CDAUDIT_HAVE_UDF
    if (HasUdfVolume(image)) {
        DiscListing udf;
        if (ReadUdfListing(image, udf)) {
            listing = std::move(udf);
            return DiscVolume::Udf;
        }
    }
#endif
    if (ReadIso9660Listing(image, listing)) {
        return DiscVolume::Iso9660;
    }
    listing = DiscListing{};
    return DiscVolume::None;
}
