// Feeds arbitrary images to the ISO 9660 reader and the listing document.
#include "decoder/iso9660/iso9660_reader.h"
#include "decoder/iso9660/iso9660_tree.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/partition_tables.h"
#include "decoder/image/read_ahead_source.h"
#include "unit/decoder/located_copy.h"

#include <algorithm>
#include <cstdlib>
#include <string>

// Partition tables name only what the image holds, and a boot image read
// as a disc is no larger than what follows it.
void CheckPartitionTables(const ByteSource& image) {
    for (const DiscPartition& p : ReadPartitionTables(image)) {
        if (p.size == 0 || p.start > image.Size() || p.size > image.Size() - p.start) {
            std::abort();
        }
    }
    DiscListing listing;
    ListOuterPartitions(image, 16 * 2048, listing);
    for (uint64_t at = 0; at < image.Size() && at < 64 * 2048; at += 2048) {
        if (BootImageSize(image, 4, at, 512) > std::max<uint64_t>(512, image.Size() - at)) {
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryByteSource image(data, size);
    CheckPartitionTables(image);
    DiscListing listing;
    if (!ReadIso9660Listing(image, listing)) {
        return 0;
    }
    const std::string trees = BuildListingDocument(listing, "E");
    // Asked where the data lies, the reader lists the same and says it for
    // every file it lists.
    DiscListing located;
    DataLocations locations;
    if (!ReadIso9660Listing(image, located, &locations) ||
        BuildListingDocument(located, "E") != trees ||
        locations.size() != located.directories.size()) {
        std::abort();
    }
    for (size_t d = 0; d < locations.size(); ++d) {
        if (locations[d].size() != located.directories[d].files.size()) {
            std::abort();
        }
    }
    // A sink that wants them is told the same places as the files go by.
    LocatedCopy copy;
    DiscListing streamed;
    streamed.sink = &copy;
    if (!ReadIso9660Listing(image, streamed) || copy.locations != locations ||
        copy.unlocated != 0) {
        std::abort();
    }
    copy.listing.gaps = streamed.gaps;
    if (BuildListingDocument(copy.listing, "E") != trees) {
        std::abort();
    }
    // Read through windows so few and small that the trees' walks keep
    // evicting them, the directories the walks tell read together: the same
    // as from the image in memory, which ignores what it is told.
    const ReadAheadSource windows(image, 4096, 2);
    DiscListing windowed;
    if (!ReadIso9660Listing(windows, windowed) || BuildListingDocument(windowed, "E") != trees) {
        std::abort();
    }
    // Earlier sessions add folders after the listing, each under its
    // session and holding a file, and read the same through windows.
    const size_t treeFolders = listing.directories.size();
    ListEarlierSessions(image, listing);
    ListEarlierSessions(windows, windowed);
    const std::string withSessions = BuildListingDocument(listing, "E");
    if (BuildListingDocument(windowed, "E") != withSessions) {
        std::abort();
    }
    for (size_t d = treeFolders; d < listing.directories.size(); ++d) {
        const DiscDirectory& folder = listing.directories[d];
        const size_t close = folder.path.find(']');
        if (folder.path.rfind("\\[SESSION ", 0) != 0 || close == std::string::npos ||
            std::atoi(folder.path.c_str() + 10) < 1 ||
            std::atoi(folder.path.c_str() + 10) >= iso9660::kMaxSessions || folder.files.empty()) {
            std::abort();
        }
    }
    // Every value is escaped, so no name can break a line or open markup:
    // each line is one element.
    const std::string& document = withSessions;
    size_t start = 0;
    while (start < document.size()) {
        const size_t end = document.find('\n', start);
        if (end == std::string::npos || document[start] != '<' || document[end - 1] != '>') {
            std::abort();
        }
        for (size_t i = start + 1; i + 1 < end; ++i) {
            if (document[i] == '<') {
                std::abort();
            }
        }
        start = end + 1;
    }
    return 0;
}
