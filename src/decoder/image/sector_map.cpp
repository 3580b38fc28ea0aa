#include "decoder/image/sector_map.h"

#include <algorithm>
#include <cstring>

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

void SectorMap::AddTail(uint64_t offset, uint64_t length, ByteSource::Payload kind,
                        std::string_view where, std::string_view name) {
    const uint64_t sector = offset / kSectorSize;
    if (length == 0 || sector >= m_sectors || length > kMostTailBytes) {
        return;
    }
    // Trees that name the same data tell its tail again: a sector's first
    // tail to its end told is looked at, once. Blocks smaller than a sector
    // (a Mac volume's of 512 bytes) leave several files' tails in one
    // sector: those that end inside it are each kept, and told again they
    // are reported once (CheckTails).
    if ((offset + length) % kSectorSize == 0) {
        if (m_tailSeen.empty()) {
            m_tailSeen.resize(m_bits.size());
        }
        uint64_t& seen = m_tailSeen[sector / 64];
        const uint64_t bit = uint64_t{1} << (sector % 64);
        if ((seen & bit) != 0) {
            return;
        }
        seen |= bit;
    }
    m_tails.push_back({offset, static_cast<uint32_t>(length), kind, m_tailNames.size(),
                       where.size() + name.size()});
    m_tailNames.append(where);
    m_tailNames.append(name);
}

bool AllZero(const uint8_t* p, size_t length) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < length; ++i) {
        any |= p[i];
    }
    return any == 0;
}

void SectorMap::CheckTails(const ByteSource& image) {
    if (m_tails.empty()) {
        return;
    }
    std::sort(m_tails.begin(), m_tails.end(),
              [](const Tail& a, const Tail& b) { return a.offset < b.offset; });
    // Tails up to 128 KiB apart are read together, up to 1 MiB a read: a
    // writer lays small files out one after another, and one read costs
    // more than the bytes between.
    constexpr uint64_t kGapSectors = 64, kMostSectorsRead = 512;
    const uint64_t size = image.Size();
    std::vector<uint8_t> buffer;
    for (size_t i = 0; i < m_tails.size();) {
        const uint64_t first = m_tails[i].offset / kSectorSize;
        uint64_t last = (m_tails[i].offset + m_tails[i].length - 1) / kSectorSize;
        size_t j = i + 1;
        for (; j < m_tails.size(); ++j) {
            const uint64_t end = (m_tails[j].offset + m_tails[j].length - 1) / kSectorSize;
            if (m_tails[j].offset / kSectorSize > last + kGapSectors ||
                end - first >= kMostSectorsRead) {
                break;
            }
            last = std::max(last, end);
        }
        const uint64_t start = first * kSectorSize;
        const uint64_t stop = std::min((last + 1) * kSectorSize, size);
        buffer.resize(static_cast<size_t>(stop - start));
        const bool read = stop > start && image.ReadAt(start, buffer.data(), buffer.size());
        for (; i < j; ++i) {
            const Tail& t = m_tails[i];
            const uint64_t end = std::min(t.offset + t.length, stop);
            if (end <= t.offset) {
                continue; // beyond the image
            }
            uint8_t* const bytes = buffer.data() + (t.offset - start);
            const size_t length = static_cast<size_t>(end - t.offset);
            // Read alone when the run can't be. One that can't be read is a
            // listed file's sector that no reader can read back (a bad one),
            // or holds the file's own form-2 data: nothing to report.
            if (!(read || image.ReadAt(t.offset, bytes, length)) || AllZero(bytes, length)) {
                continue;
            }
            if ((t.offset + t.length) % kSectorSize != 0 &&
                !m_partTailsReported.insert(t.offset).second) {
                continue;
            }
            AddPayload(t.offset, end - t.offset, t.kind,
                       m_tailNames.substr(t.nameAt, t.nameLength));
        }
    }
    m_tails.clear();
    m_tailNames.clear();
}
