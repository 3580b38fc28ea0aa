#pragma once
// The merge of a disc's trees into one listing. Trees that name one file
// give the same place for its data, so a lesser tree's file pairs with the
// listed file whose data lies where its own does, wherever the preferred tree
// lists it; files without data pair by name, then in order, within the folders
// paired; a file whose data no tree listed yet is added under the lesser
// tree's path, once however many trees name it. A wrong pairing can so put a
// file in another folder, never drop it nor list it twice.
//
// The drivers choose only the order of the walks: a volume's ISO 9660 trees
// in step, one union folder at a time (iso9660/iso9660_union.cpp, folders
// paired by name first), or the better tree walked twice with each lesser
// tree between (image/bridge_union.cpp, folders paired by their data first).
// What either holds for the merge is counted by one MergeBudget, in the fixed
// figures below, so that an image reaches the bound at the same place on
// every build.
#include "decoder/image/disc_listing.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

// What a record held counts beside its text: the 32-bit build's sizes, not
// sizeof.
constexpr uint64_t kHeldFile = 88;         // a file of a folder being read
constexpr uint64_t kHeldDirectory = 60;    // a subfolder named by it
constexpr uint64_t kHeldPending = 104;     // a union folder still to be read
constexpr uint64_t kHeldDataKey = 16;      // where a file's data lies
constexpr uint64_t kHeldClaimWalk = 12;    // a folder the claims walk has still to read
constexpr uint64_t kHeldLesserEntry = 64;  // data listed from a lesser tree, in a hash set
constexpr uint64_t kHeldNode = 48;         // a hash table's own part of an entry
constexpr uint64_t kHeldString = 24;       // a string beside its text
constexpr uint64_t kHeldBetterFolder = 20; // a folder of a better tree walked first
constexpr uint64_t kHeldLesserFolder = 28; // a lesser tree's folder and where it went
constexpr uint64_t kHeldMadeFolder = 64;   // a folder only a lesser tree has
constexpr uint64_t kHeldAddition = 72;     // a file a lesser tree adds
constexpr uint64_t kHeldNameHash = 8;      // a folded name as a number
constexpr uint64_t kHeldIndex = 4;         // a folder's number
constexpr uint64_t kHeldLocation = 16;     // a DataLocation

// What the merge holds at once, against its bound.
class MergeBudget {
public:
    explicit MergeBudget(uint64_t limit) : m_limit(limit) {}

    // Holds bytes when they fit; else holds nothing and says so in Gaps.
    bool Hold(uint64_t bytes) {
        if (m_held + bytes > m_limit) {
            m_gaps |= static_cast<uint32_t>(ListingGap::ListingBudget);
            return false;
        }
        m_held += bytes;
        return true;
    }
    // Counts bytes whether they fit or not; false when they don't. Once past
    // the bound the budget stays Full (a walk stops there).
    bool Charge(uint64_t bytes) {
        m_held += bytes;
        if (m_held > m_limit) {
            m_full = true;
            m_gaps |= static_cast<uint32_t>(ListingGap::ListingBudget);
            return false;
        }
        return true;
    }
    // What a driver holds after it released a folder's worth.
    void SetHeld(uint64_t held) { m_held = held; }
    uint64_t Held() const { return m_held; }
    uint64_t Limit() const { return m_limit; }
    uint64_t Room() const { return m_limit - std::min(m_limit, m_held); }
    bool Full() const { return m_full; }
    // ListingGap bits for what did not fit.
    uint32_t Gaps() const { return m_gaps; }

private:
    uint64_t m_limit;
    uint64_t m_held = 0;
    bool m_full = false;
    uint32_t m_gaps = 0;
};

// Nothing kept beside an entry of ListedData.
struct NoDataNote {};

// Where the data the merge lists lies: the preferred tree's, each with the
// first folder that names it and a Note (a table, searched once it is whole),
// and what lesser trees added (with the folder they added it to).
template <class Note = NoDataNote> class ListedData {
public:
    static constexpr uint32_t kNoFolder = UINT32_MAX;

    // The preferred tree's data, before Seal; a lesser tree's extents are
    // 32-bit sectors, so data beyond them is never asked for.
    void AddPreferred(uint32_t sector, uint64_t size, uint32_t folder, const Note& note = {}) {
        m_preferred.push_back(
            {sector, folder, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), note});
    }
    size_t PreferredCount() const { return m_preferred.size(); }
    // Sorts the table; of one piece of data named twice the first folder
    // keeps it.
    void Seal() {
        std::sort(m_preferred.begin(), m_preferred.end(), [](const Entry& a, const Entry& b) {
            return a.sector != b.sector   ? a.sector < b.sector
                   : a.Size() != b.Size() ? a.Size() < b.Size()
                                          : a.folder < b.folder;
        });
        m_preferred.erase(std::unique(m_preferred.begin(), m_preferred.end(),
                                      [](const Entry& a, const Entry& b) {
                                          return a.sector == b.sector && a.Size() == b.Size();
                                      }),
                          m_preferred.end());
        m_preferred.shrink_to_fit();
    }

    // The folder that lists the preferred tree's data at location; kNoFolder
    // for none. next: the entry tried first, after the one found last (trees
    // name files mostly in the order their data lies).
    uint32_t PreferredFolder(const DataLocation& location, size_t& next) const {
        const size_t at = EntryOf(location, next);
        return at != m_preferred.size() ? m_preferred[at].folder : kNoFolder;
    }
    bool Preferred(const DataLocation& location, size_t& next) const {
        return EntryOf(location, next) != m_preferred.size();
    }
    // The note kept with the preferred tree's data at location, and its folder; nullptr for none.
    const Note* PreferredNote(const DataLocation& location, size_t& next, uint32_t& folder) const {
        const size_t at = EntryOf(location, next);
        if (at == m_preferred.size()) {
            return nullptr;
        }
        folder = m_preferred[at].folder;
        return &m_preferred[at].note;
    }
    bool Preferred(const DataLocation& location) const {
        size_t next = m_preferred.size();
        return EntryOf(location, next) != m_preferred.size();
    }
    // Whether some preferred data starts at sector.
    bool PreferredSector(uint64_t sector) const {
        const auto it = std::lower_bound(m_preferred.begin(), m_preferred.end(), sector,
                                         [](const Entry& e, uint64_t s) { return e.sector < s; });
        return it != m_preferred.end() && it->sector == sector;
    }

    // The folder a lesser tree's data went to; kNoFolder for none.
    uint32_t AddedFolder(const DataLocation& location) const {
        const auto it = m_added.find(location);
        return it != m_added.end() ? it->second : kNoFolder;
    }
    // The folder that lists the data at location, the preferred tree's or
    // a lesser one's; kNoFolder for none.
    uint32_t Owner(const DataLocation& location, size_t& next) const {
        const uint32_t preferred = PreferredFolder(location, next);
        return preferred != kNoFolder || m_added.empty() ? preferred : AddedFolder(location);
    }
    // Whether the merge lists the data at location already.
    bool Listed(const DataLocation& location) const {
        return Preferred(location) || m_added.count(location) != 0;
    }
    // False when it was added before.
    bool Add(const DataLocation& location, uint32_t folder) {
        return m_added.emplace(location, folder).second;
    }

private:
    // Of 32-bit parts only: a note of them adds its own size, no padding.
    struct Entry {
        uint32_t sector;
        uint32_t folder;
        uint32_t sizeLow, sizeHigh;
        [[no_unique_address]] Note note;
        uint64_t Size() const { return uint64_t{sizeHigh} << 32 | sizeLow; }
    };
    struct LocationHash {
        size_t operator()(const DataLocation& l) const {
            return std::hash<uint64_t>()(l.sector * 0x9E3779B97F4A7C15ull ^ l.size);
        }
    };
    size_t EntryOf(const DataLocation& location, size_t& next) const {
        if (location.sector > UINT32_MAX) {
            return m_preferred.size();
        }
        // Entries are unique after Seal, so an equal one is the only one.
        const auto is = [&location](const Entry& e) {
            return e.sector == location.sector && e.Size() == location.size;
        };
        if (next < m_preferred.size() && is(m_preferred[next])) {
            return next++;
        }
        const size_t found = Search(location);
        if (found != m_preferred.size() && is(m_preferred[found])) {
            next = found + 1;
            return found;
        }
        return m_preferred.size();
    }
    // Apart, so that the common case above stays small.
    [[gnu::noinline]] size_t Search(const DataLocation& location) const {
        const auto before = [](const Entry& e, const DataLocation& l) {
            return e.sector != l.sector ? e.sector < l.sector : e.Size() < l.size;
        };
        return static_cast<size_t>(
            std::lower_bound(m_preferred.begin(), m_preferred.end(), location, before) -
            m_preferred.begin());
    }

    // In blocks: no reallocation holds the table twice.
    std::deque<Entry> m_preferred;
    std::unordered_map<DataLocation, uint32_t, LocationHash> m_added;
};

// Files without data pair by name, then in order. zeros: a lesser folder's
// such files as (PairingNameHash, index), in any order; named(hash): how many
// of the paired folder's files without data carry that name; listed: how
// many it has in all. Leaves in unpaired the indices of the lesser files that
// pair with none, in their order; zeros is sorted on return.
template <class Named>
void UnpairedFilesWithoutData(std::vector<std::pair<uint64_t, size_t>>& zeros, const Named& named,
                              uint64_t listed, std::vector<size_t>& unpaired) {
    std::sort(zeros.begin(), zeros.end());
    unpaired.clear();
    uint64_t matched = 0;
    for (size_t i = 0; i < zeros.size();) {
        const uint64_t h = zeros[i].first;
        size_t same = i;
        while (same < zeros.size() && zeros[same].first == h) {
            ++same;
        }
        // Of the names alike, the first ones in the lesser folder's order.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(named(h), same - i));
        matched += take;
        for (size_t j = i + take; j < same; ++j) {
            unpaired.push_back(zeros[j].second);
        }
        i = same;
    }
    std::sort(unpaired.begin(), unpaired.end());
    // The rest pair in order with the folder's files no name paired.
    const size_t inOrder = static_cast<size_t>(
        std::min<uint64_t>(listed - std::min(listed, matched), unpaired.size()));
    unpaired.erase(unpaired.begin(), unpaired.begin() + static_cast<ptrdiff_t>(inOrder));
}
