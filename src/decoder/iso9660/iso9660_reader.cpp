#include "decoder/iso9660/iso9660_reader.h"

#include "decoder/image/disc_time.h"
#include "decoder/iso9660/iso9660_tree.h"

#include <utility>
#include <vector>

// The reader's road: the descriptor set and the session to read
// (iso9660_descriptors.cpp), the trees it names, best names first, each
// walked by its own walker (iso9660_walker.cpp) and joined into one listing
// (iso9660_union.cpp), then the boot images no tree names
// (iso9660_boot.cpp).

using namespace iso9660;

namespace iso9660 {

std::vector<Tree> SessionTrees(const ByteSource& image, const VolumeSet& set, bool& leftOut) {
    // Every tree, best names first: Joliet, the primary tree when it carries
    // Rock Ridge names, the ISO 9660:1999 tree, the plain primary tree. A tree
    // whose root lies outside the image is left out while another one is left.
    const int suspSkip =
        set.primary.empty() ? -1 : RockRidgeSkip(image, set.primary.data() + kVdRootRecord);
    std::vector<Tree> candidates;
    if (!set.joliet.empty()) {
        candidates.push_back({set.joliet.data(), NameForm::Joliet, -1});
    }
    if (suspSkip >= 0) {
        candidates.push_back({set.primary.data(), NameForm::Iso, suspSkip});
    }
    if (!set.enhanced.empty()) {
        candidates.push_back({set.enhanced.data(), NameForm::Enhanced, -1});
    }
    if (!set.primary.empty() && suspSkip < 0) {
        candidates.push_back({set.primary.data(), NameForm::Iso, -1});
    }
    std::vector<Tree> trees;
    for (const Tree& t : candidates) {
        if (RootInsideImage(image, t.vd)) {
            trees.push_back(t);
        }
    }
    if (trees.empty()) {
        trees.push_back(!set.primary.empty() ? Tree{set.primary.data(), NameForm::Iso, -1}
                                             : candidates.front());
    } else {
        leftOut = trees.size() < candidates.size();
    }
    return trees;
}

} // namespace iso9660

namespace {

bool ReadListing(const ByteSource& capture, DiscListing& listing, DataLocations* locations,
                 const Iso9660Limits& limits, const NamedData* named) {
    VolumeSet set = ScanDescriptors(capture);
    if (Empty(set)) {
        return false;
    }
    listing.Reset();
    set = LastSession(capture, std::move(set));
    const SessionSource image(capture, SessionStart(capture, set));

    bool leftOut = false;
    std::vector<Tree> trees = SessionTrees(image, set, leftOut);
    if (leftOut) {
        listing.Stop(ListingGap::ExtentOutsideImage); // a tree that could not be read
    }

    const Tree& best = trees.front();
    listing.volumeIdentifier = DecodeVolumeId(best.vd, best.form);
    if (listing.volumeIdentifier.empty() && best.form == NameForm::Joliet && !set.primary.empty()) {
        listing.volumeIdentifier = DecodeVolumeId(set.primary.data(), NameForm::Iso);
    }
    listing.creationTime = DecodeIsoLongDate(best.vd + kVdCreationDate);
    listing.modificationTime = DecodeIsoLongDate(best.vd + kVdModificationDate);
    std::vector<BootImage> boot;
    if (set.bootCatalog) {
        boot = ReadBootCatalog(image, *set.bootCatalog);
    }
    if (locations) {
        locations->clear();
    }
    ListTreeUnion(image, trees, boot, listing, locations, limits, named);
    ListUnnamedBootImages(boot, listing, locations);
    return true;
}

} // namespace

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations* locations) {
    return ReadListing(image, listing, locations, Iso9660Limits{}, nullptr);
}

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations* locations,
                        const Iso9660Limits& limits) {
    return ReadListing(image, listing, locations, limits, nullptr);
}

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations& locations,
                        const NamedData& named) {
    return ReadListing(image, listing, &locations, Iso9660Limits{}, &named);
}

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, const NamedData& named) {
    return ReadListing(image, listing, nullptr, Iso9660Limits{}, &named);
}
