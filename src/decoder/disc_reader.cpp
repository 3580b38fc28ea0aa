#include "decoder/disc_reader.h"

#include "decoder/image/bridge_union.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/hfs/hfs_volume.h"
#include "decoder/image/listing_spool.h"
#include "decoder/image/partition_tables.h"
#include "decoder/image/sector_map.h"
#include "decoder/image/unlisted_data.h"
#include "decoder/iso9660/iso9660_format.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "decoder/udf/udf_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The first walk of a bridge disc's UDF tree: noted, and kept in record when
// there is one, so that the tree need not be walked a second time.
class BetterTreeNotes final : public ListingSink {
public:
    BetterTreeNotes(BridgeUnion& bridge, ListingSink* record)
        : m_bridge(bridge), m_record(record) {}
    void Header(const std::string&, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {}
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        m_bridge.BetterDirectory(path);
        if (m_record) {
            m_record->BeginDirectory(path, time);
        }
    }
    void File(const DiscFile& file) override { LocatedFile(file, {}); }
    void LocatedFile(const DiscFile& file, const DataLocation& location) override {
        m_bridge.BetterFile(file, location);
        if (m_record) {
            m_record->File(file);
        }
    }
    void EndDirectory() override {
        if (m_record) {
            m_record->EndDirectory();
        }
    }
    bool WantsLocations() const override { return true; }

private:
    BridgeUnion& m_bridge;
    ListingSink* m_record;
};

// The ISO 9660 trees, a directory at a time, for what they add. Of the files
// whose data the UDF tree names only the first is kept: it alone tells which
// folder this one pairs with, and the others add nothing. An HFS tree's names
// for that data are compared here (the ISO 9660 reader tells its own).
class LesserTreeNotes final : public ListingSink {
public:
    LesserTreeNotes(BridgeUnion& bridge, bool hfs) : m_bridge(bridge), m_hfs(hfs) {}
    void Header(const std::string&, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {}
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        // Field by field: the file list keeps its room from folder to folder.
        m_directory.path = path;
        m_directory.time = time;
        m_directory.files.clear();
        m_kept.clear();
        m_namedKept = false;
    }
    void File(const DiscFile& file) override { LocatedFile(file, {}); }
    void LocatedFile(const DiscFile& file, const DataLocation& location) override {
        if (location.size != 0 && m_bridge.BetterNames(location)) {
            if (m_hfs) {
                m_bridge.LesserName("\\[OTHER NAMES]\\HFS", m_directory.path, file, location, true);
            }
            if (m_namedKept) {
                return;
            }
            m_namedKept = true;
        }
        m_directory.files.push_back(file);
        m_kept.push_back(location);
    }
    void EndDirectory() override {
        m_bridge.LesserDirectory(std::move(m_directory), m_kept);
        m_directory.files.clear();
    }
    bool WantsLocations() const override { return true; }

private:
    BridgeUnion& m_bridge;
    bool m_hfs;
    DiscDirectory m_directory;
    std::vector<DataLocation> m_kept; // of m_directory.files
    bool m_namedKept = false;
};

// What the UDF tree names, for the ISO 9660 pass, and the names that pass
// gives that data.
class BetterTreeData final : public NamedData {
public:
    explicit BetterTreeData(BridgeUnion& bridge) : m_bridge(bridge) {}
    bool Names(const DataLocation& location) const override {
        return m_bridge.BetterNames(location);
    }
    void OtherName(const char* folder, const std::string& path, const DiscFile& file,
                   const DataLocation& location) const override {
        m_bridge.LesserName(folder, path, file, location);
    }

private:
    BridgeUnion& m_bridge;
};

// For a caller that holds the listing itself.
class Collector final : public ListingSink {
public:
    explicit Collector(std::vector<DiscDirectory>& directories) : m_directories(directories) {}
    void Header(const std::string&, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {}
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        m_directories.push_back({path, time, {}});
    }
    void File(const DiscFile& file) override { m_directories.back().files.push_back(file); }
    void EndDirectory() override {}

private:
    std::vector<DiscDirectory>& m_directories;
};

// How one tree is read into a listing: the better tree (twice when there is
// no spool, the same walk each time), or a lesser one, told which data the
// better trees name.
enum class Tree { Udf, Iso9660, Hfs };

bool ReadTree(Tree tree, const ByteSource& image, DiscListing& listing, const NamedData* named) {
    switch (tree) {
    case Tree::Udf:
        return ReadUdfListing(image, listing);
    case Tree::Iso9660:
        return named ? ReadIso9660Listing(image, listing, *named)
                     : ReadIso9660Listing(image, listing);
    case Tree::Hfs:
        return ReadHfsListing(image, listing);
    }
    return false;
}

// A disc whose trees are written apart, any of which may name files the
// others leave out (a bridge disc's UDF and ISO 9660 trees, a hybrid's HFS
// tree): the better tree's names come first, then what only each lesser tree
// names, in the order given. False when the better tree can't be read
// (nothing listed then).
bool ReadMergedListing(const ByteSource& image, DiscListing& listing, ListingSpool* spool,
                       Tree best, const std::vector<Tree>& lesser) {
    BridgeUnion bridge;
    DiscListing better;
    bool recorded = false;
    {
        std::optional<ListingRecorder> recorder;
        if (spool) {
            recorder.emplace(*spool);
        }
        BetterTreeNotes notes(bridge, recorder ? &*recorder : nullptr);
        better.sink = &notes;
        if (!ReadTree(best, image, better, nullptr)) {
            return false;
        }
        recorded = recorder && recorder->Finish() && spool->Rewind();
    }
    bridge.EndBetter();
    uint32_t lesserGaps = 0;
    for (const Tree tree : lesser) {
        bridge.BeginLesser();
        LesserTreeNotes notes(bridge, tree == Tree::Hfs);
        DiscListing scratch;
        scratch.sink = &notes;
        const BetterTreeData named(bridge);
        if (ReadTree(tree, image, scratch, &named)) {
            lesserGaps |= scratch.gaps;
        }
    }
    ListingSink* const sink = listing.sink;
    Collector collector(listing.directories);
    BridgeUnion::Output output = bridge.ListThrough(sink ? *sink : collector);
    listing.sink = &output;
    bool read = true;
    if (recorded) {
        // As the second walk would have begun.
        listing.Reset();
        listing.volumeIdentifier = std::move(better.volumeIdentifier);
        listing.creationTime = better.creationTime;
        listing.modificationTime = better.modificationTime;
        listing.gaps = better.gaps;
        listing.otherNames = std::move(better.otherNames);
        if (!ReplayListing(*spool, listing)) {
            listing.Stop(ListingGap::UnreadableData);
        }
    } else {
        // The same walk as the first, so the same directories in the same order.
        read = ReadTree(best, image, listing, nullptr);
    }
    listing.sink = sink;
    if (!read) {
        listing.Reset();
        return false;
    }
    output.TakeOtherNames(listing.otherNames);
    bridge.ListMadeDirectories(listing);
    listing.gaps |= lesserGaps | bridge.Gaps();
    return true;
}

// Where the ISO 9660 volume ends: the largest volume space size its
// descriptors give. An image with no such volume ends at its own end.
uint64_t VolumeEnd(const ByteSource& image) {
    using namespace iso9660;
    constexpr uint32_t kMaxDescriptors = 64;
    uint64_t end = 0;
    uint8_t vd[kVdRootRecord];
    for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
        if (!image.ReadAt(uint64_t{kFirstDescriptorSector + i} * kSectorSize, vd, sizeof vd) ||
            std::memcmp(vd + kVdStandardId, kStandardId, 5) != 0 ||
            vd[kVdType] == kVdTypeTerminator) {
            break;
        }
        if (vd[kVdType] == kVdTypePrimary || vd[kVdType] == kVdTypeSupplementary) {
            const uint16_t block = Le16(vd + kVdLogicalBlockSize);
            const uint64_t unit = block == 512 || block == 1024 ? block : kSectorSize;
            end = std::max(end, uint64_t{Le32(vd + kVdVolumeSpaceSizeLe)} * unit);
        }
    }
    return end == 0 ? image.Size() : end;
}

// A hybrid disc's Mac volume: its structures are accounted for (its tree,
// merged with the others, accounts for its files).
void AccountMacVolume(const ByteSource& image) {
    hfs::Volume mac(image);
    mac.Open();
}

// Lists the other names the trees give listed files' data, then what the
// partition tables place beyond the volume, then what nothing accounts for.
DiscVolume WithPartitions(const ByteSource& image, DiscListing& listing, DiscVolume volume,
                          SectorMap& map) {
    const uint64_t end = VolumeEnd(image);
    if (volume != DiscVolume::Hfs) {
        AccountMacVolume(image);
    }
    if (volume == DiscVolume::Udf) {
        AccountUdfVolume(image);
    }
    for (DiscDirectory& d : listing.otherNames) {
        listing.Emit(std::move(d));
    }
    listing.otherNames.clear();
    ListOuterPartitions(image, end, listing);
    map.MarkRepeated(image.OwnSectorsFrom());
    ListUnlistedData(image, map, end, listing);
    return volume;
}

DiscVolume ReadAccounted(const ByteSource& image, DiscListing& listing, ListingSpool* spool,
                         SectorMap& map);

} // namespace

DiscVolume ReadDiscListing(const ByteSource& capture, DiscListing& listing, ListingSpool* spool) {
    SectorMap map(capture.Size());
    const AccountedSource image(capture, map);
    return ReadAccounted(image, listing, spool, map);
}

namespace {

DiscVolume ReadAccounted(const ByteSource& image, DiscListing& listing, ListingSpool* spool,
                         SectorMap& map) {
    // A hybrid's HFS tree names its files after the others.
    const bool hfs = HasHfsVolume(image);
    if (HasUdfVolume(image)) {
        std::vector<Tree> lesser;
        if (HasIso9660Volume(image)) {
            lesser.push_back(Tree::Iso9660);
        }
        if (hfs) {
            lesser.push_back(Tree::Hfs);
        }
        if (lesser.empty() ? ReadUdfListing(image, listing)
                           : ReadMergedListing(image, listing, spool, Tree::Udf, lesser)) {
            // a reader that answers false has listed nothing yet
            return WithPartitions(image, listing, DiscVolume::Udf, map);
        }
    }
    if (hfs && HasIso9660Volume(image)
            ? ReadMergedListing(image, listing, spool, Tree::Iso9660, {Tree::Hfs})
            : ReadIso9660Listing(image, listing)) {
        ListEarlierSessions(image, listing);
        return WithPartitions(image, listing, DiscVolume::Iso9660, map);
    }
    // A Mac volume alone: its tree is the only one.
    if (ReadHfsListing(image, listing)) {
        return WithPartitions(image, listing, DiscVolume::Hfs, map);
    }
    listing.Reset();
    return DiscVolume::None;
}

} // namespace
