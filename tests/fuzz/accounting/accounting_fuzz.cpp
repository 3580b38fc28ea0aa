// Feeds arbitrary images to the whole decoder and checks its account of the
// sectors no tree names: the unlisted-data folder is there exactly when some
// bytes are unlisted, after every other folder, its sum exact, and each
// range it names lies within the image, in order, apart from the others,
// and begins and ends with a sector that holds more than zeros; the payloads
// found inside structures follow, each entry's bytes within the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "decoder/disc_reader.h"
#include "decoder/image/byte_source.h"
#include "decoder/image/unlisted_data.h"

namespace {

constexpr uint64_t kSector = 2048;

bool SectorHoldsData(const uint8_t* data, size_t size, uint64_t offset) {
    for (uint64_t i = offset - offset % kSector;
         i < size && i < offset - offset % kSector + kSector; ++i) {
        if (data[i] != 0) {
            return true;
        }
    }
    return false;
}

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryByteSource image(data, size);
    DiscListing listing;
    if (ReadDiscListing(image, listing) == DiscVolume::None) {
        Check(listing.unlistedBytes == 0);
        return 0;
    }
    const DiscDirectory* folder = nullptr;
    for (const DiscDirectory& d : listing.directories) {
        if (d.path.rfind("UNLISTED DATA: ", 0) == 0) {
            Check(folder == nullptr);
            folder = &d;
        }
    }
    Check((folder != nullptr) == (listing.unlistedBytes != 0));
    if (folder == nullptr) {
        return 0;
    }
    Check(folder == &listing.directories.back());
    uint64_t sum = 0;
    uint64_t ranges = 0;
    size_t payloads = 0; // entries
    uint64_t payloadBytes = 0;
    uint64_t after = 0; // where the last named range ended
    for (const DiscFile& f : folder->files) {
        sum += f.size;
        // A payload inside a structure: "KIND of WHERE" or, summed, "KIND of
        // N more files" (or descriptors, or directories).
        const bool tail = f.name.rfind("tail of ", 0) == 0;
        const bool slack = f.name.rfind("slack of ", 0) == 0;
        if (f.name.rfind("attributes of ", 0) == 0 || f.name.rfind("application use of ", 0) == 0 ||
            tail || slack) {
            const char* more = std::strstr(f.name.c_str(), " of ") + 4;
            char* count = nullptr;
            const uint64_t n = std::strtoull(more, &count, 10);
            // A file may be named "2 more files" itself: summed is "of N more".
            const bool summed =
                count != more && std::strncmp(count, " more ", 6) == 0 &&
                (f.name.ends_with(" more files") || f.name.ends_with(" more descriptors") ||
                 f.name.ends_with(" more directories"));
            ranges += summed ? n : 1;
            Check(f.size != 0 && f.size <= size);
            // Inside one block of a sector accounted for.
            Check(!(tail || slack) || summed || f.size < SectorMap::kMostTailBytes);
            ++payloads;
            payloadBytes += f.size;
            continue;
        }
        const size_t at = f.name.find(", bytes 0x");
        if (at == std::string::npos) {
            // The rest, summed: "AREA, N more ranges".
            const size_t comma = f.name.find(", ");
            Check(comma != std::string::npos);
            ranges += std::strtoull(f.name.c_str() + comma + 2, nullptr, 10);
            continue;
        }
        ++ranges;
        char* end = nullptr;
        const uint64_t first = std::strtoull(f.name.c_str() + at + 10, &end, 16);
        Check(end != nullptr && end[0] == '-' && end[1] == '0' && end[2] == 'x');
        const uint64_t last = std::strtoull(end + 3, nullptr, 16);
        Check(first >= after && first <= last && last < size);
        Check(f.size == last - first + 1);
        Check(SectorHoldsData(data, size, first) && SectorHoldsData(data, size, last));
        after = last + 1;
    }
    Check(sum == listing.unlistedBytes);
    // Records sharing a continuation area each carry its attributes.
    Check(sum - payloadBytes <= size);
    Check(folder->path == "UNLISTED DATA: " + std::to_string(sum) + " bytes in " +
                              std::to_string(ranges) + " ranges");
    Check(folder->files.size() - payloads <= kMostRangesNamed + 3);
    Check(payloads <= kMostRangesNamed + 4); // and one sum per kind
    return 0;
}
