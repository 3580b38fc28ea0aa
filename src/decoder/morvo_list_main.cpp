// morvo-list [--quiet] [--report-budget BYTES] IMAGE: the native twin of
// MORVO.exe for tests and benchmarks. Writes the ISOXML document of IMAGE to
// standard output (no declaration), within MORVO.exe's report budget or the
// one given. Exit codes: 0 complete, 2 no volume, 3 partial listing, 7 listed
// whole with unlisted data,
// 4 unreadable image, 5 output not written.
#include "decoder/disc_reader.h"
#include "decoder/image/file_byte_source.h"
#include "decoder/image/listing_spool.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/raw_sector_source.h"
#include "decoder/image/read_ahead_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    bool quiet = false;
    uint64_t budget = kDocumentBudgetBytes;
    int next = 1;
    for (; next < argc - 1; ++next) {
        if (std::strcmp(argv[next], "--quiet") == 0) {
            quiet = true;
        } else if (std::strcmp(argv[next], "--report-budget") == 0 && next + 1 < argc - 1) {
            budget = std::strtoull(argv[++next], nullptr, 10);
        } else {
            break;
        }
    }
    if (next != argc - 1) {
        std::fprintf(stderr, "usage: morvo-list [--quiet] [--report-budget BYTES] IMAGE\n");
        return 1;
    }
    FileByteSource image;
    if (!image.Open(argv[argc - 1])) {
        std::fprintf(stderr, "morvo-list: cannot open %s\n", argv[argc - 1]);
        return 4;
    }
    // Written as it is read, as MORVO.exe does.
    ListingXmlWriter xml(
        [quiet](std::string_view piece) {
            return quiet || std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
        },
        budget);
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
    return listing.Incomplete() || xml.OverBudget() ? 3 : listing.unlistedBytes != 0 ? 7 : 0;
}
