/*
 * Finds an HFS Plus or classic HFS volume in an image, reads its geometry, dates and catalog
 * extents, and walks the B-trees that lie in its forks. Volume::Open tries the possible starts,
 * OpenAt tells the format, and OpenPlus or OpenClassic fills the fields that block offsets depend
 * on. With those set, AddOverflowExtents walks the extents overflow tree to complete the catalog's
 * fork and to keep the other files' records for Overflow. That walk goes through BTree, whose
 * nodes come from ReadFork, so the base, block size, block count and format must be in place
 * before it starts. What goes wrong on the way is left as bits in a shared gaps word, beside
 * whatever could still be read.
 */
#include "decoder/hfs/hfs_volume.h"

#include <algorithm>
#include <cstring>
#include <tuple>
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
// Overflow records kept for files' forks (76 bytes each): beyond them a
// fork's further extents are not accounted for.
constexpr size_t kMaxOverflowRecords = 16384;
// The most a B-tree read takes at once.
constexpr uint64_t kWindowBytes = 256u << 10;

// Notes the reason and nothing more: the caller has to return or break by itself. Reasons are
// or-ed together, so one gaps word can carry several.
void Stop(uint32_t& gaps, ListingGap why) {
    gaps |= static_cast<uint32_t>(why);
}

// The seconds are widened to signed 64 bits before the epochs' difference is taken off, so a date
// before 1970 comes out negative instead of wrapping to a far future one.
std::optional<DiscTime> MacTime(uint32_t seconds) {
    if (seconds == 0) {
        return std::nullopt; // never set
    }
    return UtcTimeFromUnixSeconds(static_cast<int64_t>(seconds) - kMacEpochToUnix);
}

// v & (v - 1) clears the lowest set bit, which leaves nothing of a power of two: 4096 & 4095 is 0,
// while 4608 & 4607 is 4096. Zero would pass that test and is ruled out first.
bool PowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

// Partitions are tried in map order and the image's start last; the first that opens wins. A
// failed try can leave its values in the fields, so they mean something only after true.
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
    // The start is compared before the header's offset is added to it, so a wild start from a
    // partition map or from embed fields can't wrap round to a readable offset.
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
    // The block size is checked here because it multiplies the embedded start below. An embedded
    // volume is opened with nesting 1, so embed fields found inside it are not followed.
    if (nesting < kMaxNesting && Be16(header + kMdbEmbedSignature) == kHfsPlusSignature &&
        blockSize != 0 && blockSize % kHfsSectorSize == 0) {
        // The embedded start block counts from the wrapper's first allocation block, itself given
        // in sectors. With 512-byte sectors, a first block at sector 16, embedded start 10 and
        // blocks of 4096 bytes, the volume begins 16 * 512 + 10 * 4096 = 49152 bytes after start.
        // When nothing opens there, the wrapper is opened as a classic volume.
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
    // Accepts powers of two from 512 bytes to 64 MiB. ReadFork divides by the block size, so zero
    // must not get past this point.
    if (m_blockSize < 512 || m_blockSize > (1u << 26) || !PowerOfTwo(m_blockSize)) {
        return false;
    }
    m_created = MacTime(Be32(header + kVhCreateDate));
    m_modified = MacTime(Be32(header + kVhModifyDate));
    m_catalog = ParseFork(header + kVhCatalogFile + kForkExtents,
                          Be64(header + kVhCatalogFile + kForkLogicalSize));
    // Comes after m_catalog is parsed, since the overflow records are appended to the extents it
    // already holds.
    AddOverflowExtents(ParseFork(header + kVhExtentsFile + kForkExtents,
                                 Be64(header + kVhExtentsFile + kForkLogicalSize)));
    if (m_catalog.extents.empty()) {
        return false;
    }
    // The header, its copy near the end, and the special files.
    Account(start + kVolumeHeaderOffset, kVolumeHeaderSize);
    // The copy lies as far before the volume's end as the header lies after its start.
    Account(start + uint64_t{m_totalBlocks} * m_blockSize - kVolumeHeaderOffset, kVolumeHeaderSize);
    // The logical size is passed as 0 because accounting looks at the extents alone. These forks
    // count with the extents in the header; the catalog below counts with its overflow extents
    // too.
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
    // A classic block need only be a whole number of sectors, not a power of two: three sectors
    // will do.
    if (m_blockSize == 0 || m_blockSize % kHfsSectorSize != 0) {
        return false;
    }
    // Block 0 of a classic volume lies some sectors past its start, whereas an HFS Plus volume
    // counts blocks from the start itself.
    m_base = start + Be16(mdb + kMdbFirstAllocationBlock) * kHfsSectorSize;
    m_totalBlocks = Be16(mdb + kMdbAllocationBlocks);
    const uint8_t* name = mdb + kMdbVolumeName;
    // The name is a length byte followed by its characters. A length larger than the field is cut
    // to the field, so the read stays within the directory block.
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
    // With 512-byte sectors this probes six places, from 2048 bytes before the end to 512 after
    // it, and accounts for each that bears the signature. A volume shorter than 2048 bytes starts
    // at 0 so that the subtraction can't wrap; a probe past the image just fails to read.
    for (uint64_t at = end >= 2048 ? end - 2048 : 0; at <= end + kHfsSectorSize;
         at += kHfsSectorSize) {
        uint8_t signature[2];
        if (m_image.ReadAt(at, signature, sizeof signature) && Be16(signature) == kHfsSignature) {
            Account(at, kVolumeHeaderSize);
        }
    }
    // The bitmap has one bit for each block, so a 512-byte sector covers 4096 of them. 5000 blocks
    // give (5000 + 4095) / 4096 = 2 sectors, or 1024 bytes.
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
        // An extent that lies outside is passed over by itself; the fork's other extents still
        // count.
        if (Inside(e)) {
            Account(BlockOffset(e.start), uint64_t{e.count} * m_blockSize);
        }
    }
}

size_t Volume::ExtentsPerRecord() const {
    return m_plus ? kExtentsPerRecord : kHfsExtentsPerRecord;
}

RecordFork Volume::ParseRecordFork(const uint8_t* extents, uint64_t logicalSize) const {
    RecordFork fork;
    fork.logicalSize = logicalSize;
    const size_t count = ExtentsPerRecord();
    for (size_t i = 0; i < count; ++i) {
        Extent e;
        if (m_plus) {
            e = {Be32(extents + i * kExtentSize), Be32(extents + i * kExtentSize + 4)};
        } else {
            e = {Be16(extents + i * kHfsExtentSize), Be16(extents + i * kHfsExtentSize + 2)};
        }
        // A count of zero ends the list, whatever follows it: counts of 5, 3, 0, 7 give two
        // extents. The number read must stay within the eight places of RecordFork.
        if (e.count == 0) {
            break;
        }
        fork.extents[fork.count++] = e;
    }
    return fork;
}

// The same extents in a vector that can grow. firstBlocks stays empty, so ReadFork looks through
// the extents from the first until Index is called.
Fork Volume::ParseFork(const uint8_t* extents, uint64_t logicalSize) const {
    const RecordFork parsed = ParseRecordFork(extents, logicalSize);
    Fork fork;
    fork.logicalSize = logicalSize;
    fork.extents.assign(parsed.extents, parsed.extents + parsed.count);
    return fork;
}

namespace {

// Two overloads, because equal_range compares a record with the key as well as the key with a
// record.
struct ByFork {
    bool operator()(const OverflowRecord& a, std::pair<uint32_t, uint8_t> b) const {
        return std::pair(a.file, a.fork) < b;
    }
    bool operator()(std::pair<uint32_t, uint8_t> a, const OverflowRecord& b) const {
        return a < std::pair(b.file, b.fork);
    }
};

} // namespace

std::pair<const OverflowRecord*, const OverflowRecord*> Volume::Overflow(uint32_t file,
                                                                         uint8_t fork) const {
    // Works because AddOverflowExtents leaves the records sorted by file, fork and start. The
    // start is not part of the key, so a fork's records all fall in the range; a fork without any
    // gets an empty one. The pointers last until the volume is opened again.
    const auto [first, last] = std::equal_range(
        m_overflow.data(), m_overflow.data() + m_overflow.size(), std::pair(file, fork), ByFork{});
    return {first, last};
}

// Running sums of the counts: extents of 4, 2 and 5 blocks begin at 0, 4 and 6. Must be called
// again after extents change, since ReadFork compares just the two sizes before it relies on the
// result.
void Fork::Index() {
    firstBlocks.clear();
    uint64_t block = 0;
    for (const Extent& e : extents) {
        firstBlocks.push_back(block);
        block += e.count;
    }
}

bool Volume::Inside(const Extent& e) const {
    // Written as a subtraction because start + count could wrap in 32 bits. With 100 blocks in the
    // volume, start 98 and count 3 fail, as 3 is more than the 2 left.
    if (e.start > m_totalBlocks || e.count > m_totalBlocks - e.start) {
        return false;
    }
    const uint64_t end = BlockOffset(e.start) + static_cast<uint64_t>(e.count) * m_blockSize;
    // A cut-off image can end before the volume does, so being inside the volume isn't enough.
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
        // Finds the first extent that begins after the wanted block; the one before it holds the
        // block. With beginnings 0, 4, 6 and block 5 that is index 2, so reading starts at extent
        // 1, fork block 4. The first beginning is 0, so there is one to step back to.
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
        // Checked for the extents the read touches, so a bad extent further on doesn't spoil reads
        // before it.
        if (!Inside(e)) {
            return false;
        }
        const uint64_t within = position - first;
        // Takes what the extent still has and leaves the rest to the next. In an extent covering
        // fork bytes 2048 to 3071, a read of 2000 bytes at 2560 takes 512 here and 1488 from
        // there.
        const size_t part = static_cast<size_t>(std::min<uint64_t>(length, bytes - within));
        if (!m_image.ReadAt(BlockOffset(e.start) + within, out, part)) {
            return false;
        }
        out += part;
        position += part;
        length -= part;
    }
    // The logical size can promise more than the extents hold; bytes are then still wanted and the
    // read fails, though out may be partly written.
    return length == 0;
}

void Volume::AddOverflowExtents(const Fork& extentsFile) {
    // Cleared before the early return, so that records from an earlier failed try don't stay
    // behind.
    m_overflow.clear();
    if (extentsFile.extents.empty() || extentsFile.logicalSize == 0) {
        return;
    }
    uint64_t catalogBlocks = 0;
    for (const Extent& e : m_catalog.extents) {
        catalogBlocks += e.count;
    }
    // The catalog's further extents, each record keyed by the fork block it
    // starts at; the other files' are kept for their accounting.
    std::vector<std::pair<uint32_t, Fork>> records;
    WalkLeafRecords(*this, extentsFile, m_gaps, [&](const LeafRecord& r) {
        const size_t keyLength = m_plus ? kPlusExtentKeyLength : kHfsExtentKeyLength;
        const size_t extents =
            m_plus ? kExtentsPerRecord * kExtentSize : kHfsExtentsPerRecord * kHfsExtentSize;
        // The key's offsets count from its length field.
        const size_t lengthField = m_plus ? 2 : 1;
        // The fields and extents below are read at fixed offsets without further tests, so a
        // record too short for them ends the walk. What was gathered before it is still used.
        if (r.keyLength < keyLength || r.dataLength < extents) {
            Stop(m_gaps, ListingGap::BadBTreeNode);
            return false;
        }
        const uint8_t* key = r.key - lengthField;
        const uint8_t fork = key[m_plus ? kPlusExtentKeyFork : kHfsExtentKeyFork];
        const uint32_t file = Be32(key + (m_plus ? kPlusExtentKeyFile : kHfsExtentKeyFile));
        const uint32_t start =
            m_plus ? Be32(key + kPlusExtentKeyStart) : Be16(key + kHfsExtentKeyStart);
        const RecordFork more = ParseRecordFork(r.data, 0);
        for (size_t i = 0; i < more.count; ++i) {
            // The gap is noted but the extent is kept: ReadFork and AccountFork test it again
            // before they use it.
            if (!Inside(more.extents[i])) {
                Stop(m_gaps, ListingGap::ExtentOutsideImage);
            }
        }
        if (file == kCatalogFileId && fork == kDataForkType) {
            if (records.size() == kMaxCatalogExtents) {
                Stop(m_gaps, ListingGap::ListingBudget);
                return false;
            }
            Fork catalog;
            catalog.extents.assign(more.extents, more.extents + more.count);
            records.emplace_back(start, std::move(catalog));
        } else if (m_overflow.size() == kMaxOverflowRecords) {
            // Drops this record but goes on, as a record of the catalog may still come. The
            // catalog's own limit above ends the walk.
            Stop(m_gaps, ListingGap::ListingBudget);
        } else {
            OverflowRecord& o = m_overflow.emplace_back();
            o.file = file;
            o.start = start;
            o.fork = fork;
            o.count = more.count;
            std::copy(more.extents, more.extents + more.count, o.extents);
        }
        return true;
    });
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [start, more] : records) {
        // Only a record that goes on where the fork ends: the rest would
        // leave a hole or lay blocks twice.
        if (start != catalogBlocks) {
            // If the catalog's known extents cover 800 blocks, the next record must start at 800;
            // one of 50 blocks then calls for 850. As the records are sorted, nothing after a
            // mismatch can be joined either.
            Stop(m_gaps, ListingGap::BadBTreeNode);
            break;
        }
        for (const Extent& e : more.extents) {
            m_catalog.extents.push_back(e);
            catalogBlocks += e.count;
        }
    }
    // After the last extent is appended, since the index is used when it has as many entries as
    // there are extents.
    m_catalog.Index();
    // The order Overflow searches by. Records with the same key keep the order in which they were
    // walked.
    std::stable_sort(m_overflow.begin(), m_overflow.end(), [](const auto& a, const auto& b) {
        return std::tuple(a.file, a.fork, a.start) < std::tuple(b.file, b.fork, b.start);
    });
}

void BTree::Unread() {
    // A read fails either way; the reason is which.
    const bool inside = std::all_of(m_fork.extents.begin(), m_fork.extents.end(),
                                    [&](const Extent& e) { return m_volume.Inside(e); });
    // Judged over the whole fork, not the part that failed: a single extent outside is enough to
    // name that reason.
    Stop(m_gaps, inside ? ListingGap::UnreadableData : ListingGap::ExtentOutsideImage);
}

bool BTree::Open() {
    uint8_t node[kNodeDescriptorSize + kHeaderRecordSize];
    // The node size stands in the header record itself, so no more than the descriptor and that
    // record can be read yet.
    if (!m_volume.ReadFork(m_fork, 0, node, sizeof node)) {
        Unread();
        return false;
    }
    const uint8_t* header = node + kNodeDescriptorSize;
    m_nodeSize = Be16(header + kHeaderNodeSize);
    // The node's kind is a signed byte, hence the cast. Classic HFS has one node size, so there
    // the smallest allowed is also the only one.
    if (static_cast<int8_t>(node[kNodeKind]) != kHeaderNode || m_nodeSize < kMinNodeSize ||
        m_nodeSize > kMaxNodeSize || !PowerOfTwo(m_nodeSize) ||
        (!m_volume.Plus() && m_nodeSize != kMinNodeSize)) {
        Stop(m_gaps, ListingGap::BadBTreeNode);
        return false;
    }
    // The nodes the fork holds, no more than its blocks and the image hold.
    uint64_t blocks = 0;
    for (const Extent& e : m_fork.extents) {
        blocks += e.count;
    }
    // Caps the header's own count. With a logical size of 1 MiB, blocks for 512 KiB, a larger
    // image and nodes of 4096 bytes, 128 nodes are believed, however many the header claims.
    // WalkLeafRecords sizes its table of seen nodes by this.
    const uint64_t nodes =
        std::min({m_fork.logicalSize, blocks * m_volume.BlockSize(), m_volume.Image().Size()}) /
        m_nodeSize;
    m_nodes = std::min<uint64_t>(Be32(header + kHeaderTotalNodes), nodes);
    m_firstLeaf = Be32(header + kHeaderFirstLeaf);
    return true;
}

const uint8_t* BTree::Read(uint32_t n, uint32_t through) {
    // Needs n below m_nodes, which Leaf has tested; otherwise m_nodes - n further down would wrap.
    if (n >= m_first && n - m_first < m_count) {
        return m_window.data() + (n - m_first) * m_nodeSize;
    }
    // As far as the caller will read in order, or, not knowing, more at a
    // time while nodes are read in order; up to the window.
    const uint64_t most = std::max<uint64_t>(1, kWindowBytes / m_nodeSize);
    // A read that goes on where the window ends doubles the run, and a jump sets it back to one.
    // After a jump to node 10, the windows are 10, then 11 to 12, then 13 to 16, up to 64 nodes of
    // 4096 bytes.
    m_run = n == m_first + m_count ? std::min(m_run * 2, most) : 1;
    const uint64_t wanted = through > n ? uint64_t{through} - n + 1 : m_run;
    uint64_t count = std::min({wanted, most, m_nodes - n});
    // The buffer is about to be overwritten, so the earlier check of a node in it no longer
    // counts.
    m_checked = UINT64_MAX;
    if (m_window.size() < count * m_nodeSize) {
        m_window.resize(static_cast<size_t>(count * m_nodeSize));
    }
    const uint64_t at = uint64_t{n} * m_nodeSize;
    if (!m_volume.ReadFork(m_fork, at, m_window.data(), static_cast<size_t>(count * m_nodeSize))) {
        // Only the node itself says whether it can be read.
        count = 1;
        if (!m_volume.ReadFork(m_fork, at, m_window.data(), m_nodeSize)) {
            // The failed reads may have spoilt the buffer, so the window is declared empty lest
            // old nodes be handed out of it.
            m_count = 0;
            Unread();
            return nullptr;
        }
    }
    m_first = n;
    m_count = count;
    return m_window.data();
}

uint32_t BTree::Next(const uint8_t* node) {
    return Be32(node + kNodeForwardLink);
}

size_t BTree::Records(const uint8_t* node) {
    return Be16(node + kNodeRecords);
}

const uint8_t* BTree::Leaf(uint32_t n, uint32_t through) {
    if (n >= m_nodes) {
        Stop(m_gaps, ListingGap::BadBTreeNode);
        return nullptr;
    }
    const uint8_t* d = Read(n, through);
    // A node just checked is handed out again without going over its offsets; only the last one
    // checked is remembered.
    if (d == nullptr || n == m_checked) {
        return d;
    }
    const size_t records = Records(d);
    // The record count is bounded before the offsets are located, so the subtraction below can't
    // go under zero. The sum counts one offset more than there are records.
    if (static_cast<int8_t>(d[kNodeKind]) != kLeafNode || d[kNodeHeight] != 1 ||
        (records + 1) * 2 > m_nodeSize - kNodeDescriptorSize) {
        Stop(m_gaps, ListingGap::BadBTreeNode);
        return nullptr;
    }
    // Offsets from the node's end, one more than its records (where free
    // space begins): each inside the node, after the descriptor, before the
    // offsets themselves, and ascending.
    const size_t table = m_nodeSize - (records + 1) * 2;
    size_t previous = kNodeDescriptorSize;
    for (size_t i = 0; i <= records; ++i) {
        // Offsets run backwards from the node's end: in a node of 512 bytes the first stands at
        // 510 and the second at 508. With three records there are four offsets, and they begin at
        // 504.
        const size_t at = Be16(d + m_nodeSize - 2 * (i + 1));
        if (at < previous || at > table || (i == 0 && at != kNodeDescriptorSize)) {
            Stop(m_gaps, ListingGap::BadBTreeNode);
            return nullptr;
        }
        previous = at;
    }
    m_checked = n;
    return d;
}

bool BTree::Record(const uint8_t* node, uint32_t n, size_t i, LeafRecord& out) {
    const size_t at = Be16(node + m_nodeSize - 2 * (i + 1));
    // The record ends where the next begins, and the last one where free space begins. Leaf has
    // checked that offsets don't descend, so for a node it returned and i below the record count
    // this can't wrap.
    const size_t length = Be16(node + m_nodeSize - 2 * (i + 2)) - at;
    const uint8_t* r = node + at;
    const bool plus = m_volume.Plus();
    const size_t lengthField = plus ? 2 : 1;
    const size_t keyLength = length < lengthField ? 0 : plus ? Be16(r) : r[0];
    size_t dataStart = lengthField + keyLength;
    if (!plus) {
        // A classic key of 6 bytes ends at 7 with its length byte, so the data starts at 8; one of
        // 7 bytes ends at 8 and needs no padding.
        dataStart = (dataStart + 1) & ~size_t{1}; // records start at even offsets
    }
    // A record may end right after its key: it passes with a data length of zero, so a visitor
    // must test the length before reading.
    if (length < lengthField || keyLength == 0 || dataStart > length) {
        Stop(m_gaps, ListingGap::BadBTreeNode);
        return false;
    }
    // The pointers lead into the tree's window and last until the next Leaf call.
    out = {r + lengthField,    keyLength, r + dataStart,
           length - dataStart, n,         static_cast<uint16_t>(i)};
    return true;
}

void WalkLeafRecords(const Volume& volume, const Fork& fork, uint32_t& gaps,
                     const std::function<bool(const LeafRecord&)>& visit) {
    BTree tree(volume, fork, gaps);
    if (!tree.Open()) {
        return;
    }
    // Each node is read once at most.
    std::vector<bool> seen(static_cast<size_t>(tree.Nodes()));
    for (uint32_t n = tree.FirstLeaf(); n != 0;) {
        // A link beyond the table isn't looked up here; Leaf refuses it and notes the reason.
        if (n < seen.size() && seen[n]) {
            Stop(gaps, ListingGap::BTreeNodeLoop);
            return;
        }
        const uint8_t* d = tree.Leaf(n);
        if (d == nullptr) {
            return;
        }
        seen[n] = true;
        const size_t records = BTree::Records(d);
        for (size_t i = 0; i < records; ++i) {
            LeafRecord r;
            // A visitor that returns false ends the whole walk, and no gap is noted for it here.
            if (!tree.Record(d, n, i, r) || !visit(r)) {
                return;
            }
        }
        n = BTree::Next(d);
    }
}

} // namespace hfs
