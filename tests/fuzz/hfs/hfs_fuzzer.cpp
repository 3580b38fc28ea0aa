#include <cstddef>
#include <cstdint>
#include <string>
#include "decoder/disc_reader.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/image/listing_xml.h"
#include "sparse_image.h"

namespace {

// Keeps what a sink is passed, with each file's location as it was then.
class Kept final : public ListingSink {
public:
    explicit Kept(const DataLocations& locations) : m_locations(locations) {}
    void Header(const std::string& volume, const std::optional<DiscTime>& created,
                const std::optional<DiscTime>& modified) override {
        listing.volumeIdentifier = volume;
        listing.creationTime = created;
        listing.modificationTime = modified;
    }
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        listing.directories.push_back({path, time, {}});
        locations.emplace_back();
    }
    void File(const DiscFile& file) override {
        const size_t index = listing.directories.back().files.size();
        if (m_locations.size() != 1 || index >= m_locations[0].size()) {
            __builtin_trap();
        }
        locations.back().push_back(m_locations[0][index]);
        listing.directories.back().files.push_back(file);
    }
    void EndDirectory() override {}
    DiscListing listing;
    DataLocations locations;

private:
    const DataLocations& m_locations;
};

} // namespace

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
    // Passed on as it is read, the listing is the one read whole.
    DataLocations streamedAt;
    Kept kept(streamedAt);
    DiscListing streamed;
    streamed.sink = &kept;
    if (!ReadHfsListing(image, streamed, &streamedAt)) {
        __builtin_trap();
    }
    kept.listing.gaps = streamed.gaps;
    if (BuildListingDocument(kept.listing, "E") != BuildListingDocument(held, "E") ||
        kept.locations != heldAt) {
        __builtin_trap();
    }
    DiscListing whole;
    ReadDiscListing(image, whole);
    return 0;
}
