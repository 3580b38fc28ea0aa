// Opening a UDF volume: an anchor (at block 256, 256 before the last, the
// last, or 512, tried for each block size) leads to the main volume
// descriptor sequence; its logical volume names the partition maps (a plain
// partition, a sparable one with its sparing table, a virtual one whose
// allocation table lies at the end of what was written, a metadata one whose
// file holds the tree's entries), and the file set descriptor the root. A
// block's address is then turned into an image sector through those maps
// alone (Locate). Every chain a hostile image could make long or circular is
// capped. The entries (udf_entries.cpp) and the account of what the volume
// holds (udf_accounting.cpp) build on it.
#include "decoder/udf/udf_volume.h"

#include <algorithm>
#include <cstring>
#include "decoder/udf/udf_layout.h"
#include "decoder/udf/udf_text.h"

namespace udf {
namespace {

// Caps on every chain a hostile image could make long or circular.
constexpr int kMaxSequenceHops = 8;
// Hops count the extents followed from one descriptor to the next, while the block cap below is a
// total across all of them.
constexpr int kMaxIntegrityHops = 16;
constexpr uint32_t kMaxIntegrityBlocks = 256;
// Limits the declared maps only. ReadVirtualTable and ReadMetadataFile may each append a physical
// helper map beyond it, which still leaves every index far inside 16 bits.
constexpr size_t kMaxMaps = 64;
constexpr uint32_t kVatSearchBlocks = 32;
// Unwritten (all-zero) blocks after the last written one that the VAT search
// passes over: an image of a whole medium holds its unwritten tail.
constexpr uint64_t kMaxUnwrittenBlocks = uint64_t{1} << 18;
// With 2048-byte blocks, one read of the backward scan takes 64 KiB.
constexpr uint64_t kUnwrittenChunkBlocks = 32;
constexpr uint64_t kMaxVatBytes = 64u << 20;
constexpr uint32_t kMaxSparingEntries = 4096;

// The order matters: FindAnchor settles on the first size under which an anchor matches.
constexpr uint32_t kBlockSizes[] = {2048, 512, 1024, 4096};

} // namespace

// Needs m_blockSize and m_blockCount from FindAnchor, and room for a whole block at out. The count
// was rounded down, so a partial block at the image's end is never read, and checking the sector
// first keeps the multiplication in range.
bool Volume::ReadPhysical(uint64_t sector, uint8_t* out) const {
    return sector < m_blockCount && m_image.ReadAt(sector * m_blockSize, out, m_blockSize);
}

// On success this also fixes m_blockSize and m_blockCount, on which every later read depends; on
// failure both are left untouched.
bool Volume::FindAnchor(std::vector<uint8_t>& anchor) {
    // 512 bytes is the smallest block size tried, so the same amount is read whatever the size.
    anchor.resize(512);
    for (uint32_t size : kBlockSizes) {
        const uint64_t blocks = m_image.Size() / size;
        // An image smaller than one block of this size would make blocks - 1 wrap.
        if (blocks == 0) {
            continue;
        }
        const uint64_t last = blocks - 1;
        // With 1000 blocks these are 256, 743, 999 and 512. When the image has no block 256 before
        // its last, the second entry just repeats 256, and the range check below drops whichever
        // candidates lie past the end.
        const uint64_t candidates[] = {256, last >= 256 ? last - 256 : 256, last, 512};
        for (uint64_t sector : candidates) {
            if (sector > last || sector > UINT32_MAX ||
                !m_image.ReadAt(sector * size, anchor.data(), anchor.size())) {
                continue;
            }
            // The tag is compared with the sector number as counted in this block size, which
            // tells the sizes apart: byte 524288 is sector 256 at 2048 bytes a block but sector
            // 512 at 1024.
            if (IsTag(anchor.data(), kTagAnchor, static_cast<uint32_t>(sector))) {
                m_blockSize = size;
                m_blockCount = blocks;
                return true;
            }
        }
    }
    return false;
}

// Walks one descriptor sequence, hopping to another extent at each volume pointer, and keeps the
// prevailing descriptor of each kind by sequence number. Partitions go straight into m_partitions,
// so a failed call can leave some behind. It succeeds only with a logical volume and at least one
// partition; a missing primary volume is tolerated and leaves pvd empty.
bool Volume::ReadSequence(uint32_t location, uint32_t length, std::vector<uint8_t>& lvd,
                          std::vector<uint8_t>& pvd) {
    std::vector<uint8_t> block(m_blockSize);
    uint32_t lvdNumber = 0, pvdNumber = 0;
    // Runs parallel to m_partitions, index for index, so m_partitions has to be empty on entry.
    std::vector<uint32_t> pdNumbers;
    // Counted across all hops. The block that ends an extent's loop is not counted, but the hop
    // cap bounds those.
    uint32_t read = 0;
    for (int hop = 0; hop < kMaxSequenceHops; ++hop) {
        uint32_t next = 0, nextLength = 0;
        // Rounded down: an extent shorter than one block reads nothing, and the sequence then ends
        // because no next extent was set.
        const uint32_t count = length / m_blockSize;
        for (uint32_t i = 0; i < count && read < kMaxSequenceBlocks; ++i, ++read) {
            // Widened before adding, so that a location near the 32-bit limit fails the check
            // instead of wrapping to the image's start.
            const uint64_t sector = static_cast<uint64_t>(location) + i;
            if (sector > UINT32_MAX || !ReadPhysical(sector, block.data())) {
                break;
            }
            const uint8_t* d = block.data();
            const uint16_t id = TagAt(d, static_cast<uint32_t>(sector));
            if (id != 0) {
                AccountSector(sector);
            }
            const uint32_t number = Le32(d + kVdsSequenceNumber);
            // A higher sequence number prevails, and of equal ones the later read: numbers 3, 5,
            // 5, 4 leave the second 5 in place.
            if (id == kTagPrimaryVolume && (pvd.empty() || number >= pvdNumber)) {
                pvd = block;
                pvdNumber = number;
            } else if (id == kTagLogicalVolume && (lvd.empty() || number >= lvdNumber)) {
                lvd = block;
                lvdNumber = number;
            } else if (id == kTagPartition) {
                Partition p{Le16(d + kPdNumber), Le32(d + kPdStart), Le32(d + kPdLength)};
                AccountSpaceBitmap(d, p.start);
                // Partitions are matched by their own number, so a newer descriptor replaces the
                // older in place and no number appears twice. ReadMaps relies on that when it
                // looks partitions up.
                size_t k = 0;
                while (k < m_partitions.size() && m_partitions[k].number != p.number) {
                    ++k;
                }
                if (k == m_partitions.size()) {
                    m_partitions.push_back(p);
                    pdNumbers.push_back(number);
                } else if (number >= pdNumbers[k]) {
                    m_partitions[k] = p;
                    pdNumbers[k] = number;
                }
            } else if (id == kTagVolumePointer) {
                // The pointer ends this extent: descriptors after it are not read, and the outer
                // loop goes on at the extent it names.
                const ExtentAd following = ReadExtentAd(d + kVdpNextExtent);
                nextLength = following.length;
                next = following.location;
                break;
            } else if (id == kTagTerminating || id == 0) {
                // Leaves nextLength at zero, which ends the whole sequence and not just this
                // extent.
                break;
            }
        }
        if (nextLength == 0) {
            break;
        }
        location = next;
        length = nextLength;
    }
    return !lvd.empty() && !m_partitions.empty();
}

// Builds m_maps in two passes: first every declared map in table order, then the tables that
// virtual and metadata maps need. A map's index is the partition reference that block addresses
// carry, so the order must never change and unusable maps keep their slot.
bool Volume::ReadMaps(const std::vector<uint8_t>& lvd) {
    const uint32_t tableLength = Le32(lvd.data() + kLvdMapTableLength);
    const uint32_t count = Le32(lvd.data() + kLvdMapCount);
    // A table that claims more than the block holds is cut at the block's end. Comparing with the
    // room left avoids adding an unchecked 32-bit length.
    const size_t end = tableLength < m_blockSize - kLvdMaps ? kLvdMaps + tableLength : m_blockSize;
    size_t pos = kLvdMaps;
    for (uint32_t i = 0; i < count && m_maps.size() < kMaxMaps; ++i) {
        if (pos + 2 > end) {
            break;
        }
        const uint8_t* m = lvd.data() + pos;
        const uint8_t type = m[kMapType], length = m[kMapLength];
        // A length under 2 would not even cover the type and length bytes just read, and one past
        // the end would let the field reads below leave the table.
        if (length < 2 || pos + length > end) {
            break;
        }
        Map map;
        // The minimum lengths guarantee that the fixed fields read in each branch lie inside the
        // map.
        if (type == 1 && length >= 6) {
            map.partitionNumber = Le16(m + kMap1PartitionNumber);
        } else if (type == 2 && length >= 64) {
            map.partitionNumber = Le16(m + kMap2PartitionNumber);
            const uint8_t* entity = m + kMap2EntityIdentifier;
            if (HasIdentifier(entity, "*UDF Virtual Partition")) {
                map.kind = MapKind::Virtual;
            } else if (HasIdentifier(entity, "*UDF Sparable Partition")) {
                map.kind = MapKind::Sparable;
                map.packetLength = Le16(m + kSparablePacketLength);
            } else if (HasIdentifier(entity, "*UDF Metadata Partition")) {
                map.kind = MapKind::Metadata;
                map.metadataFile = Le32(m + kMetadataFileLocation);
                map.metadataMirror = Le32(m + kMetadataMirrorLocation);
            } else {
                // Marks a map that cannot be used. It is still pushed, because dropping it would
                // shift the reference number of every map after it.
                map.partitionNumber = UINT16_MAX;
            }
        } else {
            map.partitionNumber = UINT16_MAX;
        }
        // Turns the partition's number into an index in m_partitions. Numbers are unique there, so
        // at most one matches.
        for (size_t k = 0; k < m_partitions.size(); ++k) {
            if (m_partitions[k].number == map.partitionNumber) {
                map.partition = static_cast<int>(k);
            }
        }
        // Up to four copies of the sparing table are listed. The first valid one is used; a bad
        // one leaves map.sparing empty, so the next is tried, and the copies after the good one
        // are only accounted for.
        if (map.kind == MapKind::Sparable && map.partition >= 0) {
            const uint8_t tables = m[kSparableTableCount];
            for (uint8_t t = 0; t < tables && t < 4; ++t) {
                const uint32_t at = Le32(m + kSparableTableLocations + 4 * t);
                if (map.sparing.empty()) {
                    ReadSparingTable(map, at, Le32(m + kSparableTableSize));
                } else {
                    AccountSparingCopy(at, Le32(m + kSparableTableSize));
                }
            }
        }
        m_maps.push_back(std::move(map));
        pos += length;
    }
    // Virtual and metadata maps read their tables through a physical map of
    // the same partition, so those come last.
    const size_t declared = m_maps.size();
    // Walked by index up to the count taken beforehand, since both readers append helper maps to
    // m_maps and may move its storage.
    for (size_t i = 0; i < declared; ++i) {
        if (m_maps[i].partition < 0) {
            continue;
        }
        if (m_maps[i].kind == MapKind::Virtual) {
            ReadVirtualTable(m_maps[i]);
        } else if (m_maps[i].kind == MapKind::Metadata) {
            Map& map = m_maps[i];
            ReadMetadataFile(map, map.metadataFile);
            // Looked up again rather than through map, which the call above may have left
            // dangling. No extents means the main file was unusable, so the mirror is tried.
            if (m_maps[i].metadataExtents.empty()) {
                ReadMetadataFile(m_maps[i], m_maps[i].metadataMirror);
            }
        }
    }
    return !m_maps.empty();
}

void Volume::AccountSparingCopy(uint32_t location, uint32_t size) const {
    std::vector<uint8_t> block(m_blockSize);
    // Tag identifier 0 alone says little, so the entity's name is checked too. It starts at byte
    // 17, after the 16-byte tag and the entity's flags byte.
    if (ReadPhysical(location, block.data()) && IsTag(block.data(), 0, location) &&
        HasIdentifier(block.data() + 17, "*UDF Sparing Table")) {
        // A declared size of zero, or one below a block, still accounts for the block that was
        // just recognised.
        m_image.Account(uint64_t{location} * m_blockSize, std::max<uint64_t>(size, m_blockSize),
                        ByteSource::Accounted::Structure);
    }
}

// Every failure returns with map.sparing empty, which is how ReadMaps knows to try the next copy.
// Nothing is added until the whole table has been read.
void Volume::ReadSparingTable(Map& map, uint32_t location, uint32_t size) {
    std::vector<uint8_t> block(m_blockSize);
    if (!ReadPhysical(location, block.data()) || !IsTag(block.data(), 0, location) ||
        !HasIdentifier(block.data() + 17, "*UDF Sparing Table")) {
        return;
    }
    // The table may span several blocks; read only as much as its count needs.
    const uint32_t entries =
        std::min<uint32_t>(Le16(block.data() + kSparingEntryCount), kMaxSparingEntries);
    const uint64_t bytes = kSparingEntries + 8ull * entries;
    // A table whose count needs more bytes than its declared size is refused; a size of zero is
    // taken as not stated, and the count alone decides.
    if (bytes > size && size != 0) {
        return;
    }
    // The first block is already in hand, so reading resumes at the second and goes on in whole
    // blocks: 5000 needed bytes at 2048 a block make three blocks, 6144 bytes.
    std::vector<uint8_t> table(block);
    for (uint64_t have = m_blockSize; have < bytes; have += m_blockSize) {
        if (!ReadPhysical(location + have / m_blockSize, block.data())) {
            return;
        }
        table.insert(table.end(), block.begin(), block.end());
    }
    m_image.Account(uint64_t{location} * m_blockSize, table.size(),
                    ByteSource::Accounted::Structure);
    for (uint32_t e = 0; e < entries; ++e) {
        const SparingEntry entry =
            ReadSparingEntry(table.data() + kSparingEntries + kSparingEntrySize * e);
        // Original locations from 0xFFFFFFF0 up are reserved marks for spare packets that are free
        // or defective, so they replace nothing.
        if (entry.original < 0xFFFFFFF0) {
            map.sparing.emplace_back(entry.original, entry.mapped);
        }
    }
    // Stable, so that of two entries for one packet the first still wins.
    std::stable_sort(map.sparing.begin(), map.sparing.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (map.sparing.empty()) {
        // The placeholder keeps the list from being empty, so that ReadMaps does not take this
        // table for a failed one and read another copy.
        map.sparing.emplace_back(0xFFFFFFFF, 0); // a valid table with no entries
    }
}

// Counts the blocks up to and including the last one with a non-zero byte, scanning backwards in
// chunks. In an image of 1000 blocks whose last data lies in block 978, the first chunk covers 968
// to 999 and the result is 968 + 10 + 1 = 979.
uint64_t Volume::WrittenBlocks() const {
    std::vector<uint8_t> chunk;
    uint64_t end = m_blockCount;
    while (end > 0 && m_blockCount - end < kMaxUnwrittenBlocks) {
        const uint64_t count = std::min(end, kUnwrittenChunkBlocks);
        chunk.resize(static_cast<size_t>(count * m_blockSize));
        if (!m_image.ReadAt((end - count) * m_blockSize, chunk.data(), chunk.size())) {
            break;
        }
        // The last block holding a non-zero byte ends what was written.
        const auto last =
            std::find_if(chunk.rbegin(), chunk.rend(), [](uint8_t b) { return b != 0; });
        if (last != chunk.rend()) {
            // Turns the reverse iterator into a forward offset within the chunk: a hit on the very
            // last byte gives the chunk's size less one.
            const uint64_t offset = static_cast<uint64_t>(chunk.rend() - last - 1);
            return end - count + offset / m_blockSize + 1;
        }
        end -= count;
    }
    // Reached when a read fails, the zero tail exceeds the cap or the image is all zeros. The
    // whole image then counts as written.
    return m_blockCount;
}

// Searches back from the last written block for the entry of the allocation table and loads the
// first that fits either form. If none does, virtualTable stays empty and Locate finds no block
// through this map.
void Volume::ReadVirtualTable(Map& map) {
    // Its table lives in the same partition, read without translation.
    Map physical;
    physical.partition = map.partition;
    physical.partitionNumber = map.partitionNumber;
    // The index is taken before push_back, which may move m_maps and leave map dangling; from
    // there on only vmap, bound afterwards, is used.
    const auto self = static_cast<uint16_t>(&map - m_maps.data());
    const auto index = static_cast<uint16_t>(m_maps.size());
    m_maps.push_back(physical);
    Map& vmap = m_maps[self];
    const Partition& part = m_partitions[vmap.partition];
    const uint64_t written = WrittenBlocks();
    for (uint32_t back = 0; back < kVatSearchBlocks && back < written; ++back) {
        const uint64_t sector = written - 1 - back;
        // Entry addresses count from the partition's start, so the search cannot go on below it.
        // With a start of 257, sector 979 is read as block 722.
        if (sector < part.start || sector - part.start > UINT32_MAX) {
            break;
        }
        Entry entry;
        if (!ReadEntry({static_cast<uint32_t>(sector - part.start), index}, entry)) {
            continue;
        }
        std::vector<uint8_t> data;
        // Type 0 is let through for the older form, which is recognised by its trailer below. A
        // table read only in part is refused, as its missing entries would look like unmapped
        // blocks.
        if ((entry.fileType != kFileTypeVat && entry.fileType != 0) ||
            !ReadData(entry, kMaxVatBytes, data, nullptr) ||
            data.size() != entry.informationLength) {
            continue;
        }
        size_t begin = 0, end = data.size();
        if (entry.fileType == kFileTypeVat) {
            // The newer form opens with a 16-bit header length, and the entries begin where the
            // header ends.
            if (data.size() < 2 || Le16(data.data()) > data.size()) {
                continue;
            }
            begin = Le16(data.data());
        } else {
            // The older form ends with an entity identifier and a back pointer.
            if (data.size() < 36 ||
                !HasIdentifier(data.data() + data.size() - 35, "*UDF Virtual Alloc Tbl")) {
                continue;
            }
            end = data.size() - 36;
        }
        // An entry's position is the virtual block number and its value the block within the
        // partition. Left-over bytes short of a full entry are ignored.
        for (size_t p = begin; p + 4 <= end; p += 4) {
            vmap.virtualTable.push_back(Le32(data.data() + p));
        }
        AccountExtents(entry, ByteSource::Accounted::Structure);
        return;
    }
}

// Loads the extents of a metadata file, each with the byte offset in the file where it begins, for
// Locate to search. If the entry cannot be read or its data is embedded, the map keeps no extents,
// and ReadMaps takes that as the sign to try the mirror.
void Volume::ReadMetadataFile(Map& map, uint32_t location) {
    // Kept as an index because the push_back below may move m_maps; the results are stored through
    // it at the end.
    const auto self = static_cast<size_t>(&map - m_maps.data());
    uint16_t physical = UINT16_MAX;
    // The file's entry is addressed within the plain partition. A declared physical map of the
    // same partition serves for that; otherwise one is appended, which a later call for the mirror
    // finds again.
    for (size_t i = 0; i < m_maps.size(); ++i) {
        if (m_maps[i].kind == MapKind::Physical && m_maps[i].partition == map.partition) {
            physical = static_cast<uint16_t>(i);
            break;
        }
    }
    if (physical == UINT16_MAX) {
        Map added;
        added.partition = map.partition;
        added.partitionNumber = map.partitionNumber;
        physical = static_cast<uint16_t>(m_maps.size());
        m_maps.push_back(added);
    }
    Entry entry;
    if (!ReadEntry({location, physical}, entry) || entry.embedded) {
        return;
    }
    // The chain of allocation descriptors looped: the extents gathered so far are still used, but
    // the listing will say it is incomplete.
    if (entry.allocationLoop) {
        m_gaps |= static_cast<uint32_t>(ListingGap::ContinuationChain);
    }
    std::vector<Extent> extents;
    std::vector<uint64_t> starts;
    uint64_t at = 0;
    for (const Extent& e : entry.extents) {
        // Only physical blocks: a metadata file pointing into metadata space
        // would make every lookup recurse.
        if (e.start.partition >= m_maps.size() ||
            m_maps[e.start.partition].kind != MapKind::Physical) {
            // Stops rather than skips, since the extents after a dropped one would no longer be
            // reached at their true offsets.
            break;
        }
        extents.push_back(e);
        // Running byte offsets: extents of 4096, 0 and 8192 bytes begin at 0, 4096 and 4096. They
        // never decrease, as the binary search in Locate requires.
        starts.push_back(at);
        at += e.length;
    }
    AccountExtents(entry, ByteSource::Accounted::Structure);
    m_maps[self].metadataExtents = std::move(extents);
    m_maps[self].metadataStarts = std::move(starts);
}

// Follows the chain of integrity descriptors and takes the modification time from the last one
// whose time decodes. Nothing is returned: a missing or damaged chain just leaves the time unset.
void Volume::ReadIntegrity(uint32_t location, uint32_t length) {
    std::vector<uint8_t> block(m_blockSize);
    uint32_t read = 0;
    for (int hop = 0; hop < kMaxIntegrityHops && length != 0; ++hop) {
        const uint32_t count = length / m_blockSize;
        // Cleared here and set again only when a descriptor names a next extent, so the outer loop
        // ends by itself.
        length = 0;
        for (uint32_t i = 0; i < count && read < kMaxIntegrityBlocks; ++i, ++read) {
            const uint64_t sector = static_cast<uint64_t>(location) + i;
            if (sector > UINT32_MAX || !ReadPhysical(sector, block.data())) {
                break;
            }
            const uint16_t id = TagAt(block.data(), static_cast<uint32_t>(sector));
            if (id == kTagTerminating) {
                AccountSector(sector); // the sequence's end
            }
            if (id != kTagIntegrity) {
                break;
            }
            AccountSector(sector);
            if (auto t = DecodeTimestamp(block.data() + kLvidRecordingTime)) {
                m_modificationTime = t;
            }
            // Copied out now, because the read below reuses block for the sector after this one.
            const ExtentAd following = ReadExtentAd(block.data() + kLvidNextExtent);
            // A terminating descriptor may follow it, past the extent.
            if (ReadPhysical(sector + 1, block.data()) &&
                TagAt(block.data(), static_cast<uint32_t>(sector + 1)) == kTagTerminating) {
                AccountSector(sector + 1);
            }
            // A next extent takes over at once, and whatever remains of the current one is not
            // read.
            if (following.length != 0) {
                length = following.length;
                location = following.location;
                break;
            }
        }
    }
}

// Finds the root directory and the system stream directory. The address goes through the partition
// maps, so ReadMaps must have succeeded first.
bool Volume::ReadFileSet(BlockAddress address) {
    std::vector<uint8_t> block(m_blockSize);
    if (!ReadBlock(address, block.data()) || !IsTag(block.data(), kTagFileSet, address.block)) {
        return false;
    }
    m_root = ReadLongAd(block.data() + kFsdRootIcb).start;
    // The low 30 bits are the extent's length and the top two its type; a length of zero means the
    // volume has no system stream directory.
    m_hasSystemStreams = (Le32(block.data() + kFsdSystemStreamIcb) & 0x3FFFFFFF) != 0;
    m_systemStreams = ReadLongAd(block.data() + kFsdSystemStreamIcb).start;
    if (const auto sector = Locate(address)) {
        AccountSector(*sector);
        // The set's terminating descriptor after it.
        const BlockAddress next{address.block + 1, address.partition};
        const auto after = Locate(next);
        if (after && ReadPhysical(*after, block.data()) &&
            TagAt(block.data(), next.block) == kTagTerminating) {
            AccountSector(*after);
        }
    }

    if (!m_creationTime) {
        m_creationTime = DecodeTimestamp(block.data() + kFsdRecordingTime);
    }
    return true;
}
// The steps depend on each other in this order: the anchor fixes the block size, the descriptor
// sequence gives the partitions, the maps make addresses locatable, and only then can the file set
// be read. A false return may leave members partly filled.
bool Volume::Open() {
    std::vector<uint8_t> anchor;
    if (!FindAnchor(anchor)) {
        return false;
    }
    // Sized by the block count, known only from FindAnchor, and needed before ReadMaps, which
    // already reads entries.
    m_indirectSeen.Reset(m_blockCount);
    m_allocationSeen.Reset(m_blockCount);
    std::vector<uint8_t> lvd, pvd;
    const uint8_t* a = anchor.data();
    const ExtentAd main = ReadExtentAd(a + kAnchorMainExtent);
    const ExtentAd reserve = ReadExtentAd(a + kAnchorReserveExtent);
    if (!ReadSequence(main.location, main.length, lvd, pvd)) {
        // What the main sequence gave before failing must not mix with the reserve's, and
        // ReadSequence expects no partitions on entry.
        m_partitions.clear();
        lvd.clear();
        pvd.clear();
        if (!ReadSequence(reserve.location, reserve.length, lvd, pvd)) {
            return false;
        }
    }
    // The logical volume has to agree with the block size under which the anchor was found, since
    // every address is scaled by it.
    if (Le32(lvd.data() + kLvdBlockSize) != m_blockSize || !ReadMaps(lvd)) {
        return false;
    }
    m_identifier = DecodeDstring(lvd.data() + kLvdIdentifier, kLvdIdentifierSize);
    if (!pvd.empty()) {
        // The logical volume's name is preferred; the primary volume's stands in only when that
        // one is empty.
        if (m_identifier.empty()) {
            m_identifier =
                DecodeDstring(pvd.data() + kPvdVolumeIdentifier, kPvdVolumeIdentifierSize);
        }
        m_creationTime = DecodeTimestamp(pvd.data() + kPvdRecordingTime);
    }
    const ExtentAd integrity = ReadExtentAd(lvd.data() + kLvdIntegrityExtent);
    ReadIntegrity(integrity.location, integrity.length);
    const bool found = ReadFileSet(ReadLongAd(lvd.data() + kLvdFileSetLocation).start);
    m_reserve = reserve;
    std::memcpy(m_anchorExtents, anchor.data() + kAnchorMainExtent, sizeof m_anchorExtents);
    // What opening followed does not count against the walk.
    m_indirectSeen.Reset(m_blockCount);
    m_allocationSeen.Reset(m_blockCount);
    return found;
}

// Partition-relative block to image sector. With a start of 257 and a length of 1000, block 999 is
// sector 1256 and block 1000 is refused. The sector may still lie past the image's end, which
// ReadPhysical checks.
std::optional<uint64_t> Volume::LocateInPartition(int partition, uint32_t block) const {
    if (partition < 0 || static_cast<size_t>(partition) >= m_partitions.size() ||
        block >= m_partitions[partition].length) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(m_partitions[partition].start) + block;
}

// An empty result means the address names no recorded block: an unknown map, a block outside its
// partition, or one that its table leaves unmapped.
std::optional<uint64_t> Volume::Locate(BlockAddress address) const {
    if (address.partition >= m_maps.size()) {
        return std::nullopt;
    }
    const Map& map = m_maps[address.partition];
    switch (map.kind) {
    case MapKind::Physical:
        return LocateInPartition(map.partition, address.block);
    case MapKind::Sparable:
        // Guards the division below; with no packet length the block is located as in a plain
        // partition.
        if (map.packetLength != 0) {
            const uint32_t offset = address.block % map.packetLength;
            const uint32_t packet = address.block - offset;
            // Relies on ReadSparingTable having sorted the entries by original packet.
            const auto it = std::lower_bound(
                map.sparing.begin(), map.sparing.end(), packet,
                [](const std::pair<uint32_t, uint32_t>& e, uint32_t p) { return e.first < p; });
            if (it != map.sparing.end() && it->first == packet) {
                // The replacement is a sector of the image, not relative to the partition. With
                // packets of 32, block 70 is offset 6 in packet 64; an entry sending 64 to 5000
                // gives sector 5006.
                return static_cast<uint64_t>(it->second) + offset;
            }
        }
        return LocateInPartition(map.partition, address.block);
    case MapKind::Virtual:
        // 0xFFFFFFFF marks a virtual block that is not in use.
        if (address.block < map.virtualTable.size() &&
            map.virtualTable[address.block] != 0xFFFFFFFF) {
            return LocateInPartition(map.partition, map.virtualTable[address.block]);
        }
        return std::nullopt;
    case MapKind::Metadata: {
        // With 2048-byte blocks, block 40 is byte 81920. If the extents begin at 0 and 65536, it
        // lies 16384 bytes into the second, which is 8 blocks past that extent's start.
        const uint64_t offset = static_cast<uint64_t>(address.block) * m_blockSize;
        // The last extent that begins at or before offset; zero-length ones
        // before it begin there too and hold nothing.
        const auto next =
            std::upper_bound(map.metadataStarts.begin(), map.metadataStarts.end(), offset);
        // The first start is always 0, so this happens only when no metadata extents were loaded.
        if (next == map.metadataStarts.begin()) {
            return std::nullopt;
        }
        const size_t i = static_cast<size_t>(next - map.metadataStarts.begin()) - 1;
        const Extent& e = map.metadataExtents[i];
        const uint64_t within = offset - map.metadataStarts[i];
        // Past the end of the last extent, or in one that was allocated but never recorded, there
        // is nothing to read.
        if (within >= e.length || !e.recorded) {
            return std::nullopt;
        }
        const uint64_t block = e.start.block + within / m_blockSize;
        if (block > UINT32_MAX) {
            return std::nullopt;
        }
        // ReadMetadataFile kept only extents in physical maps, so this index is valid and one step
        // reaches the partition without recursion.
        return LocateInPartition(m_maps[e.start.partition].partition, static_cast<uint32_t>(block));
    }
    }
    return std::nullopt;
}

} // namespace udf
