#include <cstddef>
#include <cstdint>
#include <string>
#include "decoder/disc_reader.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/image/listing_xml.h"
#include "sparse_image.h"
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
    DiscListing whole;
    ReadDiscListing(image, whole);
    return 0;
}
