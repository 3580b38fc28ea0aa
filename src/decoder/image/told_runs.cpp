#include "decoder/image/told_runs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kRunBytes = 256 * 1024; // one read, at most
constexpr uint64_t kGapBytes = 16 * 1024;  // read through between two ranges
constexpr size_t kKeptBytes = 4u << 20;    // kept at once

// The bytes of a sector before the zeros that end it.
uint32_t UsedLength(const uint8_t* sector, uint32_t length) {
    while (length != 0 && sector[length - 1] == 0) {
        --length;
    }
    return length;
}

} // namespace

void ToldRuns::Tell(uint64_t offset, uint64_t length) {
    // A range told again once read ahead (a directory named twice) is read
    // by the caller: what it reads again is not kept twice.
    const uint64_t first = offset / kSector, sectors = m_size / kSector;
    const uint64_t count = (offset % kSector + length + kSector - 1) / kSector;
    if (length != 0 && count <= kLongestSectors && first < sectors && m_fetched.count(first) == 0) {
        m_expected.emplace(first, std::min(first + count, sectors));
    }
}

bool ToldRuns::Holds(uint64_t sector, bool readRun) {
    if (m_held.count(sector) != 0) {
        return true;
    }
    const auto at = m_expected.lower_bound({sector + 1, 0});
    if (at == m_expected.begin() || std::prev(at)->second <= sector) {
        return false;
    }
    // Bytes read ahead come to at most twice the image's; a range read
    // otherwise is not read again with its neighbours.
    if (!readRun || m_runBytes > 2 * m_size) {
        m_expected.erase(std::prev(at));
        return false;
    }
    ReadAround(std::prev(at));
    return m_held.count(sector) != 0;
}

bool ToldRuns::Serve(uint64_t offset, void* out, size_t length, bool readRun) {
    if (length == 0 || Idle()) {
        return false;
    }
    const uint64_t first = offset / kSector, last = (offset + length - 1) / kSector;
    if (last - first >= kLongestSectors) {
        return false;
    }
    for (uint64_t s = first; s <= last; ++s) {
        if (!Holds(s, readRun)) {
            return false;
        }
    }
    // Served once: the caller keeps what it reads, and room is given back.
    auto* to = static_cast<uint8_t*>(out);
    for (uint64_t s = first; s <= last; ++s) {
        const auto held = m_held.find(s);
        const uint64_t within = std::max(offset, s * kSector) - s * kSector;
        const uint64_t part = std::min(offset + length, (s + 1) * kSector) - s * kSector - within;
        const auto [at, used] = held->second;
        const uint64_t kept = within < used ? std::min<uint64_t>(part, used - within) : 0;
        std::memcpy(to, m_kept.get() + at + within, kept);
        std::memset(to + kept, 0, part - kept);
        to += part;
        m_held.erase(held);
        m_keptLive -= used;
    }
    if (m_held.empty()) {
        m_keptSize = 0;
        m_keptLive = 0;
    }
    return true;
}

void ToldRuns::ReadAround(std::set<std::pair<uint64_t, uint64_t>>::iterator at) {
    // The run: this range, then its neighbours on either side while each
    // lies within a short gap of the run and the run stays one read.
    const uint64_t runSectors = kRunBytes / kSector, gapSectors = kGapBytes / kSector;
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
    const size_t bytes = static_cast<size_t>((end - begin) * kSector);
    // Served sectors give their room back before the buffer grows on: only
    // what is held, and a run, is ever in memory.
    if (m_keptSize > 2 * m_keptLive + kRunBytes) {
        Compact();
    }
    if (m_keptSize + bytes > kKeptBytes) {
        m_expected.erase(at); // no room: read by the caller as it would be
        return;
    }
    if (!m_kept) {
        m_kept = std::make_unique_for_overwrite<uint8_t[]>(kKeptBytes);
    }
    m_runBytes += bytes;
    uint8_t* const run = m_kept.get() + m_keptSize;
    m_reading = true;
    const bool read = m_image.ReadAt(begin * kSector, run, bytes);
    m_reading = false;
    if (!read) {
        m_expected.erase(at);
        return;
    }
    // Sectors are kept in the order they lie, so each moves down, if at all.
    for (auto it = first; it != last;) {
        for (uint64_t s = it->first; s < std::min(it->second, end); ++s) {
            Keep(s, run + (s - begin) * kSector);
        }
        m_fetched.insert(it->first);
        it = m_expected.erase(it);
    }
}

// Sectors still held move down over those served, in the order they lie.
void ToldRuns::Compact() {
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

void ToldRuns::Keep(uint64_t sector, const uint8_t* bytes) {
    if (m_held.count(sector) != 0) {
        return;
    }
    const uint32_t used = UsedLength(bytes, kSector);
    uint8_t* const to = m_kept.get() + m_keptSize;
    if (to != bytes) {
        std::memmove(to, bytes, used);
    }
    m_held.emplace(sector, std::make_pair(m_keptSize, used));
    m_keptSize += used;
    m_keptLive += used;
}
