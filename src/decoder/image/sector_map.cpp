#include "decoder/image/sector_map.h"

#include <algorithm>

SectorMap::SectorMap(uint64_t imageBytes)
    : m_sectors(std::min(imageBytes / kSectorSize + (imageBytes % kSectorSize != 0), kMostSectors)),
      m_bits(static_cast<size_t>((m_sectors + 63) / 64)) {}

void SectorMap::Mark(uint64_t offset, uint64_t length) {
    if (length == 0 || offset / kSectorSize >= m_sectors) {
        return;
    }
    const uint64_t first = offset / kSectorSize;
    const uint64_t end = length > m_sectors * kSectorSize - offset
                             ? m_sectors
                             : (offset + length + kSectorSize - 1) / kSectorSize;
    uint64_t s = first;
    while (s < end && s % 64 != 0) {
        m_bits[s / 64] |= uint64_t{1} << (s % 64);
        ++s;
    }
    for (; s + 64 <= end; s += 64) {
        m_bits[s / 64] = ~uint64_t{0};
    }
    for (; s < end; ++s) {
        m_bits[s / 64] |= uint64_t{1} << (s % 64);
    }
}

void SectorMap::MarkRepeated(uint64_t from) {
    for (uint64_t s = Next(0, true); s < std::min(from, m_sectors); s = Next(s, true)) {
        const uint64_t end = std::min(Next(s, false), from);
        Mark((from + s) * kSectorSize, (end - s) * kSectorSize);
        s = end;
    }
}

uint64_t SectorMap::Next(uint64_t from, bool marked) const {
    while (from < m_sectors) {
        const uint64_t word = marked ? m_bits[from / 64] : ~m_bits[from / 64];
        const uint64_t rest = word >> (from % 64);
        if (rest != 0) {
            return std::min(from + static_cast<uint64_t>(__builtin_ctzll(rest)), m_sectors);
        }
        from += 64 - from % 64;
    }
    return m_sectors;
}

void SectorMap::AddPayload(uint64_t offset, uint64_t length, ByteSource::Payload kind,
                           const std::string& where) {
    if (length != 0) {
        m_payloads.push_back(
            {offset, length, kind, m_payloads.size() < kMostPayloadsNamed ? where : std::string()});
    }
}
