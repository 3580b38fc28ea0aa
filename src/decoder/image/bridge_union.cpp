#include "decoder/image/bridge_union.h"

#include "report/xml_escape.h"

#include <algorithm>
#include <utility>

namespace {

// "B" for "\\A\\B".
std::string LeafName(const std::string& path) {
    return path.substr(path.rfind('\\') + 1);
}

// What a hash table spends on an entry beside its key and value.
constexpr size_t kNodeCost = 48;
// What a record held counts beside its text: fixed figures (the 32-bit
// build's sizes), not sizeof, so that one image reaches the bound at the same
// place on every build.
constexpr size_t kHeldString = 24;
constexpr size_t kHeldBetterFolder = 20;
constexpr size_t kHeldLesserFolder = 28;
constexpr size_t kHeldMadeFolder = 64;
constexpr size_t kHeldAddition = 72;

uint64_t NameHash(const std::string& folded) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : folded) {
        h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    return h;
}

size_t StringCost(const std::string& s) {
    return kHeldString + XmlAttributeEscapedLength(s);
}

} // namespace

bool BridgeUnion::Hold(size_t bytes) {
    if (m_held + bytes > m_limits.heldBytes) {
        m_gaps |= static_cast<uint32_t>(ListingGap::ListingBudget);
        return false;
    }
    m_held += bytes;
    return true;
}

const BridgeUnion::BetterFolder* BridgeUnion::Better(uint32_t folder) const {
    return folder < m_better.size() ? &m_better[folder] : nullptr;
}

std::string BridgeUnion::BetterPath(uint32_t folder) const {
    const BetterFolder* f = Better(folder);
    return f && f->pathKept ? m_paths.substr(f->pathBegin, f->pathLength) : std::string();
}

std::string BridgeUnion::UnionPath(uint32_t folder) const {
    return folder < m_betterCount ? BetterPath(folder) : m_made[folder - m_betterCount].path;
}

void BridgeUnion::BetterDirectory(const std::string& path) {
    const uint32_t index = m_betterCount++;
    // A folder not kept still owns its data; the lesser tree cannot find it
    // by its path, nor pair files without data with its own.
    if (m_better.size() != index || !Hold(kHeldBetterFolder)) {
        return;
    }
    BetterFolder& f = m_better.emplace_back();
    f.zeroBegin = static_cast<uint32_t>(m_zeroNames.size());
    std::string folded = PairingName(path);
    if (path.size() < UINT32_MAX - m_paths.size() &&
        Hold(path.size() + folded.size() + kHeldString + kNodeCost)) {
        f.pathBegin = static_cast<uint32_t>(m_paths.size());
        f.pathLength = static_cast<uint32_t>(path.size());
        f.pathKept = true;
        m_paths += path;
        m_byPath.emplace(std::move(folded), index);
    }
}

void BridgeUnion::BetterFile(const DiscFile& file, const DataLocation& location) {
    BetterFolder* f = m_better.size() == m_betterCount ? &m_better.back() : nullptr;
    if (location.size == 0) {
        if (f) {
            ++f->zeroCount;
            if (f->zeroNamesKept && Hold(sizeof(uint64_t))) {
                m_zeroNames.push_back(PairingNameHash(file.name));
            } else {
                f->zeroNamesKept = false;
            }
        }
        return;
    }
    if (f) {
        f->hasData = true;
    }
    // The lesser tree's extents are 32-bit sectors: a location beyond them
    // can't be named there.
    if (location.sector > UINT32_MAX) {
        return;
    }
    if (m_data.size() == m_limits.dataEntries) {
        m_gaps |= static_cast<uint32_t>(ListingGap::ListingBudget);
        return;
    }
    if (m_data.size() == m_data.capacity()) {
        m_data.reserve(
            std::min(m_limits.dataEntries, std::max<size_t>(1024, m_data.size() * 3 / 2)));
    }
    m_data.push_back({location.size, static_cast<uint32_t>(location.sector), m_betterCount - 1});
}

void BridgeUnion::EndBetter() {
    // First folder to name a piece of data owns it.
    std::sort(m_data.begin(), m_data.end(), [](const DataEntry& a, const DataEntry& b) {
        return a.sector != b.sector ? a.sector < b.sector
               : a.size != b.size   ? a.size < b.size
                                    : a.folder < b.folder;
    });
    m_data.erase(std::unique(m_data.begin(), m_data.end(),
                             [](const DataEntry& a, const DataEntry& b) {
                                 return a.sector == b.sector && a.size == b.size;
                             }),
                 m_data.end());
    // Each folder's names of files without data, sorted for lookup.
    for (const BetterFolder& f : m_better) {
        if (f.zeroNamesKept) {
            std::sort(m_zeroNames.begin() + f.zeroBegin,
                      m_zeroNames.begin() + f.zeroBegin + f.zeroCount);
        }
    }
    // Folders by the first folder of the path they lie under.
    const uint32_t kept = static_cast<uint32_t>(m_better.size());
    std::vector<uint32_t> above(kept, kNone);
    for (uint32_t d = 0; d < kept; ++d) {
        const std::string path = BetterPath(d);
        if (path.size() > 1) {
            const auto it = m_byPath.find(PairingName(ParentPath(path)));
            if (it != m_byPath.end()) {
                above[d] = it->second;
            }
        }
    }
    if (!Hold((2 * static_cast<size_t>(kept) + 1) * sizeof(uint32_t) + kept / 8)) {
        return; // nor paired by place, then
    }
    m_childBegin.assign(kept + 1, 0);
    for (const uint32_t a : above) {
        if (a != kNone) {
            ++m_childBegin[a + 1];
        }
    }
    for (uint32_t d = 0; d < kept; ++d) {
        m_childBegin[d + 1] += m_childBegin[d];
    }
    m_children.resize(m_childBegin[kept]);
    std::vector<uint32_t> fill(m_childBegin.begin(), m_childBegin.end() - 1);
    for (uint32_t d = 0; d < kept; ++d) {
        if (above[d] != kNone) {
            m_children[fill[above[d]]++] = d;
        }
    }
    m_taken.assign(kept, false);
    m_nextFree.assign(kept, 0);
    if (!Hold(kept * (sizeof(uint32_t) + sizeof(uint64_t) + kNodeCost))) {
        m_childBegin.clear(); // nor paired by place, then
        m_children.clear();
        return;
    }
    for (uint32_t d = 0; d < kept; ++d) {
        if (above[d] != kNone) {
            m_childByLeaf.emplace(ChildKey(above[d], PairingName(LeafName(BetterPath(d)))), d);
        }
    }
}

uint64_t BridgeUnion::ChildKey(uint32_t parent, const std::string& foldedLeaf) {
    return NameHash(foldedLeaf) ^ (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ull);
}

size_t BridgeUnion::DataEntryOf(const DataLocation& location, size_t& next) const {
    if (location.sector > UINT32_MAX) {
        return m_data.size();
    }
    // The lesser tree names files mostly in the order their data lies: the
    // entry after the last one found is tried before a search. Entries are
    // unique after EndBetter, so an equal one is the only one.
    const size_t at = next;
    const auto is = [&location](const DataEntry& e) {
        return e.sector == location.sector && e.size == location.size;
    };
    if (at < m_data.size() && is(m_data[at])) {
        next = at + 1;
        return at;
    }
    const size_t found = SearchData(location);
    if (found != m_data.size() && is(m_data[found])) {
        next = found + 1;
        return found;
    }
    return m_data.size();
}

size_t BridgeUnion::SearchData(const DataLocation& location) const {
    const auto before = [](const DataEntry& e, const DataLocation& l) {
        return e.sector != l.sector ? e.sector < l.sector : e.size < l.size;
    };
    return static_cast<size_t>(std::lower_bound(m_data.begin(), m_data.end(), location, before) -
                               m_data.begin());
}

uint32_t BridgeUnion::Owner(const DataLocation& location) const {
    if (const size_t at = DataEntryOf(location, m_nextData); at != m_data.size()) {
        return m_data[at].folder;
    }
    const auto added = m_addedOwner.find(location);
    return added != m_addedOwner.end() ? added->second : kNone;
}

bool BridgeUnion::BetterNames(const DataLocation& location) const {
    return DataEntryOf(location, m_nextNamed) != m_data.size();
}

bool BridgeUnion::BetterSector(uint64_t sector) const {
    const auto it = std::lower_bound(m_data.begin(), m_data.end(), sector,
                                     [](const DataEntry& e, uint64_t s) { return e.sector < s; });
    return it != m_data.end() && it->sector == sector;
}

// The folder of counterpart, the better tree's folder the lesser folder's
// parent went to, that the lesser folder at path pairs with: by name, else
// the first without data not yet paired when the lesser folder holds none.
uint32_t BridgeUnion::CounterpartChild(uint32_t counterpart, const std::string& path,
                                       bool lesserHasData) {
    uint32_t target = kNone;
    if (counterpart != kNone && counterpart + 1 < m_childBegin.size()) {
        const uint32_t* begin = m_children.data() + m_childBegin[counterpart];
        const uint32_t* end = m_children.data() + m_childBegin[counterpart + 1];
        // The first of them by name, through the index when it answers
        // for this very name (else a hash collision: looked for in turn).
        const std::string leaf = PairingName(LeafName(path));
        const auto it = m_childByLeaf.find(ChildKey(counterpart, leaf));
        if (it != m_childByLeaf.end() && PairingName(LeafName(BetterPath(it->second))) == leaf) {
            target = it->second;
        } else if (it != m_childByLeaf.end()) {
            for (const uint32_t* c = begin; c != end && target == kNone; ++c) {
                if (PairingName(LeafName(BetterPath(*c))) == leaf) {
                    target = *c;
                }
            }
        }
        // Then the first without data not yet paired: folders only ever
        // become paired, so where the last search ended is kept.
        if (target == kNone && !lesserHasData) {
            uint32_t& next = m_nextFree[counterpart];
            while (begin + next != end && (m_better[begin[next]].hasData || m_taken[begin[next]])) {
                ++next;
            }
            if (begin + next != end) {
                target = begin[next];
            }
        }
    }
    return target;
}

// target's files without data are its own and those added to it before.
void BridgeUnion::MatchZeroNames(uint32_t target, const DiscDirectory& dir,
                                 std::vector<size_t>& zeros) {
    // Looked up, not copied: many lesser folders may pair with one
    // folder of many such files.
    const uint64_t* own = nullptr;
    uint32_t ownCount = 0;
    uint64_t mine = 0;
    if (const BetterFolder* f = target < m_betterCount ? Better(target) : nullptr) {
        mine += f->zeroCount;
        if (f->zeroNamesKept) {
            own = m_zeroNames.data() + f->zeroBegin;
            ownCount = f->zeroCount;
        }
    } else if (target < m_betterCount) {
        m_gaps |= static_cast<uint32_t>(ListingGap::ListingBudget);
    }
    const auto added = m_addedZeroNames.find(target);
    if (added != m_addedZeroNames.end()) {
        mine += added->second.total;
    }
    std::vector<std::pair<uint64_t, size_t>>& byHash = m_zeroHashes;
    byHash.clear();
    for (const size_t f : zeros) {
        byHash.emplace_back(PairingNameHash(dir.files[f].name), f);
    }
    const auto named = [&](uint64_t h) {
        const auto [first, last] = std::equal_range(own, own + ownCount, h);
        uint64_t count = static_cast<uint64_t>(last - first);
        if (added != m_addedZeroNames.end()) {
            const auto it = added->second.names.find(h);
            count += it != added->second.names.end() ? it->second : 0;
        }
        return count;
    };
    UnpairedFilesWithoutData(byHash, named, mine, zeros);
}

void BridgeUnion::LesserDirectory(DiscDirectory&& dir, const std::vector<DataLocation>& locations) {
    auto locationOf = [&](size_t f) {
        return f < locations.size() ? locations[f] : DataLocation{};
    };
    const bool boot = dir.path == "\\[BOOT]";
    // Kept from folder to folder: a folder's worth of allocations each time
    // would cost more than the folder's own work.
    std::vector<size_t>& orphans = m_orphans;
    std::vector<size_t>& zeros = m_zeros;
    orphans.clear();
    zeros.clear();
    uint32_t target = kNone;
    for (size_t f = 0; f < dir.files.size(); ++f) {
        const DataLocation l = locationOf(f);
        if (l.size == 0) {
            zeros.push_back(f);
            continue;
        }
        const uint32_t owner = Owner(l);
        if (owner != kNone) {
            target = target == kNone ? owner : target;
        } else if (!(boot && BetterSector(l.sector))) {
            orphans.push_back(f);
        }
    }
    const bool lesserHasData = target != kNone || !orphans.empty();
    const auto parent =
        dir.path.size() > 1 ? m_lesserByPath.find(ParentPath(dir.path)) : m_lesserByPath.end();
    std::string place = dir.path;
    if (parent != m_lesserByPath.end()) {
        const LesserFolder& p = m_lesser[parent->second];
        const std::string above = p.mapped != kNone ? UnionPath(p.mapped) : p.place;
        place = (above.size() == 1 ? above : above + "\\") + LeafName(dir.path);
    }
    if (target == kNone && parent != m_lesserByPath.end()) {
        target = CounterpartChild(m_lesser[parent->second].mapped, dir.path, lesserHasData);
    }
    for (const std::string* path : {&place, &dir.path}) {
        const auto it = target == kNone ? m_byPath.find(PairingName(*path)) : m_byPath.end();
        target = it != m_byPath.end() ? it->second : target;
    }
    if (target < m_taken.size()) {
        m_taken[target] = true;
    }
    // Kept for the folders below it; one not kept leaves them placed by their
    // own path.
    uint32_t self = kNone;
    const size_t cost = kHeldLesserFolder + StringCost(dir.path) + kNodeCost +
                        (target == kNone ? StringCost(place) : 0);
    if (Hold(cost)) {
        self = static_cast<uint32_t>(m_lesser.size());
        m_lesser.push_back({target, target == kNone ? place : std::string()});
        m_lesserByPath.emplace(dir.path, self);
    }
    if (orphans.empty() && zeros.empty()) {
        return;
    }

    std::vector<size_t>& add = orphans;
    if (!zeros.empty()) {
        // Files without data: paired by name with the folder's own, then in
        // order, and only those beyond are added.
        if (target != kNone) {
            MatchZeroNames(target, dir, zeros);
        }
        add.insert(add.end(), zeros.begin(), zeros.end());
    }
    if (add.empty()) {
        return;
    }
    if (target == kNone) {
        if (!Hold(kHeldMadeFolder + StringCost(place) * 2 + kNodeCost)) {
            return;
        }
        target = m_betterCount + static_cast<uint32_t>(m_made.size());
        if (self != kNone) {
            m_lesser[self] = {target, std::string()};
        }
        m_byPath.emplace(PairingName(place), target);
        m_made.push_back({std::move(place), dir.time, {}});
    }
    for (const size_t f : add) {
        const DataLocation l = locationOf(f);
        DiscFile& file = dir.files[f];
        if (!Hold(kHeldAddition + StringCost(file.name) +
                  (l.size != 0 ? sizeof(DataLocation) : 2 * sizeof(uint64_t)) + kNodeCost)) {
            continue;
        }
        if (l.size != 0) {
            if (Owner(l) == kNone) {
                m_addedOwner.emplace(l, target); // named once, however many trees name it
            }
        } else {
            AddedZeros& zeros = m_addedZeroNames[target];
            ++zeros.total;
            ++zeros.names[PairingNameHash(file.name)];
        }
        if (target >= m_betterCount) {
            m_made[target - m_betterCount].files.push_back(std::move(file));
        } else {
            m_additionsSorted =
                m_additionsSorted && (m_additions.empty() || m_additions.back().folder <= target);
            m_additions.push_back({target, std::move(file)});
        }
    }
}

void BridgeUnion::BeginLesser() {
    m_lesser.clear();
    m_lesserByPath.clear();
    m_taken.assign(m_taken.size(), false);
    m_nextFree.assign(m_nextFree.size(), 0);
}

BridgeUnion::Output BridgeUnion::ListThrough(ListingSink& out) {
    if (!m_additionsSorted) {
        std::stable_sort(m_additions.begin(), m_additions.end(),
                         [](const Addition& a, const Addition& b) { return a.folder < b.folder; });
        m_additionsSorted = true;
    }
    return Output(*this, out);
}

void BridgeUnion::Output::Header(const std::string& volumeIdentifier,
                                 const std::optional<DiscTime>& creationTime,
                                 const std::optional<DiscTime>& modificationTime) {
    m_out.Header(volumeIdentifier, creationTime, modificationTime);
}

void BridgeUnion::Output::BeginDirectory(const std::string& path,
                                         const std::optional<DiscTime>& time) {
    m_out.BeginDirectory(path, time);
}

void BridgeUnion::Output::File(const DiscFile& file) {
    m_out.File(file);
}

void BridgeUnion::Output::EndDirectory() {
    const std::vector<Addition>& additions = m_bridge.m_additions;
    while (m_next < additions.size() && additions[m_next].folder <= m_directory) {
        if (additions[m_next].folder == m_directory) {
            m_out.File(additions[m_next].file);
        }
        ++m_next;
    }
    ++m_directory;
    m_out.EndDirectory();
}

void BridgeUnion::ListMadeDirectories(DiscListing& listing) {
    for (MadeFolder& made : m_made) {
        listing.Emit({std::move(made.path), made.time, std::move(made.files)});
    }
    m_made.clear();
}
