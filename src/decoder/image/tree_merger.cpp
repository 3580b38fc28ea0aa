/*
 * Keeps a table of where data lies, sorted, and answers lookups in it by binary search. Seal has
 * to run after the last entry goes in and before the first lookup, since both lookups rely on its
 * order by sector, then size.
 */
#include "decoder/image/tree_merger.h"

void ListedData::Seal() {
    std::sort(m_preferred.begin(), m_preferred.end(), [](const Entry& a, const Entry& b) {
        return a.sector != b.sector ? a.sector < b.sector
               : a.size != b.size   ? a.size < b.size
                                    : a.folder < b.folder;
    });
    // The sort put the lowest folder first among entries of equal sector and size, and unique
    // keeps the first: of folders 7 and 3 naming the same data, 3 stays.
    m_preferred.erase(std::unique(m_preferred.begin(), m_preferred.end(),
                                  [](const Entry& a, const Entry& b) {
                                      return a.sector == b.sector && a.size == b.size;
                                  }),
                      m_preferred.end());
    m_preferred.shrink_to_fit();
}

size_t ListedData::Search(const DataLocation& location) const {
    const auto before = [](const Entry& e, const DataLocation& l) {
        return e.sector != l.sector ? e.sector < l.sector : e.size < l.size;
    };
    return static_cast<size_t>(
        std::lower_bound(m_preferred.begin(), m_preferred.end(), location, before) -
        m_preferred.begin());
}

bool ListedData::PreferredSector(uint64_t sector) const {
    const auto it = std::lower_bound(m_preferred.begin(), m_preferred.end(), sector,
                                     [](const Entry& e, uint64_t s) { return e.sector < s; });
    return it != m_preferred.end() && it->sector == sector;
}
