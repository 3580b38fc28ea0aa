// morvo-list IMAGE: the native twin of MORVO.exe for tests and benchmarks.
// Writes the ISOXML document of IMAGE to standard output (no declaration).
// Exit codes: 0 complete, 2 no volume, 3 partial listing, 4 unreadable image,
// 5 output not written.
#include "decoder/disc_reader.h"
#include "decoder/image/file_byte_source.h"
#include "decoder/image/listing_spool.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/raw_sector_source.h"
#include "decoder/image/read_ahead_source.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool quiet = argc == 3 && std::strcmp(argv[1], "--quiet") == 0;
    if (argc != 2 && !quiet) {
        std::fprintf(stderr, "usage: morvo-list [--quiet] IMAGE\n");
        return 1;
    }
    FileByteSource image;
    if (!image.Open(argv[argc - 1])) {
        std::fprintf(stderr, "morvo-list: cannot open %s\n", argv[argc - 1]);
        return 4;
    }
    // Written as it is read, as MORVO.exe does.
    ListingXmlWriter xml([quiet](std::string_view piece) {
        return quiet || std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
    });
    DiscListing listing;
    listing.sink = &xml;
    // In memory: unlike MORVO.exe, this twin has no memory bound to keep.
    MemoryListingSpool spool;
    // Read ahead as MORVO.exe reads.
    const ImageUserData data(image);
    const ReadAheadSource cached(data.Get(), 256 * 1024, 16);
    if (ReadDiscListing(cached, listing, &spool) == DiscVolume::None) {
        return 2;
    }
    if (!xml.Finish(listing, "") || std::fflush(stdout) != 0) {
        return 5;
    }
    return listing.Incomplete() ? 3 : 0;
}
