// Feeds arbitrary images to the raw sector source and the readers behind it.
#include "decoder/disc_reader.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/raw_sector_source.h"
#include "decoder/image/read_ahead_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryByteSource image(data, size);
    const std::unique_ptr<RawSectorSource> raw = RawSectorSource::Recognise(image);
    if (!raw) {
        return 0;
    }
    const uint64_t userSize = raw->Size();
    if (userSize / kRawUserDataSize != raw->Base() + size / RawSectorStride(raw->Layout())) {
        std::abort();
    }
    // A read across many sectors, batches included, gives what the reads of
    // its single sectors give; it fails exactly when one of them fails. From
    // the start, and from where the track's first sector appears.
    for (const uint64_t from : {uint64_t{0}, raw->Base() * kRawUserDataSize}) {
        const uint64_t span = std::min<uint64_t>(userSize - from, 4u << 20);
        std::vector<uint8_t> whole(static_cast<size_t>(span));
        const bool wholeRead = raw->ReadAt(from, whole.data(), whole.size());
        bool allRead = true;
        std::vector<uint8_t> one(kRawUserDataSize);
        for (uint64_t at = 0; at < span; at += kRawUserDataSize) {
            if (!raw->ReadAt(from + at, one.data(), kRawUserDataSize)) {
                allRead = false;
            } else if (wholeRead &&
                       std::memcmp(one.data(), whole.data() + at, kRawUserDataSize) != 0) {
                std::abort();
            }
        }
        if (wholeRead != allRead) {
            std::abort();
        }
    }
    uint8_t two[2];
    if (raw->ReadAt(userSize, two, 1) || (userSize >= 1 && raw->ReadAt(userSize - 1, two, 2))) {
        std::abort();
    }
    DiscListing listing;
    const DiscVolume volume = ReadDiscListing(*raw, listing);
    const std::string document = BuildListingDocument(listing, "E");
    // Through windows that a bad sector keeps failing: the same listing.
    const ReadAheadSource windows(*raw, 8192, 2);
    DiscListing windowed;
    if (ReadDiscListing(windows, windowed) != volume ||
        BuildListingDocument(windowed, "E") != document) {
        std::abort();
    }
    return 0;
}
