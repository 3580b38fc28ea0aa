#include "decoder/image/raw_sector_source.h"

#include <algorithm>
#include <cstring>

namespace {

// 64 sectors: about 150 KiB a read of the image.
constexpr uint64_t kBatchSectors = 64;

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
    return std::make_unique<RawSectorSource>(image, layout, firstAddress);
}

RawSectorSource::RawSectorSource(const ByteSource& image, RawSectorLayout layout,
                                 uint32_t firstAddress)
    : m_image(image), m_layout(layout), m_stride(RawSectorStride(layout)),
      m_sectors(m_stride == 0 ? 0 : image.Size() / m_stride), m_firstAddress(firstAddress) {}

bool RawSectorSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    const uint64_t size = Size();
    if (offset > size || length > size - offset) {
        return false;
    }
    uint8_t* to = static_cast<uint8_t*>(out);
    uint64_t sector = offset / kRawUserDataSize;
    size_t skip = static_cast<size_t>(offset % kRawUserDataSize);
    while (length != 0) {
        const uint64_t wanted = (skip + length + kRawUserDataSize - 1) / kRawUserDataSize;
        const uint64_t count = std::min<uint64_t>(wanted, kBatchSectors);
        m_batch.resize(static_cast<size_t>(count) * m_stride);
        if (!m_image.ReadAt(sector * m_stride, m_batch.data(), m_batch.size())) {
            return false;
        }
        for (uint64_t i = 0; i < count && length != 0; ++i, ++sector) {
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
