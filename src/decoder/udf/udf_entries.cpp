// A UDF file entry (or extended entry) is read one block at a time into a
// buffer of the volume's own, after at most a few indirect entries, each
// followed once. Its allocation descriptors (short, long or embedded data)
// are read out with their continuation extents, every chain capped, so that
// a walk asks of an entry only what it needs (none, the first extent, or
// all). A directory's or file's data is then read extent by extent through
// a cursor, within a byte limit the caller sets.
#include "decoder/udf/udf_volume.h"

#include <algorithm>
#include <cstring>
#include "decoder/udf/udf_layout.h"
#include "decoder/udf/udf_text.h"

namespace udf {
namespace {

// Caps on the chains an entry's allocation could make long or circular.
constexpr int kMaxIndirectHops = 8;
constexpr int kMaxAllocationHops = 256;
constexpr size_t kMaxExtents = 1 << 16;

} // namespace

bool Volume::ReadBlock(BlockAddress address, uint8_t* out) const {
    const auto sector = Locate(address);
    return sector && ReadPhysical(*sector, out);
}

bool Volume::ReadAllocation(const uint8_t* area, size_t size, int form, uint16_t partition,
                            size_t maxExtents, Entry& entry) const {
    size_t adSize = 0;
    switch (form) {
    case kShortAd:
        adSize = kShortAdSize;
        break;
    case kLongAd:
        adSize = kLongAdSize;
        break;
    case kExtendedAd:
        adSize = kExtendedAdSize;
        break;
    default:
        return false;
    }
    std::vector<uint8_t> next; // sized when the list goes on: most entries end in their block
    int hops = 0;
    size_t pos = 0;
    while (pos + adSize <= size) {
        const uint8_t* ad = area + pos;
        pos += adSize;
        const AllocationDescriptor descriptor = form == kShortAd  ? ReadShortAd(ad, partition)
                                                : form == kLongAd ? ReadLongAd(ad)
                                                                  : ReadExtAd(ad);
        if (descriptor.length == 0) {
            return true;
        }
        Extent e;
        e.length = descriptor.length;
        e.recorded = descriptor.type == kExtentRecorded;
        e.start = descriptor.start;
        if (descriptor.type == kExtentContinuation) {
            // The list goes on in an allocation extent descriptor.
            const auto sector = Locate(e.start);
            if (!sector || ++hops > kMaxAllocationHops) {
                return false;
            }
            // Each descriptor is read once per walk: a chain that comes back on
            // itself, or that many entries share, ends there.
            if (!m_allocationSeen.Insert(*sector)) {
                entry.allocationLoop = true;
                return false;
            }
            next.resize(m_blockSize);
            if (!ReadPhysical(*sector, next.data()) ||
                !IsTag(next.data(), kTagAllocationExtent, e.start.block)) {
                return false;
            }
            AccountSector(*sector);
            const uint32_t listLength = Le32(next.data() + kAedAdLength);
            if (listLength > m_blockSize - kAedFixedSize) {
                return false;
            }
            area = next.data() + kAedFixedSize;
            size = listLength;
            pos = 0;
            continue;
        }
        if (entry.extents.size() >= kMaxExtents) {
            return false;
        }
        entry.extents.push_back(e);
        if (entry.extents.size() >= maxExtents) {
            return true;
        }
    }
    return pos == size;
}

std::optional<DiscTime> Volume::EntryTime(const uint8_t* stamp) const {
    // The files of a disc mostly share a few times: the last one decoded is
    // kept. The bytes past the seconds don't change what is decoded.
    constexpr size_t kDecoded = 9;
    if (!m_lastStampKept || std::memcmp(stamp, m_lastStamp, kDecoded) != 0) {
        std::memcpy(m_lastStamp, stamp, kDecoded);
        m_lastStampKept = true;
        m_lastTime = DecodeTimestamp(stamp);
    }
    return m_lastTime;
}

void Volume::WillRead(uint64_t first, uint64_t last) const {
    constexpr uint64_t kMostBytes = 16u << 20;
    if (first <= last && last < m_blockCount && last - first < kMostBytes / m_blockSize) {
        m_image.WillRead(first * m_blockSize, (last - first + 1) * m_blockSize);
    }
}

bool Volume::ReadEntry(BlockAddress address, Entry& entry, Allocation allocation,
                       EntryFault* fault) const {
    EntryFault ignored;
    EntryFault& why = fault ? *fault : ignored;
    why = EntryFault::Missing;
    std::vector<uint8_t>& block = m_entryBlock;
    block.resize(m_blockSize);
    for (int hop = 0; hop <= kMaxIndirectHops; ++hop) {
        const auto sector = Locate(address);
        if (!sector) {
            return false;
        }
        if (!ReadPhysical(*sector, block.data())) {
            return false;
        }
        const uint8_t* d = block.data();
        const uint16_t id = TagAt(d, address.block);
        if (id == kTagIndirectEntry || id == kTagFileEntry || id == kTagExtendedFileEntry) {
            AccountSector(*sector);
        }
        if (id == kTagIndirectEntry) {
            // Each indirect entry leads somewhere once: many names sharing one
            // chain would otherwise multiply the reads.
            if (!m_indirectSeen.Insert(*sector)) {
                why = EntryFault::IndirectAgain;
                return false;
            }
            address = ReadLongAd(d + kIndirectEntryIcb).start;
            continue;
        }
        if (id != kTagFileEntry && id != kTagExtendedFileEntry) {
            return false;
        }
        why = EntryFault::None;
        const bool extended = id == kTagExtendedFileEntry;
        // Reset field by field: a caller that reads entry after entry keeps
        // the lists' storage instead of allocating it for each.
        entry.embedded = false;
        entry.embeddedData.clear();
        entry.extents.clear();
        entry.complete = true;
        entry.allocationLoop = false;
        entry.address = address;
        entry.fileType = d[kIcbFileType];
        entry.informationLength = Le64(d + kEntryInformationLength);
        entry.streams = {};
        if (extended && (Le32(d + kEfeStreamDirectoryIcb) & 0x3FFFFFFF) != 0) {
            entry.streams = ReadLongAd(d + kEfeStreamDirectoryIcb).start;
            entry.hasStreams = true;
        } else {
            entry.hasStreams = false;
        }
        entry.modificationTime =
            EntryTime(d + (extended ? kEfeModificationTime : kFeModificationTime));
        const uint64_t eaLength = Le32(d + (extended ? kEfeEaLength : kFeEaLength));
        const uint64_t adLength = Le32(d + (extended ? kEfeAdLength : kFeAdLength));
        const uint64_t adStart = (extended ? kEfeFixedSize : kFeFixedSize) + eaLength;
        const size_t fixed = extended ? kEfeFixedSize : kFeFixedSize;
        entry.attributes.assign(d + fixed,
                                d + fixed + std::min<uint64_t>(eaLength, m_blockSize - fixed));
        entry.attributesAt = *sector * m_blockSize + fixed;
        if (adStart + adLength > m_blockSize) {
            entry.complete = false;
            return true;
        }
        const int form = Le16(d + kIcbFlags) & 7;
        if (allocation == Allocation::None) {
            return true;
        }
        if (form == kEmbedded) {
            entry.embedded = true;
            entry.embeddedData.assign(d + adStart, d + adStart + adLength);
        } else {
            entry.complete =
                ReadAllocation(d + adStart, static_cast<size_t>(adLength), form, address.partition,
                               allocation == Allocation::First ? 1 : kMaxExtents, entry);
        }
        return true;
    }
    return false;
}

Volume::DataCursor::DataCursor(const Volume& volume, const Entry& entry, uint64_t limit)
    : m_volume(volume), m_entry(entry), m_want(std::min(entry.informationLength, limit)) {}

bool Volume::DataCursor::Next() {
    m_data = nullptr;
    m_size = 0;
    if (m_failed || m_delivered >= m_want) {
        return false;
    }
    if (m_entry.embedded) {
        if (m_embeddedDone) {
            return false;
        }
        m_embeddedDone = true;
        m_size = static_cast<size_t>(std::min<uint64_t>(m_want, m_entry.embeddedData.size()));
        m_data = m_entry.embeddedData.data();
        m_at = m_entry.address;
        m_sector.reset();
        m_delivered += m_size;
        return m_size != 0;
    }
    const uint32_t blockSize = m_volume.m_blockSize;
    while (m_extent < m_entry.extents.size() && m_inExtent >= m_entry.extents[m_extent].length) {
        ++m_extent;
        m_inExtent = 0;
    }
    if (m_extent == m_entry.extents.size()) {
        return false;
    }
    const Extent& e = m_entry.extents[m_extent];
    const uint64_t number = static_cast<uint64_t>(e.start.block) + m_inExtent / blockSize;
    if (!e.recorded || number > UINT32_MAX) {
        m_failed = true;
        return false;
    }
    m_at = {static_cast<uint32_t>(number), e.start.partition};
    m_sector = m_volume.Locate(m_at);
    m_block.resize(blockSize);
    if (!m_sector || !m_volume.ReadPhysical(*m_sector, m_block.data())) {
        m_failed = true;
        return false;
    }
    const uint64_t take =
        std::min<uint64_t>({e.length - m_inExtent, blockSize, m_want - m_delivered});
    m_inExtent += blockSize;
    m_delivered += take;
    m_data = m_block.data();
    m_size = static_cast<size_t>(take);
    return true;
}

bool Volume::ReadData(const Entry& entry, uint64_t limit, std::vector<uint8_t>& out,
                      std::vector<BlockAddress>* blocks) const {
    out.clear();
    DataCursor cursor(*this, entry, limit);
    while (cursor.Next()) {
        out.insert(out.end(), cursor.Data(), cursor.Data() + cursor.Size());
        if (blocks) {
            blocks->push_back(cursor.Address());
        }
    }
    if (entry.embedded && blocks && blocks->empty()) {
        blocks->assign(1, entry.address);
    }
    return !cursor.Failed() && entry.complete && out.size() == entry.informationLength;
}

} // namespace udf
