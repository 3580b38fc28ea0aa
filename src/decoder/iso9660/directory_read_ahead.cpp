#include "decoder/iso9660/directory_read_ahead.h"
#include "decoder/image/sector_map.h"

#include "decoder/iso9660/iso9660_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace iso9660;

namespace {

constexpr uint64_t kRunBytes = 256 * 1024; // one read, at most
constexpr uint64_t kGapBytes = 16 * 1024;  // read through between two directories
constexpr size_t kKeptBytes = 4u << 20;    // kept at once
// Longer directories are read by the walk: one read of their own, through
// the image's windows, costs less than keeping their sectors (200,000 files
// in directories of eight sectors list in 8% more instructions kept).
constexpr uint64_t kLongestSectors = 2;

// The bytes of a sector a walk reads: records up to the first empty length.
// A record that runs past the sector, or one too short, keeps it whole, and
// so do bytes after the last record, which the walk reports.
size_t UsedLength(const uint8_t* sector) {
    size_t pos = 0;
    while (pos < kSectorSize && sector[pos] != 0) {
        const size_t length = sector[pos];
        if (length < kDrMinimumLength || length > kSectorSize - pos) {
            return kSectorSize;
        }
        pos += length;
    }
    return pos < kSectorSize && !AllZero(sector + pos, kSectorSize - pos)
               ? kSectorSize
               : std::min<size_t>(pos + 1, kSectorSize);
}

} // namespace

void DirectoryReadAhead::Expect(uint64_t first, uint64_t count) {
    // A directory named again (a loop) is read by the walk, if at all: once
    // read ahead, it is not again.
    if (count != 0 && count <= kLongestSectors && first < m_size / kSectorSize &&
        m_fetched.count(first) == 0) {
        m_expected.emplace(first, std::min(first + count, m_size / kSectorSize));
    }
}

bool DirectoryReadAhead::Take(uint64_t sector, const uint8_t*& bytes, size_t& length) {
    auto held = m_held.find(sector);
    if (held == m_held.end()) {
        auto at = m_expected.lower_bound({sector + 1, 0});
        // Bytes read ahead come to at most twice the image's.
        if (at == m_expected.begin() || std::prev(at)->second <= sector ||
            m_runBytes > 2 * m_size) {
            return false;
        }
        ReadAround(std::prev(at));
        held = m_held.find(sector);
        if (held == m_held.end()) {
            return false;
        }
    }
    // Its room is given back only by a later Take: the bytes stay till then.
    bytes = m_kept.get() + held->second.first;
    length = held->second.second;
    m_held.erase(held);
    m_keptLive -= length;
    if (m_held.empty()) {
        m_keptSize = 0;
        m_keptLive = 0;
    }
    return true;
}

void DirectoryReadAhead::ReadAround(std::set<std::pair<uint64_t, uint64_t>>::iterator at) {
    // The run: this directory, then its neighbours on either side while each
    // lies within a short gap of the run and the run stays one read.
    const uint64_t runSectors = kRunBytes / kSectorSize, gapSectors = kGapBytes / kSectorSize;
    auto first = at, last = std::next(at);
    uint64_t begin = at->first, end = std::min(at->second, at->first + runSectors);
    for (bool grown = true; grown;) {
        grown = false;
        if (last != m_expected.end() && last->first <= end + gapSectors &&
            std::max(end, last->second) - begin <= runSectors) {
            end = std::max(end, last->second);
            ++last;
            grown = true;
        }
        if (first != m_expected.begin()) {
            const auto before = std::prev(first);
            if (before->second + gapSectors >= begin && end - before->first <= runSectors) {
                begin = std::min(begin, before->first);
                first = before;
                grown = true;
            }
        }
    }
    const size_t bytes = static_cast<size_t>((end - begin) * kSectorSize);
    // Taken sectors give their room back before the buffer grows on: only
    // what is held, and a run, is ever in memory.
    if (m_keptSize > 2 * m_keptLive + kRunBytes) {
        Compact();
    }
    if (m_keptSize + bytes > kKeptBytes) {
        m_expected.erase(at); // no room: read by the walk as it would be
        return;
    }
    if (!m_kept) {
        m_kept = std::make_unique_for_overwrite<uint8_t[]>(kKeptBytes);
    }
    ++m_reads;
    m_runBytes += bytes;
    uint8_t* const run = m_kept.get() + m_keptSize;
    if (!m_image.ReadAt(begin * kSectorSize, run, bytes)) {
        m_expected.erase(at);
        return;
    }
    // Sectors are kept in the order they lie, so each moves down, if at all.
    for (auto it = first; it != last;) {
        for (uint64_t s = it->first; s < std::min(it->second, end); ++s) {
            Keep(s, run + (s - begin) * kSectorSize);
        }
        m_fetched.insert(it->first);
        it = m_expected.erase(it);
    }
}

// Sectors still held move down over those taken, in the order they lie.
void DirectoryReadAhead::Compact() {
    std::vector<std::pair<size_t, uint32_t>*> places;
    places.reserve(m_held.size());
    for (auto& held : m_held) {
        places.push_back(&held.second);
    }
    std::sort(places.begin(), places.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    size_t to = 0;
    for (auto* place : places) {
        std::memmove(m_kept.get() + to, m_kept.get() + place->first, place->second);
        place->first = to;
        to += place->second;
    }
    m_keptSize = to;
}

void DirectoryReadAhead::Keep(uint64_t sector, const uint8_t* bytes) {
    if (m_held.count(sector) != 0) {
        return;
    }
    const size_t length = UsedLength(bytes);
    uint8_t* const to = m_kept.get() + m_keptSize;
    if (to != bytes) {
        std::memmove(to, bytes, length);
    }
    m_held.emplace(sector, std::make_pair(m_keptSize, static_cast<uint32_t>(length)));
    m_keptSize += length;
    m_keptLive += length;
}
