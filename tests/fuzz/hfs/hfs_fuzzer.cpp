#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include "decoder/disc_reader.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/image/listing_xml.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "decoder/udf/udf_reader.h"
#include "sparse_image.h"
#include "unit/decoder/lesser_listing_oracle.h"
#include "unit/decoder/located_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SparseImage image(data, size);
    DiscListing held;
    DataLocations heldAt;
    if (!ReadHfsListing(image, held, &heldAt)) {
        return 0;
    }
    if (heldAt.size() != held.directories.size()) {
        __builtin_trap();
    }
    for (size_t d = 0; d < heldAt.size(); ++d) {
        if (heldAt[d].size() != held.directories[d].files.size()) {
            __builtin_trap();
        }
    }
    // Passed on as it is read, the listing is the one read whole, each file
    // with the place the whole one keeps for it.
    LocatedCopy kept;
    DiscListing streamed;
    streamed.sink = &kept;
    if (!ReadHfsListing(image, streamed)) {
        __builtin_trap();
    }
    kept.listing.gaps = streamed.gaps;
    if (BuildListingDocument(kept.listing, "E") != BuildListingDocument(held, "E") ||
        kept.locations != heldAt || kept.unlocated != 0) {
        __builtin_trap();
    }
    // A hybrid of ISO 9660 trees and this one lists, streamed, what they list
    // merged in memory, unless what the union holds ran out.
    DiscListing whole;
    const DiscVolume volume = ReadDiscListing(image, whole);
    DiscListing iso;
    DataLocations isoAt;
    if (volume != DiscVolume::Iso9660 || HasUdfVolume(image) ||
        !ReadIso9660Listing(image, iso, &isoAt)) {
        return 0;
    }
    AddLesserListing(iso, isoAt, std::move(held), heldAt);
    // After the trees, the names another ISO tree gives their data.
    for (DiscDirectory& d : iso.otherNames) {
        iso.directories.push_back(std::move(d));
    }
    // The data no tree names, and the partitions a map places past the
    // volume, are the whole image's, not the trees'; the HFS tree's other
    // names the merge in memory doesn't compare.
    auto& dirs = whole.directories;
    dirs.erase(std::remove_if(dirs.begin(), dirs.end(),
                              [](const DiscDirectory& d) {
                                  return d.path.rfind("UNLISTED DATA: ", 0) == 0 ||
                                         d.path == "\\[PARTITIONS]" ||
                                         d.path.rfind("\\[OTHER NAMES]\\HFS", 0) == 0;
                              }),
               dirs.end());
    const uint32_t budget = static_cast<uint32_t>(ListingGap::ListingBudget);
    if (!(whole.gaps & budget) &&
        BuildListingDocument(whole, "E") != BuildListingDocument(iso, "E")) {
        __builtin_trap();
    }
    return 0;
}
