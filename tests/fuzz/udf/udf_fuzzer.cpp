#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include "decoder/disc_reader.h"
#include "decoder/image/listing_spool.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/background_reads.h"
#include "decoder/image/read_ahead_source.h"
#include "unit/decoder/lesser_listing_oracle.h"
#include "unit/decoder/located_copy.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "decoder/udf/udf_reader.h"
#include "sparse_image.h"

namespace {

// Starts reads and makes them only when they are finished, as a source
// reading on another thread does: until then the window holds junk.
class StartingSource final : public ByteSource, public BackgroundReads {
public:
    explicit StartingSource(const ByteSource& image) : m_image(image) {}
    uint64_t Size() const override { return m_image.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        return m_image.ReadAt(offset, out, length);
    }
    bool StartsReads() const override { return true; }
    bool StartRead(PendingRead& read) const override {
        if (read.offset > Size() || read.length > Size() - read.offset) {
            __builtin_trap();
        }
        std::memset(read.out, 0xEE, read.length);
        ++pending;
        return true;
    }
    bool FinishRead(PendingRead& read) const override {
        --pending;
        return m_image.ReadAt(read.offset, read.out, read.length);
    }
    mutable int pending = 0;

private:
    const ByteSource& m_image;
};

// What the trees list, without the unlisted data the whole image leaves and
// the other names the trees give listed data (which the union read whole
// doesn't compare).
void DropUnlisted(DiscListing& listing) {
    auto& dirs = listing.directories;
    dirs.erase(std::remove_if(dirs.begin(), dirs.end(),
                              [](const DiscDirectory& d) {
                                  return d.path.rfind("UNLISTED DATA: ", 0) == 0 ||
                                         d.path.rfind("\\[OTHER NAMES]", 0) == 0;
                              }),
               dirs.end());
}

// A bridge disc listed as it is read must give the union the listings read
// whole and merged give, unless what it holds ran out.
void CheckBridgeUnion(const ByteSource& image) {
    DiscListing udf, iso;
    DataLocations udfLocations, isoLocations;
    if (!ReadUdfListing(image, udf, &udfLocations) ||
        !ReadIso9660Listing(image, iso, &isoLocations)) {
        return;
    }
    // A sink that wants them is told the same places as the files go by.
    LocatedCopy copy;
    DiscListing told;
    told.sink = &copy;
    if (!ReadUdfListing(image, told) || copy.locations != udfLocations || copy.unlocated != 0) {
        __builtin_trap();
    }
    copy.listing.gaps = told.gaps;
    if (BuildListingDocument(copy.listing, "E") != BuildListingDocument(udf, "E")) {
        __builtin_trap();
    }
    AddLesserListing(udf, udfLocations, std::move(iso), isoLocations);
    // A hybrid's HFS tree after the ISO 9660 trees.
    DiscListing hfs;
    DataLocations hfsLocations;
    if (ReadHfsListing(image, hfs, &hfsLocations)) {
        AddLesserListing(udf, udfLocations, std::move(hfs), hfsLocations);
    }
    DiscListing streamed;
    if (ReadDiscListing(image, streamed) != DiscVolume::Udf) {
        __builtin_trap();
    }
    // Walking the UDF tree once, its listing spooled meanwhile, changes nothing.
    MemoryListingSpool spool;
    DiscListing spooled;
    if (ReadDiscListing(image, spooled, &spool) != DiscVolume::Udf ||
        spooled.gaps != streamed.gaps ||
        BuildListingDocument(spooled, "E") != BuildListingDocument(streamed, "E")) {
        __builtin_trap();
    }
    const uint32_t budget = static_cast<uint32_t>(ListingGap::ListingBudget);
    if ((streamed.gaps & budget) && !(udf.gaps & budget)) {
        return;
    }
    DropUnlisted(streamed);
    const std::string document = BuildListingDocument(streamed, "E");
    if (document != BuildListingDocument(udf, "E")) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SparseImage image(data, size);
    const bool udf = HasUdfVolume(image);
    DiscListing listing;
    if (ReadUdfListing(image, listing)) {
        // Whatever the input, the listing starts at the root.
        if (listing.directories.empty() || listing.directories[0].path != "\\") {
            __builtin_trap();
        }
        // Read through windows so few and small that a walk keeps evicting
        // them, file entries parsed where a window holds them: the same listing.
        const ReadAheadSource windows(image, 4096, 2);
        DiscListing windowed;
        if (!ReadUdfListing(windows, windowed) ||
            BuildListingDocument(windowed, "E") != BuildListingDocument(listing, "E")) {
            __builtin_trap();
        }
        // Read ahead as on two CPUs, the next directory's entries started
        // while one is listed: the same listing, and every read finished.
        const StartingSource starting(image);
        {
            const ReadAheadSource ahead(starting, 8192, 8, &starting);
            DiscListing read;
            if (!ReadUdfListing(ahead, read) ||
                BuildListingDocument(read, "E") != BuildListingDocument(listing, "E")) {
                __builtin_trap();
            }
        }
        if (starting.pending != 0) {
            __builtin_trap();
        }
        if (udf && HasIso9660Volume(image)) {
            CheckBridgeUnion(image);
        }
    }
    return 0;
}
