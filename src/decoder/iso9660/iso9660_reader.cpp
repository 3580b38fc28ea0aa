#include "decoder/iso9660/iso9660_reader.h"

#include "decoder/image/disc_time.h"
#include "decoder/image/sector_map.h"
#include "decoder/iso9660/iso9660_tree.h"

#include <algorithm>
#include <cstring>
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

void ReadSet(const ByteSource& capture, const VolumeSet& set, DiscListing& listing,
             DataLocations* locations, const Iso9660Limits& limits, const NamedData* named);

// xorriso, adding a session to an image whose first began at its start,
// writes the new session's descriptors there too, over the first's; the new
// ones lie again before its root. The first session's trees stay where they
// were: each root is found by its "." and ".." records naming it, its path
// tables by their first record naming it, and each tree is walked for what
// it holds, as any earlier session's.
void AccountOverwrittenSession(const ByteSource& capture, const VolumeSet& listed) {
    constexpr uint64_t kOwnSetSearch = 64;     // sectors before the root
    constexpr uint64_t kFirstTreeSearch = 256; // sectors after the descriptors
    const uint64_t root = RootExtent(listed);
    if (listed.primary.empty() || root <= kFirstDescriptorSector + 2) {
        return;
    }
    std::vector<uint8_t> sector(kSectorSize);
    uint64_t own = 0;
    for (uint64_t s = root - 1; s > kFirstDescriptorSector && root - s <= kOwnSetSearch; --s) {
        // The same but for the volume space size, which counts from the session there.
        if (capture.ReadAt(s * kSectorSize, sector.data(), kSectorSize) &&
            std::memcmp(sector.data(), listed.primary.data(), kVdVolumeSpaceSizeLe) == 0 &&
            std::memcmp(sector.data() + kVdRootRecord, listed.primary.data() + kVdRootRecord,
                        kSectorSize - kVdRootRecord) == 0) {
            own = s;
            break;
        }
    }
    if (own <= 2 * kFirstDescriptorSector) {
        return;
    }
    ScanDescriptors(capture, own); // its own set
    const uint64_t end =
        std::min(own - kFirstDescriptorSector, kFirstDescriptorSector + kFirstTreeSearch);
    std::vector<uint8_t> area(static_cast<size_t>((end - kFirstDescriptorSector) * kSectorSize));
    if (!capture.ReadAt(kFirstDescriptorSector * kSectorSize, area.data(), area.size())) {
        return;
    }
    std::vector<uint32_t> roots;
    for (uint64_t s = kFirstDescriptorSector; s < end; ++s) {
        const uint8_t* p = area.data() + (s - kFirstDescriptorSector) * kSectorSize;
        if (std::memcmp(p + kVdStandardId, kStandardId, 5) == 0 && p[kVdVersion] == 1) {
            capture.Account(s * kSectorSize, kSectorSize, ByteSource::Accounted::Structure);
        } else if (OpensRootAt(p, static_cast<uint32_t>(s))) {
            roots.push_back(static_cast<uint32_t>(s));
        }
    }
    const StructuresOnly structures(capture);
    for (uint32_t r : roots) {
        for (uint64_t s = kFirstDescriptorSector; s < end; ++s) {
            const uint8_t* p = area.data() + (s - kFirstDescriptorSector) * kSectorSize;
            // A path table's first record: the root, its own parent.
            if (p[0] == 1 && (Le32(p + 2) == r || Be32(p + 2) == r) &&
                (Le16(p + 6) == 1 || Be16(p + 6) == 1)) {
                capture.Account(s * kSectorSize, kSectorSize, ByteSource::Accounted::Structure);
            }
        }
        // The tree walked from a descriptor naming its root.
        VolumeSet set;
        set.primary = listed.primary;
        const uint8_t* dot = area.data() + (r - kFirstDescriptorSector) * kSectorSize;
        std::memcpy(set.primary.data() + kVdRootRecord, dot, kDrMinimumLength);
        std::memset(set.primary.data() + kVdPathTableSizeLe, 0, kVdRootRecord - kVdPathTableSizeLe);
        DiscListing scratch;
        ReadSet(structures, set, scratch, nullptr, Iso9660Limits{}, nullptr);
    }
}

// The structures of the sessions before the one listed are accounted for by
// walking their trees; their files' data is not (a file only an earlier
// session names is not listed). xorriso keeps its first session's set at 48
// and copies the last one's to 16.
void AccountEarlierSessions(const ByteSource& capture, const std::vector<VolumeSet>& chain) {
    constexpr uint64_t kCopiedSetSector = 48;
    const uint32_t listedRoot = RootExtent(chain.back());
    std::vector<VolumeSet> sets(chain.begin(), chain.end() - 1);
    VolumeSet copied = ScanDescriptors(capture, kCopiedSetSector);
    if (!Empty(copied)) {
        for (VolumeSet& s : SessionChain(capture, std::move(copied))) {
            sets.push_back(std::move(s));
        }
    }
    const StructuresOnly structures(capture);
    for (const VolumeSet& set : sets) {
        if (RootExtent(set) != listedRoot) {
            DiscListing scratch;
            ReadSet(structures, set, scratch, nullptr, Iso9660Limits{}, nullptr);
        }
    }
    if (Empty(copied) && chain.size() == 1) {
        AccountOverwrittenSession(capture, chain.back());
    }
}

bool ReadListing(const ByteSource& capture, DiscListing& listing, DataLocations* locations,
                 const Iso9660Limits& limits, const NamedData* named) {
    VolumeSet first = ScanDescriptors(capture);
    if (Empty(first)) {
        return false;
    }
    listing.Reset();
    const std::vector<VolumeSet> chain = SessionChain(capture, std::move(first));
    AccountEarlierSessions(capture, chain);
    ReadSet(capture, chain.back(), listing, locations, limits, named);
    return true;
}

void ReadSet(const ByteSource& capture, const VolumeSet& set, DiscListing& listing,
             DataLocations* locations, const Iso9660Limits& limits, const NamedData* named) {
    const SessionSource image(capture, SessionStart(capture, set));
    for (const std::vector<uint8_t>* vd : {&set.primary, &set.joliet, &set.enhanced}) {
        if (!vd->empty()) {
            AccountPathTables(image, vd->data());
        }
    }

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
