#include "decoder/hfs/hfs_reader.h"

#include <algorithm>
#include <string_view>
#include "decoder/hfs/hfs_layout.h"
#include "decoder/hfs/hfs_text.h"
#include "decoder/hfs/hfs_volume.h"
#include "decoder/image/disc_time.h"
#include "report/xml_escape.h"

using namespace hfs;

namespace {

constexpr size_t kMaxDepth = 256;
// A folder's path as the report writes it (escaped); longer ones are left out.
constexpr size_t kMaxEscapedPath = 32 * 1024;
// Where the report's sector numbers count in.
constexpr uint64_t kPairingSectorSize = 2048;

// Metadata folders a volume keeps in its root: the targets of hard links.
constexpr std::string_view kPrivateData("\0\0\0\0HFS+ Private Data", 21);
constexpr std::string_view kPrivateDirectoryData(".HFS+ Private Directory Data\r");
constexpr std::string_view kIndirectPrefix("iNode");
constexpr size_t kMaxIndirectName = 15;
constexpr std::string_view kResourceSuffix("/..namedfork/rsrc");

// A folder or file record of the catalog, its name as stored.
struct Record {
    enum class Kind { Folder, File, Thread, FileThread };
    Kind kind = Kind::Thread;
    uint32_t parent = 0;
    uint32_t id = 0;       // folder ID (file ID for files)
    uint32_t modified = 0; // seconds since 1904, 0 unset
    uint32_t linkNode = 0; // a hard link's indirect node number
    bool hidden = false, hardLink = false;
    const uint8_t* name = nullptr;
    size_t nameLength = 0;           // UTF-16 units (HFS Plus) or bytes (HFS)
    const uint8_t* record = nullptr; // a file's record
};

// A file's data and resource forks, from its record.
struct Forks {
    RecordFork data, resource;
};

Forks ParseForks(const Volume& volume, const Record& r) {
    const uint8_t* d = r.record;
    if (volume.Plus()) {
        return {volume.ParseRecordFork(d + kPlusDataFork + kForkExtents,
                                       Be64(d + kPlusDataFork + kForkLogicalSize)),
                volume.ParseRecordFork(d + kPlusResourceFork + kForkExtents,
                                       Be64(d + kPlusResourceFork + kForkLogicalSize))};
    }
    return {volume.ParseRecordFork(d + kHfsFileDataExtents, Be32(d + kHfsFileDataSize)),
            volume.ParseRecordFork(d + kHfsFileResourceExtents, Be32(d + kHfsFileResourceSize))};
}

// False when the record is unsound.
bool ParseRecord(const Volume& volume, const LeafRecord& r, Record& out) {
    out.hidden = out.hardLink = false;
    const uint8_t* d = r.data;
    if (volume.Plus()) {
        // Key after its length: u32 parent, u16 name length, UTF-16.
        if (r.keyLength < kPlusKeyName - 2) {
            return false;
        }
        const size_t units = Be16(r.key + kPlusKeyNameLength - 2);
        if (units > kPlusMaxNameLength || kPlusKeyName - 2 + 2 * units > r.keyLength) {
            return false;
        }
        out.parent = Be32(r.key + kPlusKeyParent - 2);
        out.name = r.key + kPlusKeyName - 2;
        out.nameLength = units;
        if (r.dataLength < 2) {
            return false;
        }
        const int16_t type = static_cast<int16_t>(Be16(d));
        if (type == kPlusFolderThread || type == kPlusFileThread) {
            out.kind = type == kPlusFolderThread ? Record::Kind::Thread : Record::Kind::FileThread;
            return true;
        }
        if (type == kPlusFolder) {
            if (r.dataLength < kPlusFolderRecordSize) {
                return false;
            }
            out.kind = Record::Kind::Folder;
        } else if (type == kPlusFile) {
            if (r.dataLength < kPlusFileRecordSize) {
                return false;
            }
            out.kind = Record::Kind::File;
            out.hidden = Be16(d + kPlusFinderFlags) & kFinderInvisible;
            out.hardLink = Be32(d + kPlusFileType) == kHardLinkType &&
                           Be32(d + kPlusFileCreator) == kHardLinkCreator;
            out.linkNode = Be32(d + kPlusSpecial);
            out.record = d;
        } else {
            return false;
        }
        out.id = Be32(d + kPlusFolderId);
        out.modified = Be32(d + kPlusContentModDate);
        return true;
    }
    // Key after its length: reserved, u32 parent, Str31.
    if (r.keyLength < kHfsKeyName) {
        return false;
    }
    const size_t length = r.key[kHfsKeyName - 1];
    if (length > kHfsMaxNameLength || kHfsKeyName + length > r.keyLength) {
        return false;
    }
    out.parent = Be32(r.key + kHfsKeyParent - 1);
    out.name = r.key + kHfsKeyName;
    out.nameLength = length;
    if (r.dataLength < 2) {
        return false;
    }
    const int8_t type = static_cast<int8_t>(d[0]);
    if (type == kHfsFolderThread || type == kHfsFileThread) {
        out.kind = type == kHfsFolderThread ? Record::Kind::Thread : Record::Kind::FileThread;
        return true;
    }
    if (type == kHfsFolder) {
        if (r.dataLength < kHfsFolderRecordSize) {
            return false;
        }
        out.kind = Record::Kind::Folder;
        out.id = Be32(d + kHfsFolderId);
        out.modified = Be32(d + kHfsFolderModDate);
    } else if (type == kHfsFile) {
        if (r.dataLength < kHfsFileRecordSize) {
            return false;
        }
        out.kind = Record::Kind::File;
        out.id = Be32(d + kHfsFileId);
        out.hidden = Be16(d + kHfsFileFinderFlags) & kFinderInvisible;
        out.modified = Be32(d + kHfsFileModDate);
        out.record = d;
    } else {
        return false;
    }
    return true;
}

// Whether an HFS Plus name, as stored, is the ASCII text.
bool NameIs(const Record& r, std::string_view text) {
    if (r.nameLength != text.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (r.name[2 * i] != 0 || r.name[2 * i + 1] != static_cast<uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

// Where a folder's records begin in the leaf chain: a parent's records lie
// together, in key order, up to where the next folder's begin (file threads,
// keyed by their file, may lie between).
struct Range {
    uint32_t folder = 0;
    uint32_t node = 0;
    uint16_t index = 0;
    bool visited = false;
};

// A hard link's file: "iNode<number>" in the private folder, and where its
// record lies.
struct Indirect {
    uint32_t number = 0;
    uint32_t node = 0;
    uint16_t index = 0;
};

constexpr size_t kNoRange = SIZE_MAX;

// Reads the catalog twice: once in leaf order to find where each folder's
// records begin, then folder by folder, depth first, listing each record as it
// is read. Only those places are held, whatever the number of files.
class Walker {
public:
    Walker(const Volume& volume, DiscListing& listing, DataLocations* locations,
           const HfsLimits& limits)
        : m_volume(volume), m_listing(listing), m_locations(locations), m_limits(limits),
          m_tree(volume, volume.Catalog(), m_gaps), m_links(volume, volume.Catalog(), m_gaps) {}

    void Run() {
        WalkLeafRecords(m_volume, m_volume.Catalog(), m_gaps,
                        [this](const LeafRecord& r) { return Note(r); });
        // The first of a number stands.
        std::stable_sort(m_indirect.begin(), m_indirect.end(),
                         [](const Indirect& a, const Indirect& b) { return a.number < b.number; });
        if (m_listing.volumeIdentifier.empty()) {
            m_listing.volumeIdentifier = m_rootName;
        }
        // A catalog whose header is unsound has no records: the root is listed empty.
        if (m_tree.Open()) {
            m_links.Open();
        }
        List();
        m_listing.gaps |= m_gaps;
    }

private:
    void DecodeName(const Record& r, std::string& out) const {
        if (m_volume.Plus()) {
            DecodePlusName(r.name, r.nameLength, out);
        } else {
            out = DecodeMacRoman(r.name, r.nameLength);
        }
    }

    bool Bad() {
        m_listing.Stop(ListingGap::BadBTreeNode);
        return false;
    }

    bool Placed(const RecordFork& fork) const {
        for (size_t i = 0; i < fork.count; ++i) {
            if (!m_volume.Inside(fork.extents[i])) {
                return false;
            }
        }
        return fork.count != 0;
    }

    void CheckPlaced(const RecordFork& fork) {
        if (fork.count != 0 && !Placed(fork)) {
            m_listing.Stop(ListingGap::ExtentOutsideImage);
        }
    }

    // The first pass: one record in leaf order.
    bool Note(const LeafRecord& r) {
        Record rec;
        if (!ParseRecord(m_volume, r, rec)) {
            return Bad();
        }
        // Keys ascend by parent: what is listed by parent relies on it.
        if (m_noted != 0 && rec.parent < m_lastParent) {
            return Bad();
        }
        if (m_noted == 0 || rec.parent != m_lastParent) {
            m_rangeOpen = false;
        }
        if (rec.kind != Record::Kind::FileThread && !m_rangeOpen) {
            if (m_ranges.size() >= m_limits.folders) {
                m_listing.Stop(ListingGap::ListingBudget);
                return false;
            }
            m_ranges.push_back({rec.parent, r.node, r.index, false});
            m_rangeOpen = true;
            m_lastRangeRecords = 0;
        }
        if (rec.kind == Record::Kind::Folder) {
            if (rec.parent == kRootParentId && rec.id == kRootFolderId) {
                DecodeName(rec, m_rootName);
                m_rootModified = rec.modified;
            } else if (m_volume.Plus() && rec.parent == kRootFolderId && !m_privateFound &&
                       NameIs(rec, kPrivateData)) {
                m_privateFound = true;
                m_privateId = rec.id;
            }
        } else if (rec.kind == Record::Kind::File) {
            const Forks forks = ParseForks(m_volume, rec);
            CheckPlaced(forks.data);
            CheckPlaced(forks.resource);
            if (m_privateFound && rec.parent == m_privateId && !NoteIndirect(rec, r)) {
                return false;
            }
        }
        m_lastParent = rec.parent;
        ++m_noted;
        ++m_lastRangeRecords;
        return true;
    }

    bool NoteIndirect(const Record& rec, const LeafRecord& r) {
        const size_t prefix = kIndirectPrefix.size();
        if (rec.nameLength <= prefix || rec.nameLength > kMaxIndirectName) {
            return true;
        }
        uint64_t number = 0;
        for (size_t k = 0; k < rec.nameLength; ++k) {
            const uint8_t high = rec.name[2 * k], low = rec.name[2 * k + 1];
            if (high != 0 || (k < prefix ? low != static_cast<uint8_t>(kIndirectPrefix[k])
                                         : low < '0' || low > '9')) {
                return true;
            }
            if (k >= prefix) {
                number = number * 10 + (low - '0');
            }
        }
        if (number > UINT32_MAX) {
            return true;
        }
        if (m_indirect.size() >= m_limits.hardLinks) {
            m_listing.Stop(ListingGap::ListingBudget);
            return false;
        }
        m_indirect.push_back({static_cast<uint32_t>(number), r.node, r.index});
        return true;
    }

    size_t Find(uint32_t folder) const {
        const auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), folder,
                                         [](const Range& r, uint32_t id) { return r.folder < id; });
        return it != m_ranges.end() && it->folder == folder
                   ? static_cast<size_t>(it - m_ranges.begin())
                   : kNoRange;
    }

    // Where the second pass is in a folder's records.
    struct Cursor {
        uint32_t node = 0;
        uint16_t index = 0;
        uint64_t taken = 0;
    };

    Cursor Start(size_t range) const { return {m_ranges[range].node, m_ranges[range].index, 0}; }

    bool AtEnd(size_t range, const Cursor& c) const {
        if (range + 1 < m_ranges.size()) {
            const Range& next = m_ranges[range + 1];
            return c.node == next.node && c.index == next.index;
        }
        return c.taken >= m_lastRangeRecords;
    }

    // The folder's next record; false at the end of its records.
    bool NextRecord(size_t range, Cursor& c, Record& rec) {
        // Where the next folder's records begin, when they lie further on.
        const uint32_t through = range + 1 < m_ranges.size() ? m_ranges[range + 1].node : 0;
        while (!AtEnd(range, c)) {
            const uint8_t* node = m_tree.Leaf(c.node, through);
            if (node == nullptr) {
                return false;
            }
            if (c.index >= BTree::Records(node)) {
                c.node = BTree::Next(node);
                c.index = 0;
                if (c.node == 0) {
                    return false;
                }
                continue;
            }
            LeafRecord r;
            if (!m_tree.Record(node, c.node, c.index, r)) {
                return false;
            }
            ++c.index;
            ++c.taken;
            return ParseRecord(m_volume, r, rec);
        }
        return false;
    }

    // A folder still being listed: its records are gone through again for
    // its folders after its files were listed.
    struct Level {
        size_t range;
        uint32_t folder;
        Cursor at;
        size_t depth;
        size_t pathLength;
        size_t escapedLength;
    };

    void List() {
        m_path.assign(1, '\\');
        const size_t root = Find(kRootFolderId);
        if (root != kNoRange) {
            m_ranges[root].visited = true;
        }
        std::vector<Level> stack;
        if (ListFolder(root, kRootFolderId, m_rootModified)) {
            stack.push_back({root, kRootFolderId, Start(root), 0, m_path.size(), 1});
        }
        std::string name;
        while (!stack.empty()) {
            Level& top = stack.back();
            Record rec;
            bool found = false;
            while (NextRecord(top.range, top.at, rec)) {
                if (rec.parent == top.folder && rec.kind == Record::Kind::Folder) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                stack.pop_back();
                continue;
            }
            DecodeName(rec, name);
            if (top.depth == 0 && (name == kPrivateData || name == kPrivateDirectoryData)) {
                continue;
            }
            if (top.depth + 1 > kMaxDepth) {
                m_listing.Stop(ListingGap::DepthLimit);
                continue;
            }
            const size_t escaped =
                top.escapedLength + (top.depth != 0 ? 1 : 0) + XmlAttributeEscapedLength(name);
            if (escaped > kMaxEscapedPath) {
                m_listing.Stop(ListingGap::ListingBudget);
                continue;
            }
            // A folder listed already (a loop, or a second record for it).
            const size_t range = Find(rec.id);
            if (range != kNoRange ? m_ranges[range].visited : rec.id == kRootFolderId) {
                m_listing.Stop(ListingGap::DirectoryLoop);
                continue;
            }
            if (range != kNoRange) {
                m_ranges[range].visited = true;
            }
            const size_t depth = top.depth + 1;
            m_path.resize(top.pathLength);
            if (depth > 1) {
                m_path += '\\';
            }
            m_path += name;
            if (ListFolder(range, rec.id, rec.modified)) {
                stack.push_back({range, rec.id, Start(range), depth, m_path.size(), escaped});
            }
        }
        if (m_locations && !m_listing.sink) {
            m_locations->resize(m_listing.directoryCount);
        }
    }

    std::optional<DiscTime> Time(uint32_t seconds) {
        if (seconds == 0) {
            return std::nullopt;
        }
        // Files made together share their time.
        if (seconds != m_timeSeconds) {
            m_timeSeconds = seconds;
            m_time = UtcTimeFromUnixSeconds(static_cast<int64_t>(seconds) - kMacEpochToUnix);
        }
        return m_time;
    }

    // True when the folder holds folders.
    bool ListFolder(size_t range, uint32_t id, uint32_t modified) {
        m_listing.BeginDirectory(m_path, Time(modified));
        // Tails told so far may be looked at: nothing of the image is held.
        m_volume.Image().AtRest();
        m_tailOf.assign("tail of ").append(m_path);
        if (m_path.size() > 1) {
            m_tailOf += '\\';
        }
        if (m_locations && m_listing.sink) {
            m_locations->resize(1);
            m_locations->front().clear();
        }
        bool folders = false;
        if (range != kNoRange) {
            Cursor c = Start(range);
            Record rec;
            while (NextRecord(range, c, rec)) {
                if (rec.parent == id && rec.kind == Record::Kind::File) {
                    AddFile(rec);
                }
                folders |= rec.parent == id && rec.kind == Record::Kind::Folder;
            }
        }
        m_listing.EndDirectory();
        return folders;
    }

    DataLocation Location(const RecordFork& fork) const {
        if (!Placed(fork) || fork.logicalSize == 0) {
            return {};
        }
        const uint64_t offset = m_volume.BlockOffset(fork.extents[0].start);
        // Data that doesn't start on a sector no other tree can name.
        if (offset % kPairingSectorSize != 0) {
            return {};
        }
        return {offset / kPairingSectorSize, fork.logicalSize};
    }

    // A fork's data is accounted for extent by extent, as far as its size:
    // those of its record, then those the extents overflow file holds for it,
    // each where the last ended. An extent outside the volume ends it.
    // What a fork leaves of its last extent, [end, extentEnd): the sectors
    // wholly inside it are left unaccounted, the parts of the sectors at its
    // two ends are its tail. Blocks of 512 bytes share a sector with other
    // files' blocks, so those parts end where the extent does.
    void AccountTail(uint64_t end, uint64_t extentEnd, std::string_view name) const {
        const uint64_t endSector = end - end % kPairingSectorSize;
        if (end != endSector) {
            const uint64_t stop = std::min(extentEnd, endSector + kPairingSectorSize);
            m_volume.Image().AccountTail(end, stop - end, ByteSource::Payload::Tail, m_tailOf,
                                         name);
        }
        const uint64_t lastSector = extentEnd - extentEnd % kPairingSectorSize;
        if (extentEnd != lastSector && lastSector > endSector) {
            m_volume.Image().AccountTail(lastSector, extentEnd - lastSector,
                                         ByteSource::Payload::Tail, m_tailOf, name);
        }
    }

    void AccountFork(const RecordFork& fork, uint32_t file, uint8_t type,
                     std::string_view name) const {
        uint64_t left = fork.logicalSize;
        uint64_t blocks = 0;
        auto piece = [&](const Extent& e) {
            if (left == 0 || !m_volume.Inside(e)) {
                return false;
            }
            const uint64_t whole = uint64_t{e.count} * m_volume.BlockSize();
            const uint64_t bytes = std::min<uint64_t>(left, whole);
            const uint64_t start = m_volume.BlockOffset(e.start);
            m_volume.Image().Account(start, bytes, ByteSource::Accounted::Data);
            if (bytes < whole) {
                AccountTail(start + bytes, start + whole, name);
            }
            left -= bytes;
            blocks += e.count;
            return true;
        };
        for (size_t i = 0; i < fork.count; ++i) {
            if (!piece(fork.extents[i])) {
                return;
            }
        }
        if (left == 0 || fork.count < m_volume.ExtentsPerRecord()) {
            return;
        }
        const auto [first, last] = m_volume.Overflow(file, type);
        for (const OverflowRecord* o = first; o != last; ++o) {
            if (o->start != blocks) {
                return;
            }
            for (size_t i = 0; i < o->count; ++i) {
                if (!piece(o->extents[i])) {
                    return;
                }
            }
        }
    }

    // The record an indirect node's number names, read apart from the walk.
    bool FindIndirect(uint32_t number, Record& out) {
        const auto it =
            std::lower_bound(m_indirect.begin(), m_indirect.end(), number,
                             [](const Indirect& a, uint32_t n) { return a.number < n; });
        if (it == m_indirect.end() || it->number != number) {
            return false;
        }
        const uint8_t* node = m_links.Leaf(it->node);
        LeafRecord r;
        return node != nullptr && m_links.Record(node, it->node, it->index, r) &&
               ParseRecord(m_volume, r, out) && out.kind == Record::Kind::File;
    }

    void AddFile(const Record& link) {
        DiscFile file;
        DecodeName(link, file.name);
        const Record* e = &link;
        Record target;
        if (link.hardLink && FindIndirect(link.linkNode, target)) {
            e = &target;
        }
        const Forks forks = ParseForks(m_volume, *e);
        file.size = forks.data.logicalSize;
        file.time = Time(e->modified);
        file.hidden = link.hidden;
        std::string resourceName;
        if (forks.resource.logicalSize != 0) {
            resourceName = file.name;
            resourceName += kResourceSuffix;
        }
        AccountFork(forks.data, e->id, kDataForkType, file.name);
        AccountFork(forks.resource, e->id, kResourceForkType,
                    resourceName.empty() ? std::string_view(file.name) : resourceName);
        Emit(std::move(file), Location(forks.data));
        if (!resourceName.empty()) {
            DiscFile resource;
            resource.name = std::move(resourceName);
            resource.size = forks.resource.logicalSize;
            resource.time = Time(e->modified);
            resource.hidden = link.hidden;
            Emit(std::move(resource), Location(forks.resource));
        }
    }

    void Emit(DiscFile&& file, const DataLocation& location) {
        AddLocatedFile(m_listing, m_locations, std::move(file), location);
    }

    const Volume& m_volume;
    DiscListing& m_listing;
    DataLocations* m_locations;
    const HfsLimits m_limits;
    uint32_t m_gaps = 0;
    BTree m_tree;  // the folder being listed
    BTree m_links; // hard links' files
    // The first pass's.
    std::vector<Range> m_ranges; // ascending by folder
    std::vector<Indirect> m_indirect;
    uint64_t m_noted = 0;
    uint32_t m_lastParent = 0;
    bool m_rangeOpen = false;
    uint64_t m_lastRangeRecords = 0; // from the last range's start to where the walk ended
    bool m_privateFound = false;
    uint32_t m_privateId = 0;
    std::string m_rootName;
    uint32_t m_rootModified = 0;
    // The second pass's.
    std::string m_path;
    std::string m_tailOf; // of the folder being listed
    uint32_t m_timeSeconds = 0;
    std::optional<DiscTime> m_time;
};

} // namespace

bool HasHfsVolume(const ByteSource& image) {
    Volume volume(image);
    return volume.Open();
}

bool ReadHfsListing(const ByteSource& image, DiscListing& listing, DataLocations* locations) {
    return ReadHfsListing(image, listing, locations, HfsLimits{});
}

bool ReadHfsListing(const ByteSource& image, DiscListing& listing, DataLocations* locations,
                    const HfsLimits& limits) {
    Volume volume(image);
    if (!volume.Open()) {
        return false;
    }
    listing.Reset();
    listing.volumeIdentifier = volume.Name();
    listing.creationTime = volume.CreationTime();
    listing.modificationTime = volume.ModificationTime();
    listing.gaps |= volume.Gaps();
    if (locations) {
        locations->clear();
    }
    Walker(volume, listing, locations, limits).Run();
    return true;
}
