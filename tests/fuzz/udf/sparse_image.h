#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include "decoder/image/byte_source.h"

// Fuzz input as a sparse image, so that mutations land on descriptors rather
// than on the zeros between them: a 32-bit sector count, then records of a
// 32-bit sector number and up to 2,048 bytes of that sector. Sectors not
// given are zero.
class SparseImage final : public ByteSource {
public:
    static constexpr uint32_t kSector = 2048;
    static constexpr uint32_t kMaxSectors = 1u << 22;

    SparseImage(const uint8_t* data, size_t size) {
        if (size < 4) {
            return;
        }
        uint32_t sectors = Le32(data);
        m_size = static_cast<uint64_t>(sectors % kMaxSectors) * kSector;
        for (size_t pos = 4; pos + 4 < size;) {
            const uint32_t sector = Le32(data + pos);
            pos += 4;
            const size_t n = size - pos < kSector ? size - pos : kSector;
            m_sectors[sector] = {data + pos, n};
            pos += n;
        }
    }

    uint64_t Size() const override { return m_size; }

    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        if (offset > m_size || length > m_size - offset) {
            return false;
        }
        auto* dst = static_cast<uint8_t*>(out);
        while (length != 0) {
            const uint64_t sector = offset / kSector;
            const size_t in = static_cast<size_t>(offset % kSector);
            const size_t n = length < kSector - in ? length : kSector - in;
            std::memset(dst, 0, n);
            auto it = m_sectors.find(sector);
            if (it != m_sectors.end() && in < it->second.second) {
                const size_t have = it->second.second - in;
                std::memcpy(dst, it->second.first + in, have < n ? have : n);
            }
            dst += n;
            offset += n;
            length -= n;
        }
        return true;
    }

private:
    static uint32_t Le32(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

    uint64_t m_size = 0;
    std::map<uint64_t, std::pair<const uint8_t*, size_t>> m_sectors;
};
