#include "decoder/image/raw_sector_source.h"
#include "decoder/image/sector_map.h"

#include <algorithm>
#include <cstring>

namespace {

// 64 sectors: about 150 KiB a read of the image.
constexpr uint64_t kBatchSectors = 64;
// Sector addresses count from 00:02:00.
constexpr uint32_t kAddressOfSectorZero = 150;
constexpr uint64_t kDescriptorSector = 16;
constexpr size_t kRootRecordExtent = 156 + 2;

uint32_t Le32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Where the track's file system expects its first sector: the header's
// address when the primary volume descriptor's root directory lies past the
// track's end from its start but within it from that address; else 0.
uint64_t FileSystemBase(const RawSectorSource& track, uint32_t firstAddress) {
    if (firstAddress <= kAddressOfSectorZero) {
        return 0;
    }
    const uint64_t base = firstAddress - kAddressOfSectorZero;
    uint8_t descriptor[kRawUserDataSize];
    if (!track.ReadAt(kDescriptorSector * kRawUserDataSize, descriptor, sizeof descriptor) ||
        descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0) {
        return 0;
    }
    const uint64_t sectors = track.Size() / kRawUserDataSize;
    const uint64_t root = Le32(descriptor + kRootRecordExtent);
    return root >= sectors && root >= base && root - base < sectors ? base : 0;
}

} // namespace

std::unique_ptr<RawSectorSource> RawSectorSource::Recognise(const ByteSource& image) {
    const uint64_t size = image.Size();
    std::vector<uint8_t> start(
        static_cast<size_t>(std::min<uint64_t>(size, RawRecognitionBytes())));
    if (start.empty() || !image.ReadAt(0, start.data(), start.size())) {
        return nullptr;
    }
    const RawSectorLayout layout = RecogniseRawSectors(start.data(), start.size(), size);
    if (layout == RawSectorLayout::None) {
        return nullptr;
    }
    uint32_t firstAddress = 0;
    if (layout != RawSectorLayout::Mode2Raw2336 && !RawSectorAddress(start.data(), &firstAddress)) {
        return nullptr;
    }
    const RawSectorSource fromStart(image, layout, firstAddress);
    return std::make_unique<RawSectorSource>(image, layout, firstAddress,
                                             FileSystemBase(fromStart, firstAddress));
}

RawSectorSource::RawSectorSource(const ByteSource& image, RawSectorLayout layout,
                                 uint32_t firstAddress, uint64_t base)
    : m_image(image), m_layout(layout), m_stride(RawSectorStride(layout)),
      m_sectors(m_stride == 0 ? 0 : image.Size() / m_stride), m_firstAddress(firstAddress),
      m_base(base) {}

bool RawSectorSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    const uint64_t size = Size();
    if (offset > size || length > size - offset) {
        return false;
    }
    uint8_t* to = static_cast<uint8_t*>(out);
    uint64_t at = offset / kRawUserDataSize;
    size_t skip = static_cast<size_t>(offset % kRawUserDataSize);
    while (length != 0) {
        const uint64_t wanted = (skip + length + kRawUserDataSize - 1) / kRawUserDataSize;
        uint64_t count = std::min<uint64_t>(wanted, kBatchSectors);
        // Below the base the track's own first sectors show; a batch stops there.
        uint64_t sector = at;
        if (m_base != 0 && at >= m_base) {
            sector = at - m_base;
        } else if (m_base != 0) {
            count = std::min(count, m_base - at);
        }
        if (sector >= m_sectors) {
            return false; // between the track's first sectors and its place
        }
        count = std::min(count, m_sectors - sector);
        m_batch.resize(static_cast<size_t>(count) * m_stride);
        if (!m_image.ReadAt(sector * m_stride, m_batch.data(), m_batch.size())) {
            return false;
        }
        for (uint64_t i = 0; i < count && length != 0; ++i, ++sector, ++at) {
            const uint8_t* data = nullptr;
            if (CheckRawSector(m_layout, m_batch.data() + i * m_stride, sector, m_firstAddress,
                               &data) != RawSectorData::UserData) {
                return false;
            }
            const size_t take = std::min(length, kRawUserDataSize - skip);
            std::memcpy(to, data + skip, take);
            to += take;
            length -= take;
            skip = 0;
        }
    }
    return true;
}

bool RawSectorSource::HoldsNothing(uint64_t offset) const {
    const uint64_t at = offset / kRawUserDataSize;
    const uint64_t sector = m_base != 0 && at >= m_base ? at - m_base : at;
    if (sector >= m_sectors) {
        return true; // between the track's first sectors and its place: none there
    }
    std::vector<uint8_t> raw(m_stride);
    if (!m_image.ReadAt(sector * m_stride, raw.data(), raw.size())) {
        return false;
    }
    // After the sync and header (none in a 2,336-byte layout).
    const size_t header = m_layout == RawSectorLayout::Mode2Raw2336 ? 0 : 16;
    const uint8_t* data = nullptr;
    switch (CheckRawSector(m_layout, raw.data(), sector, m_firstAddress, &data)) {
    case RawSectorData::Form2:
        return AllZero(raw.data() + header + 8, 2324); // after the subheader
    case RawSectorData::Bad:
        // Mode 0, or nothing written: zeros from the header on.
        return AllZero(raw.data() + header, 2336);
    case RawSectorData::UserData:
        break;
    }
    return false;
}
