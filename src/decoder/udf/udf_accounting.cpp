// What a UDF volume holds beside the tree its walk lists is accounted for
// here: the recognition sequence, every anchor, the reserve descriptor
// sequence, the file set's system streams, the space bitmap, and the data
// and stream directories of the entries the walk lists. A structure is
// marked only once it is recognised (its tag's checksum and location hold,
// or a recognition sequence's identifier): a block that merely lies where
// one should is left for the unlisted-data pass to report.
#include "decoder/udf/udf_volume.h"

#include <algorithm>
#include <cstring>
#include "decoder/udf/udf_layout.h"

namespace udf {

// The file set's system streams (unique ID mapping, non-allocatable space)
// are the volume's own: their entries and data are accounted for.
void Volume::AccountSystemStreams(BlockAddress directory) const {
    constexpr size_t kMostStreams = 64;
    Entry entry;
    std::vector<uint8_t> fids;
    if (!ReadEntry(directory, entry) || !ReadData(entry, 64 * 1024, fids, nullptr)) {
        return;
    }
    AccountExtents(entry, ByteSource::Accounted::Structure);
    size_t pos = 0;
    for (size_t n = 0; n < kMostStreams && pos + kFidFixedSize <= fids.size(); ++n) {
        const uint8_t* f = fids.data() + pos;
        if (Le16(f + kTagIdentifier) != kTagFileIdentifier) {
            break;
        }
        const size_t used =
            kFidFixedSize + Le16(f + kFidImplementationUseLength) + f[kFidIdentifierLength];
        if (!(f[kFidCharacteristics] & (kFidParent | kFidDeleted))) {
            Entry stream;
            if (ReadEntry(ReadLongAd(f + kFidIcb).start, stream)) {
                AccountExtents(stream, ByteSource::Accounted::Structure);
            }
        }
        pos += (used + 3) & ~static_cast<size_t>(3);
    }
}

void Volume::AccountStreams(const Entry& entry) const {
    Entry streams;
    if (entry.hasStreams && ReadEntry(entry.streams, streams)) {
        AccountExtents(streams, ByteSource::Accounted::Structure);
    }
}

void Volume::AccountExtents(const Entry& entry, ByteSource::Accounted what) const {
    // A file's data as far as its information length: what its extents
    // hold beyond is no file's. A structure's extents whole.
    uint64_t left = what == ByteSource::Accounted::Data ? entry.informationLength : UINT64_MAX;
    for (const Extent& e : entry.extents) {
        const uint64_t bytes = std::min<uint64_t>(e.length, left);
        left -= bytes;
        const uint64_t blocks = (bytes + m_blockSize - 1) / m_blockSize;
        const auto first = Locate(e.start);
        const bool physical = e.start.partition < m_maps.size() &&
                              m_maps[e.start.partition].kind == MapKind::Physical;
        if (first && physical) {
            m_image.Account(*first * m_blockSize, blocks * m_blockSize, what);
            continue;
        }
        // Block by block where the map may place each block elsewhere.
        for (uint64_t b = 0; b < blocks && e.start.block + b <= UINT32_MAX; ++b) {
            const BlockAddress at{static_cast<uint32_t>(e.start.block + b), e.start.partition};
            if (const auto sector = Locate(at)) {
                m_image.Account(*sector * m_blockSize, m_blockSize, what);
            }
        }
    }
}

void Volume::AccountSpaceBitmap(const uint8_t* pd, uint32_t start) const {
    const uint32_t length = Le32(pd + kPdSpaceBitmap) & 0x3FFFFFFF;
    const uint32_t position = Le32(pd + kPdSpaceBitmap + 4);
    std::vector<uint8_t> block(m_blockSize);
    const uint64_t sector = uint64_t{start} + position;
    if (length != 0 && ReadPhysical(sector, block.data()) &&
        TagAt(block.data(), position) == kTagSpaceBitmap) {
        m_image.Account(sector * m_blockSize, length, ByteSource::Accounted::Structure);
    }
}

// What an opened volume holds beside what its walk reads: its volume
// recognition sequence, every anchor and the reserve descriptor sequence.
void Volume::AccountUnwalked() const {
    if (m_hasSystemStreams) {
        AccountSystemStreams(m_systemStreams);
    }
    const ExtentAd& reserve = m_reserve;
    static const char* const kRecognition[] = {"BEA01", "NSR02", "NSR03", "TEA01", "BOOT2"};
    uint8_t head[6];
    for (uint64_t s = 16; s < 16 + 64 && m_image.ReadAt(s * 2048, head, sizeof head); ++s) {
        const bool iso = std::memcmp(head + 1, "CD001", 5) == 0;
        const bool udf = head[0] == 0 && std::any_of(std::begin(kRecognition),
                                                     std::end(kRecognition), [&](const char* id) {
                                                         return std::memcmp(head + 1, id, 5) == 0;
                                                     });
        if (udf) {
            m_image.Account(s * 2048, 2048, ByteSource::Accounted::Structure);
        } else if (!iso) {
            break;
        }
    }
    const uint64_t last = m_blockCount - 1;
    std::vector<uint8_t> block(m_blockSize);
    for (uint64_t sector : {uint64_t{256}, last >= 256 ? last - 256 : 256, last}) {
        if (sector <= last && sector <= UINT32_MAX && ReadPhysical(sector, block.data()) &&
            IsTag(block.data(), kTagAnchor, static_cast<uint32_t>(sector)) &&
            std::memcmp(block.data() + kAnchorMainExtent, m_anchorExtents, 16) == 0) {
            AccountSector(sector);
        }
    }
    // Some writers fill the volume's last blocks with copies of the anchor.
    for (uint64_t back = 1; back < 512 && back <= last; ++back) {
        const uint64_t sector = last - back;
        if (sector > UINT32_MAX || !ReadPhysical(sector, block.data()) ||
            !IsTag(block.data(), kTagAnchor, static_cast<uint32_t>(sector)) ||
            std::memcmp(block.data() + kAnchorMainExtent, m_anchorExtents, 16) != 0) {
            break;
        }
        AccountSector(sector);
    }
    for (uint32_t i = 0; i < reserve.length / m_blockSize && i < kMaxSequenceBlocks; ++i) {
        const uint64_t sector = uint64_t{reserve.location} + i;
        if (sector > UINT32_MAX || !ReadPhysical(sector, block.data())) {
            break;
        }
        const uint16_t id = TagAt(block.data(), static_cast<uint32_t>(sector));
        if (id == 0) {
            break;
        }
        AccountSector(sector);
        if (id == kTagTerminating) {
            break;
        }
    }
}

} // namespace udf
