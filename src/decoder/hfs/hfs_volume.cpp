#include "decoder/hfs/hfs_volume.h"

#include <algorithm>
#include <cstring>
#include "decoder/hfs/hfs_layout.h"
#include "decoder/hfs/hfs_text.h"
#include "decoder/image/disc_time.h"
#include "decoder/image/partition_tables.h"

namespace hfs {

namespace {

// A wrapper names one embedded volume; nothing nests deeper.
constexpr int kMaxNesting = 1;
// Overflow extents kept for the catalog: beyond them its nodes are unread.
constexpr size_t kMaxCatalogExtents = 4096;

void Stop(uint32_t& gaps, ListingGap why) {
    gaps |= static_cast<uint32_t>(why);
}

std::optional<DiscTime> MacTime(uint32_t seconds) {
    if (seconds == 0) {
        return std::nullopt; // never set
    }
    return UtcTimeFromUnixSeconds(static_cast<int64_t>(seconds) - kMacEpochToUnix);
}

bool PowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

bool Volume::Open() {
    std::vector<uint64_t> starts;
    for (const ApplePartition& p : ReadApplePartitionMap(m_image)) {
        if (p.type == kHfsPartitionType) {
            starts.push_back(p.start);
        }
    }
    starts.push_back(0);
    for (const uint64_t start : starts) {
        if (OpenAt(start, 0)) {
            return true;
        }
    }
    return false;
}

bool Volume::OpenAt(uint64_t start, int nesting) {
    uint8_t header[kVolumeHeaderSize];
    if (start > m_image.Size() ||
        !m_image.ReadAt(start + kVolumeHeaderOffset, header, sizeof header)) {
        return false;
    }
    const uint16_t signature = Be16(header + kVhSignature);
    if (signature == kHfsPlusSignature || signature == kHfsxSignature) {
        return OpenPlus(start, header);
    }
    if (signature != kHfsSignature) {
        return false;
    }
    const uint32_t blockSize = Be32(header + kMdbAllocationBlockSize);
    if (nesting < kMaxNesting && Be16(header + kMdbEmbedSignature) == kHfsPlusSignature &&
        blockSize != 0 && blockSize % kHfsSectorSize == 0) {
        const uint64_t embedded = start + Be16(header + kMdbFirstAllocationBlock) * kHfsSectorSize +
                                  static_cast<uint64_t>(Be16(header + kMdbEmbedExtent)) * blockSize;
        if (OpenAt(embedded, nesting + 1)) {
            return true;
        }
    }
    return OpenClassic(start, header);
}

bool Volume::OpenPlus(uint64_t start, const uint8_t* header) {
    m_gaps = 0;
    m_plus = true;
    m_base = start;
    m_blockSize = Be32(header + kVhBlockSize);
    m_totalBlocks = Be32(header + kVhTotalBlocks);
    if (m_blockSize < 512 || m_blockSize > (1u << 26) || !PowerOfTwo(m_blockSize)) {
        return false;
    }
    m_created = MacTime(Be32(header + kVhCreateDate));
    m_modified = MacTime(Be32(header + kVhModifyDate));
    m_catalog = ParseFork(header + kVhCatalogFile + kForkExtents,
                          Be64(header + kVhCatalogFile + kForkLogicalSize));
    AddOverflowExtents(ParseFork(header + kVhExtentsFile + kForkExtents,
                                 Be64(header + kVhExtentsFile + kForkLogicalSize)));
    if (m_catalog.extents.empty()) {
        return false;
    }
    // The header, its copy near the end, and the special files.
    Account(start + kVolumeHeaderOffset, kVolumeHeaderSize);
    Account(start + uint64_t{m_totalBlocks} * m_blockSize - kVolumeHeaderOffset, kVolumeHeaderSize);
    for (size_t file : {kVhAllocationFile, kVhExtentsFile, kVhAttributesFile, kVhStartupFile}) {
        AccountFork(ParseFork(header + file + kForkExtents, 0));
    }
    AccountFork(m_catalog);
    return true;
}

bool Volume::OpenClassic(uint64_t start, const uint8_t* mdb) {
    m_gaps = 0;
    m_plus = false;
    m_blockSize = Be32(mdb + kMdbAllocationBlockSize);
    if (m_blockSize == 0 || m_blockSize % kHfsSectorSize != 0) {
        return false;
    }
    m_base = start + Be16(mdb + kMdbFirstAllocationBlock) * kHfsSectorSize;
    m_totalBlocks = Be16(mdb + kMdbAllocationBlocks);
    const uint8_t* name = mdb + kMdbVolumeName;
    m_name = DecodeMacRoman(name + 1, std::min<size_t>(name[0], kMdbVolumeNameSize - 1));
    m_created = MacTime(Be32(mdb + kMdbCreateDate));
    m_modified = MacTime(Be32(mdb + kMdbModifyDate));
    m_catalog = ParseFork(mdb + kMdbCatalogExtents, Be32(mdb + kMdbCatalogFileSize));
    AddOverflowExtents(ParseFork(mdb + kMdbExtentsExtents, Be32(mdb + kMdbExtentsFileSize)));
    if (m_catalog.extents.empty()) {
        return false;
    }
    // The boot blocks when they are some, the directory block, its copy
    // after the last allocation block, the volume bitmap and the B-trees.
    uint8_t boot[2];
    if (m_image.ReadAt(start, boot, sizeof boot) && boot[0] == 'L' && boot[1] == 'K') {
        Account(start, kVolumeHeaderOffset);
    }
    Account(start + kVolumeHeaderOffset, kVolumeHeaderSize);
    // The copy lies in the volume's last sectors but one, which writers
    // place just before or after the last allocation block.
    const uint64_t end = m_base + uint64_t{m_totalBlocks} * m_blockSize;
    for (uint64_t at = end >= 2048 ? end - 2048 : 0; at <= end + kHfsSectorSize;
         at += kHfsSectorSize) {
        uint8_t signature[2];
        if (m_image.ReadAt(at, signature, sizeof signature) && Be16(signature) == kHfsSignature) {
            Account(at, kVolumeHeaderSize);
        }
    }
    Account(start + uint64_t{Be16(mdb + kMdbBitmapStart)} * kHfsSectorSize,
            (uint64_t{m_totalBlocks} + 8 * kHfsSectorSize - 1) / (8 * kHfsSectorSize) *
                kHfsSectorSize);
    AccountFork(ParseFork(mdb + kMdbExtentsExtents, 0));
    AccountFork(m_catalog);
    return true;
}

void Volume::Account(uint64_t offset, uint64_t length) const {
    m_image.Account(offset, length, ByteSource::Accounted::Structure);
}

void Volume::AccountFork(const Fork& fork) const {
    for (const Extent& e : fork.extents) {
        if (Inside(e)) {
            Account(BlockOffset(e.start), uint64_t{e.count} * m_blockSize);
        }
    }
}

Fork Volume::ParseFork(const uint8_t* extents, uint64_t logicalSize) const {
    Fork fork;
    fork.logicalSize = logicalSize;
    const size_t count = m_plus ? kExtentsPerRecord : kHfsExtentsPerRecord;
    for (size_t i = 0; i < count; ++i) {
        Extent e;
        if (m_plus) {
            e = {Be32(extents + i * kExtentSize), Be32(extents + i * kExtentSize + 4)};
        } else {
            e = {Be16(extents + i * kHfsExtentSize), Be16(extents + i * kHfsExtentSize + 2)};
        }
        if (e.count == 0) {
            break;
        }
        fork.extents.push_back(e);
    }
    return fork;
}

void Fork::Index() {
    firstBlocks.clear();
    uint64_t block = 0;
    for (const Extent& e : extents) {
        firstBlocks.push_back(block);
        block += e.count;
    }
}

bool Volume::Inside(const Extent& e) const {
    if (e.start > m_totalBlocks || e.count > m_totalBlocks - e.start) {
        return false;
    }
    const uint64_t end = BlockOffset(e.start) + static_cast<uint64_t>(e.count) * m_blockSize;
    return end <= m_image.Size();
}

bool Volume::ReadFork(const Fork& fork, uint64_t position, uint8_t* out, size_t length) const {
    if (position > fork.logicalSize || length > fork.logicalSize - position) {
        return false;
    }
    size_t i = 0;
    uint64_t forkBlock = 0; // where the extent begins in the fork, in blocks
    if (fork.firstBlocks.size() == fork.extents.size() && !fork.extents.empty()) {
        const uint64_t block = position / m_blockSize;
        const auto next = std::upper_bound(fork.firstBlocks.begin(), fork.firstBlocks.end(), block);
        i = static_cast<size_t>(next - fork.firstBlocks.begin()) - 1;
        forkBlock = fork.firstBlocks[i];
    }
    for (; i < fork.extents.size() && length != 0; ++i) {
        const Extent& e = fork.extents[i];
        const uint64_t first = forkBlock * m_blockSize;
        const uint64_t bytes = static_cast<uint64_t>(e.count) * m_blockSize;
        forkBlock += e.count;
        if (position >= first + bytes) {
            continue;
        }
        if (!Inside(e)) {
            return false;
        }
        const uint64_t within = position - first;
        const size_t part = static_cast<size_t>(std::min<uint64_t>(length, bytes - within));
        if (!m_image.ReadAt(BlockOffset(e.start) + within, out, part)) {
            return false;
        }
        out += part;
        position += part;
        length -= part;
    }
    return length == 0;
}

void Volume::AddOverflowExtents(const Fork& extentsFile) {
    if (extentsFile.extents.empty() || extentsFile.logicalSize == 0) {
        return;
    }
    uint64_t catalogBlocks = 0;
    for (const Extent& e : m_catalog.extents) {
        catalogBlocks += e.count;
    }
    // The catalog's further extents, each record keyed by the fork block it
    // starts at; records of other files are only checked.
    std::vector<std::pair<uint32_t, Fork>> records;
    WalkLeafRecords(*this, extentsFile, m_gaps, [&](const LeafRecord& r) {
        const size_t keyLength = m_plus ? kPlusExtentKeyLength : kHfsExtentKeyLength;
        const size_t extents =
            m_plus ? kExtentsPerRecord * kExtentSize : kHfsExtentsPerRecord * kHfsExtentSize;
        // The key's offsets count from its length field.
        const size_t lengthField = m_plus ? 2 : 1;
        if (r.keyLength < keyLength || r.dataLength < extents) {
            Stop(m_gaps, ListingGap::BadBTreeNode);
            return false;
        }
        const uint8_t* key = r.key - lengthField;
        const uint8_t fork = key[m_plus ? kPlusExtentKeyFork : kHfsExtentKeyFork];
        const uint32_t file = Be32(key + (m_plus ? kPlusExtentKeyFile : kHfsExtentKeyFile));
        const uint32_t start =
            m_plus ? Be32(key + kPlusExtentKeyStart) : Be16(key + kHfsExtentKeyStart);
        Fork more = ParseFork(r.data, 0);
        for (const Extent& e : more.extents) {
            if (!Inside(e)) {
                Stop(m_gaps, ListingGap::ExtentOutsideImage);
            }
        }
        if (file == kCatalogFileId && fork == kDataForkType) {
            if (records.size() == kMaxCatalogExtents) {
                Stop(m_gaps, ListingGap::ListingBudget);
                return false;
            }
            records.emplace_back(start, std::move(more));
        }
        return true;
    });
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [start, more] : records) {
        // Only a record that goes on where the fork ends: the rest would
        // leave a hole or lay blocks twice.
        if (start != catalogBlocks) {
            Stop(m_gaps, ListingGap::BadBTreeNode);
            break;
        }
        for (const Extent& e : more.extents) {
            m_catalog.extents.push_back(e);
            catalogBlocks += e.count;
        }
    }
    m_catalog.Index();
}

void WalkLeafRecords(const Volume& volume, const Fork& fork, uint32_t& gaps,
                     const std::function<bool(const LeafRecord&)>& visit) {
    // A read fails either way; the reason is which.
    auto unread = [&] {
        const bool inside = std::all_of(fork.extents.begin(), fork.extents.end(),
                                        [&](const Extent& e) { return volume.Inside(e); });
        Stop(gaps, inside ? ListingGap::UnreadableData : ListingGap::ExtentOutsideImage);
    };
    std::vector<uint8_t> node(kMinNodeSize);
    if (!volume.ReadFork(fork, 0, node.data(), kNodeDescriptorSize + kHeaderRecordSize)) {
        unread();
        return;
    }
    const uint8_t* header = node.data() + kNodeDescriptorSize;
    const uint32_t nodeSize = Be16(header + kHeaderNodeSize);
    if (static_cast<int8_t>(node[kNodeKind]) != kHeaderNode || nodeSize < kMinNodeSize ||
        nodeSize > kMaxNodeSize || !PowerOfTwo(nodeSize) ||
        (!volume.Plus() && nodeSize != kMinNodeSize)) {
        Stop(gaps, ListingGap::BadBTreeNode);
        return;
    }
    // The nodes the fork holds, no more than its blocks and the image hold;
    // each is read once at most.
    uint64_t blocks = 0;
    for (const Extent& e : fork.extents) {
        blocks += e.count;
    }
    const uint64_t nodes =
        std::min({fork.logicalSize, blocks * volume.BlockSize(), volume.Image().Size()}) / nodeSize;
    const uint64_t totalNodes = std::min<uint64_t>(Be32(header + kHeaderTotalNodes), nodes);
    const uint32_t firstLeaf = Be32(header + kHeaderFirstLeaf);
    std::vector<bool> seen(static_cast<size_t>(totalNodes));
    node.resize(nodeSize); // header is gone from here on
    const bool plus = volume.Plus();
    for (uint32_t n = firstLeaf; n != 0;) {
        if (n >= totalNodes) {
            Stop(gaps, ListingGap::BadBTreeNode);
            return;
        }
        if (seen[n]) {
            Stop(gaps, ListingGap::BTreeNodeLoop);
            return;
        }
        seen[n] = true;
        if (!volume.ReadFork(fork, static_cast<uint64_t>(n) * nodeSize, node.data(), nodeSize)) {
            unread();
            return;
        }
        const uint8_t* d = node.data();
        const size_t records = Be16(d + kNodeRecords);
        if (static_cast<int8_t>(d[kNodeKind]) != kLeafNode || d[kNodeHeight] != 1 ||
            (records + 1) * 2 > nodeSize - kNodeDescriptorSize) {
            Stop(gaps, ListingGap::BadBTreeNode);
            return;
        }
        // Offsets from the node's end, one more than its records (where free
        // space begins): each inside the node, after the descriptor, before
        // the offsets themselves, and ascending.
        const size_t table = nodeSize - (records + 1) * 2;
        auto offset = [&](size_t i) {
            return static_cast<size_t>(Be16(d + nodeSize - 2 * (i + 1)));
        };
        size_t previous = kNodeDescriptorSize;
        for (size_t i = 0; i <= records; ++i) {
            const size_t at = offset(i);
            if (at < previous || at > table || (i == 0 && at != kNodeDescriptorSize)) {
                Stop(gaps, ListingGap::BadBTreeNode);
                return;
            }
            previous = at;
        }
        for (size_t i = 0; i < records; ++i) {
            const size_t at = offset(i), length = offset(i + 1) - at;
            const uint8_t* r = d + at;
            const size_t lengthField = plus ? 2 : 1;
            const size_t keyLength = length < lengthField ? 0 : plus ? Be16(r) : r[0];
            size_t dataStart = lengthField + keyLength;
            if (!plus) {
                dataStart = (dataStart + 1) & ~size_t{1}; // records start at even offsets
            }
            if (length < lengthField || keyLength == 0 || dataStart > length) {
                Stop(gaps, ListingGap::BadBTreeNode);
                return;
            }
            if (!visit({r + lengthField, keyLength, r + dataStart, length - dataStart})) {
                return;
            }
        }
        n = Be32(d + kNodeForwardLink);
    }
}

} // namespace hfs
