/*
 * Finds a sector's bit by page, then word, then bit; Insert allocates pages on demand, while
 * Contains treats an absent page as empty.
 */
#include "decoder/image/sector_set.h"

void SectorSet::Reset(uint64_t sectors) {
    m_sectors = sectors;
    m_pages.clear();
    // Rounds up for a partial last page: 32769 sectors get two entries.
    m_pages.resize(static_cast<size_t>(sectors / kSectorsPerPage + 1));
    m_beyond.clear();
}

bool SectorSet::Insert(uint64_t sector) {
    if (sector >= m_sectors) {
        // Under Refused, && short-circuits, so m_beyond never grows.
        return m_outside == Outside::NewOnce && m_beyond.insert(sector).second;
    }
    std::unique_ptr<uint64_t[]>& page = m_pages[static_cast<size_t>(sector / kSectorsPerPage)];
    if (!page) {
        // make_unique zeroes the words, so a new page holds no sectors.
        page = std::make_unique<uint64_t[]>(kSectorsPerPage / 64);
    }
    uint64_t& word = page[sector % kSectorsPerPage / 64];
    const uint64_t bit = uint64_t{1} << (sector % 64);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh;
}

bool SectorSet::Contains(uint64_t sector) const {
    if (sector >= m_sectors) {
        return false;
    }
    const std::unique_ptr<uint64_t[]>& page =
        m_pages[static_cast<size_t>(sector / kSectorsPerPage)];
    return page && (page[sector % kSectorsPerPage / 64] & (uint64_t{1} << (sector % 64))) != 0;
}
