#include <cstddef>
#include <cstdint>
#include "decoder/udf/udf_reader.h"
#include "sparse_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SparseImage image(data, size);
    HasUdfVolume(image);
    DiscListing listing;
    if (ReadUdfListing(image, listing)) {
        // Whatever the input, the listing starts at the root.
        if (listing.directories.empty() || listing.directories[0].path != "\\") {
            __builtin_trap();
        }
    }
    return 0;
}
