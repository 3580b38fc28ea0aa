/*
 * Joins the directory trees of one disc: the better tree is listed as it is, and lesser trees add
 * the files, names and folders it lacks. The better tree is told first through BetterDirectory and
 * BetterFile, and EndBetter then builds the lookups. After that each lesser tree begins with
 * BeginLesser and hands in its folders and names, to be compared with the union so far.
 * ListThrough gives a sink for a second pass over the better tree, which slips the held files in
 * by folder number and gathers other names by file ordinal, so both passes must bring the same
 * folders and files in the same order. Memory is asked of Hold before things are kept, and a
 * refusal means less is paired or added.
 */
#include "decoder/image/bridge_union.h"

#include "report/xml_escape.h"

#include <algorithm>
#include <random>
#include <utility>

namespace {

// "B" for "\\A\\B".
std::string LeafName(const std::string& path) {
    // Without a backslash rfind gives npos, and npos + 1 is 0, so the whole string is returned.
    // The root gives an empty name.
    return path.substr(path.rfind('\\') + 1);
}

// The cast keeps characters above 127 from being sign-extended into the upper bits. Different
// names can still share a hash, so CounterpartChild compares the names themselves after a hit.
uint64_t NameHash(const std::string& folded) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : folded) {
        h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    return h;
}

uint64_t StringCost(const std::string& s) {
    return kHeldString + XmlAttributeEscapedLength(s);
}

} // namespace

// Keyed anew for each disc: its names can't be made to share a fingerprint.
BridgeUnion::BridgeUnion(Limits limits)
    : m_limits(limits), m_budget(limits.heldBytes), m_fingerprintKey([] {
          // Two draws make up the 64 bits; the first is widened before the shift so that it isn't
          // lost.
          std::random_device random;
          return uint64_t{random()} << 32 | random();
      }()) {}

const BridgeUnion::BetterFolder* BridgeUnion::Better(uint32_t folder) const {
    // m_better can hold fewer folders than were counted, so a valid folder number may still have
    // no entry here.
    return folder < m_better.size() ? &m_better[folder] : nullptr;
}

// Paths lie end to end in one string, cut out by offset and length. A folder whose path wasn't
// kept gives an empty string, which callers must not take for the root.
std::string BridgeUnion::BetterPath(uint32_t folder) const {
    const BetterFolder* f = Better(folder);
    return f && f->pathKept ? m_paths.substr(f->pathBegin, f->pathLength) : std::string();
}

std::string BridgeUnion::UnionPath(uint32_t folder) const {
    // One numbering for both kinds: the better tree's folders come first, made ones after. With 40
    // better folders, number 42 is m_made[2]. The count must therefore stay fixed once a folder is
    // made.
    return folder < m_betterCount ? BetterPath(folder) : m_made[folder - m_betterCount].path;
}

void BridgeUnion::BetterDirectory(const std::string& path) {
    // Counted even when the folder isn't kept, because the listing pass numbers folders by
    // counting them too.
    const uint32_t index = m_betterCount++;
    // A folder not kept still owns its data; the lesser tree cannot find it
    // by its path, nor pair files without data with its own.
    if (m_better.size() != index || !Hold(kHeldBetterFolder)) {
        // After one refusal the sizes differ for good, so later folders aren't kept either. That
        // is what keeps m_better[i] the entry of folder i.
        return;
    }
    BetterFolder& f = m_better.emplace_back();
    // The folder's hashes follow from here without a break, as its files arrive before the next
    // folder begins.
    f.zeroBegin = static_cast<uint32_t>(m_zeroNames.size());
    std::string folded = PairingName(path);
    // Offsets into the common string are 32 bits wide, so it must not outgrow them. A folder
    // without its path still counts its files and can own data.
    if (path.size() < UINT32_MAX - m_paths.size() &&
        Hold(path.size() + folded.size() + kHeldString + kHeldNode)) {
        f.pathBegin = static_cast<uint32_t>(m_paths.size());
        f.pathLength = static_cast<uint32_t>(path.size());
        f.pathKept = true;
        m_paths += path;
        // emplace leaves an existing entry alone, so of two paths that fold alike the first is
        // found.
        m_byPath.emplace(std::move(folded), index);
    }
}

void BridgeUnion::BetterFile(const DiscFile& file, const DataLocation& location) {
    // Null when the current folder wasn't kept. A folder must have been announced before its first
    // file.
    BetterFolder* f = m_better.size() == m_betterCount ? &m_better.back() : nullptr;
    // Counts files without data as well, so that it agrees with the ordinal Output::File counts
    // later.
    const uint32_t ordinal = m_betterFiles++;
    if (location.size == 0) {
        if (f) {
            ++f->zeroCount;
            // One refused hash gives up the folder's names for good, while the count goes on.
            // Afterwards zeroCount no longer tells how many hashes are stored, so the flag must be
            // tested before the range is used.
            if (f->zeroNamesKept && Hold(kHeldNameHash)) {
                m_zeroNames.push_back(PairingNameHash(file.name));
            } else {
                f->zeroNamesKept = false;
            }
        }
        return;
    }
    if (f) {
        // Set ahead of the limits below, so a file whose location can't be registered still keeps
        // its folder from being paired as one without data.
        f->hasData = true;
    }
    // The lesser tree's extents are 32-bit sectors: a location beyond them
    // can't be named there.
    if (location.sector > UINT32_MAX) {
        return;
    }
    if (m_data.PreferredCount() == m_limits.dataEntries) {
        m_gaps |= static_cast<uint32_t>(ListingGap::ListingBudget);
        return;
    }
    const uint64_t fingerprint = LimitsFingerprint(file.name, m_fingerprintKey);
    // m_betterCount - 1 is the folder now open. The fingerprint goes in as two 32-bit halves, the
    // low one first.
    m_data.AddPreferred(
        static_cast<uint32_t>(location.sector), location.size, m_betterCount - 1,
        {ordinal, static_cast<uint32_t>(fingerprint), static_cast<uint32_t>(fingerprint >> 32)});
}

void BridgeUnion::EndBetter() {
    // First folder to name a piece of data owns it.
    m_data.Seal();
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
        // Passes over the root and also folders whose path wasn't kept, which come back empty.
        // Both stay without a parent, and so are nobody's child.
        if (path.size() > 1) {
            const auto it = m_byPath.find(PairingName(ParentPath(path)));
            if (it != m_byPath.end()) {
                above[d] = it->second;
            }
        }
    }
    // Pays for m_childBegin with one index more than there are folders, m_children with at most
    // one for each, and a bit for each in m_taken. On refusal m_childBegin stays empty, which
    // turns CounterpartChild off.
    if (!Hold((2 * uint64_t{kept} + 1) * kHeldIndex + kept / 8)) {
        return; // nor paired by place, then
    }
    m_childBegin.assign(kept + 1, 0);
    // Counts the children one place to the right, then sums up. If folders 1 and 2 lie under 0 and
    // folder 3 under 1, the counts 0, 2, 1, 0, 0 become 0, 2, 3, 3, 3: folder 0 has places 0 and
    // 1, folder 1 has place 2.
    for (const uint32_t a : above) {
        if (a != kNone) {
            ++m_childBegin[a + 1];
        }
    }
    for (uint32_t d = 0; d < kept; ++d) {
        m_childBegin[d + 1] += m_childBegin[d];
    }
    m_children.resize(m_childBegin[kept]);
    // A copy serves as the write positions, so the beginnings themselves stay intact. Filling in
    // rising folder number leaves children in the order the tree listed them.
    std::vector<uint32_t> fill(m_childBegin.begin(), m_childBegin.end() - 1);
    for (uint32_t d = 0; d < kept; ++d) {
        if (above[d] != kNone) {
            m_children[fill[above[d]]++] = d;
        }
    }
    m_taken.assign(kept, false);
    m_nextFree.assign(kept, 0);
    if (!Hold(kept * (kHeldIndex + kHeldNameHash + kHeldNode))) {
        m_childBegin.clear(); // nor paired by place, then
        m_children.clear();
        return;
    }
    for (uint32_t d = 0; d < kept; ++d) {
        if (above[d] != kNone) {
            // When two children get the same key the first stays; CounterpartChild reckons with
            // that.
            m_childByLeaf.emplace(ChildKey(above[d], PairingName(LeafName(BetterPath(d)))), d);
        }
    }
}

uint64_t BridgeUnion::ChildKey(uint32_t parent, const std::string& foldedLeaf) {
    // The multiplier is odd, so one leaf name under two parents can't give the same key. Two
    // different names still can.
    return NameHash(foldedLeaf) ^ (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ull);
}

bool BridgeUnion::BetterNames(const DataLocation& location) const {
    return m_data.Preferred(location, m_nextNamed);
}

void BridgeUnion::LesserName(const char* folder, const std::string& path, const DiscFile& file,
                             const DataLocation& location, bool hfs) {
    uint32_t owner = kNone;
    // Nothing is held for a file without data or a name, for a null folder, or for data the better
    // tree doesn't name.
    const NameNote* note = location.size != 0 && !file.name.empty() && folder
                               ? m_data.PreferredNote(location, m_nextNote, owner)
                               : nullptr;
    if (!note) {
        return;
    }
    // The name's fingerprint is compared first, and the paths only when it agrees. A file with the
    // same name in the same folder adds nothing.
    if (note->Fingerprint() == LimitsFingerprint(file.name, m_fingerprintKey) &&
        SameFolder(owner, path, hfs)) {
        return;
    }
    if (!Hold(kHeldAddition + StringCost(file.name) + StringCost(path) + 2 * kHeldIndex)) {
        return;
    }
    // Stays true while ordinals don't fall, so that ListThrough can skip its sort: 3, 3, 7 keep
    // it, a following 5 clears it.
    m_lesserNamesSorted =
        m_lesserNamesSorted && (m_lesserNames.empty() || m_lesserNames.back().file <= note->file);
    m_lesserNames.push_back({note->file, folder, hfs, path, file});
}

// Asked for each file: a folder's files mostly lie in one folder of the better tree.
bool BridgeUnion::SameFolder(uint32_t folder, const std::string& path, bool hfs) {
    if (folder != m_sameFolder.folder || hfs != m_sameFolder.hfs || path != m_sameFolder.path) {
        // If the better folder or its path wasn't kept, the answer is false and the name is held.
        // Output::File compares it again once the listing gives it the real path.
        const BetterFolder* f = Better(folder);
        m_sameFolder = {folder, hfs,
                        f && f->pathKept && SamePathWithinLimits(BetterPath(folder), path, hfs),
                        path};
    }
    return m_sameFolder.same;
}

// The folder of counterpart, the better tree's folder the lesser folder's
// parent went to, that the lesser folder at path pairs with: by name, else
// the first without data not yet paired when the lesser folder holds none.
uint32_t BridgeUnion::CounterpartChild(uint32_t counterpart, const std::string& path,
                                       bool lesserHasData) {
    uint32_t target = kNone;
    // m_childBegin has one entry more than the folders kept, so this turns away folders not kept
    // and made ones, whose numbers lie beyond, and everything when the index is empty.
    if (counterpart != kNone && counterpart + 1 < m_childBegin.size()) {
        const uint32_t* begin = m_children.data() + m_childBegin[counterpart];
        const uint32_t* end = m_children.data() + m_childBegin[counterpart + 1];
        // The first of them by name, through the index when it answers
        // for this very name (else a hash collision: looked for in turn).
        const std::string leaf = PairingName(LeafName(path));
        const auto it = m_childByLeaf.find(ChildKey(counterpart, leaf));
        // No entry under the key means that no child has this name, since every child's key was
        // put in. A child found by name is taken even if another folder was paired with it before.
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
            // A reference, so the position lasts from call to call until BeginLesser sets it back.
            uint32_t& next = m_nextFree[counterpart];
            // With children A holding data and B and C without, the first search stops at B. It
            // gives B again until LesserDirectory marks it as taken, and then C.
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
    // A better folder that was kept brings its own count and perhaps its hashes. A made folder has
    // only what was added to it.
    if (const BetterFolder* f = target < m_betterCount ? Better(target) : nullptr) {
        mine += f->zeroCount;
        if (f->zeroNamesKept) {
            own = m_zeroNames.data() + f->zeroBegin;
            ownCount = f->zeroCount;
        }
    } else if (target < m_betterCount) {
        // The folder is the better tree's but wasn't kept, so how many files without data it has
        // is unknown; the gap says that the pairing may be off.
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
    // How many files of this name target already has: two in its own sorted hashes and one added
    // before give 3. When the names weren't kept the own range is empty, and those files count in
    // mine alone.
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

// Looks for the union's folder to put this one in by its data first, then among the children of
// its parent's counterpart, then by path. Files the union lacks go there, or into a new folder if
// none was found. Parents should come before their children, or the children are placed by their
// own path.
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
        const uint32_t owner = m_data.Owner(l, m_nextData);
        if (owner != kNone) {
            // The first file whose data has an owner decides for the whole folder, and later
            // owners don't change it. The owner may be a folder made for an earlier file or tree.
            target = target == kNone ? owner : target;
        } else if (!(boot && m_data.PreferredSector(l.sector))) {
            // Data nobody owns yet. In the boot folder a file is left out as soon as its starting
            // sector is known to the better tree, without regard to its size.
            orphans.push_back(f);
        }
    }
    const bool lesserHasData = target != kNone || !orphans.empty();
    const auto parent =
        dir.path.size() > 1 ? m_lesserByPath.find(ParentPath(dir.path)) : m_lesserByPath.end();
    std::string place = dir.path;
    if (parent != m_lesserByPath.end()) {
        // The folder goes below wherever its parent went: if \A was paired with \X, then \A\B is
        // placed at \X\B. The root already ends in a backslash and gets no second one.
        const LesserFolder& p = m_lesser[parent->second];
        const std::string above = p.mapped != kNone ? UnionPath(p.mapped) : p.place;
        place = (above.size() == 1 ? above : above + "\\") + LeafName(dir.path);
    }
    if (target == kNone && parent != m_lesserByPath.end()) {
        target = CounterpartChild(m_lesser[parent->second].mapped, dir.path, lesserHasData);
    }
    // Tries the place first and the folder's own path second, and looks up nothing once a target
    // is known. Made folders are in m_byPath too, so a later tree finds those of an earlier one.
    for (const std::string* path : {&place, &dir.path}) {
        const auto it = target == kNone ? m_byPath.find(PairingName(*path)) : m_byPath.end();
        target = it != m_byPath.end() ? it->second : target;
    }
    // Made folders have numbers beyond m_taken and need no mark: CounterpartChild chooses among
    // the better tree's folders.
    if (target < m_taken.size()) {
        m_taken[target] = true;
    }
    // Kept for the folders below it; one not kept leaves them placed by their
    // own path.
    uint32_t self = kNone;
    const uint64_t cost = kHeldLesserFolder + StringCost(dir.path) + kHeldNode +
                          (target == kNone ? StringCost(place) : 0);
    if (Hold(cost)) {
        self = static_cast<uint32_t>(m_lesser.size());
        // The place is stored only while there is no target; with one, UnionPath gives the path
        // the children need.
        m_lesser.push_back({target, target == kNone ? place : std::string()});
        m_lesserByPath.emplace(dir.path, self);
    }
    if (orphans.empty() && zeros.empty()) {
        // A folder only the lesser tree has was burnt too, though empty.
        if (target == kNone && dir.files.empty()) {
            // A folder that does have files, none of them to be added, is not made.
            MakeFolder(std::move(place), dir.time, self);
        }
        return;
    }

    // Another name for orphans: the files without data are appended to it, so those with data come
    // first.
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
        // place is moved from here on, and MakeFolder also points the entry at self to the new
        // folder.
        target = MakeFolder(std::move(place), dir.time, self);
        if (target == kNone) {
            return;
        }
    }
    for (const size_t f : add) {
        const DataLocation l = locationOf(f);
        DiscFile& file = dir.files[f];
        if (!Hold(kHeldAddition + StringCost(file.name) +
                  (l.size != 0 ? kHeldLocation : 2 * kHeldNameHash) + kHeldNode)) {
            // Leaves out this file alone; a later one with a shorter name may still fit.
            continue;
        }
        if (l.size != 0) {
            // Asked again because an earlier file of this very folder may have registered the same
            // data. Both files are listed, the location is entered once.
            if (m_data.Owner(l, m_nextData) == kNone) {
                m_data.Add(l, target); // named once, however many trees name it
            }
        } else {
            // Counted so that MatchZeroNames can pair files of a later folder or tree with these
            // instead of adding them twice.
            AddedZeros& zeros = m_addedZeroNames[target];
            ++zeros.total;
            ++zeros.names[PairingNameHash(file.name)];
        }
        if (target >= m_betterCount) {
            m_made[target - m_betterCount].files.push_back(std::move(file));
        } else {
            // The same device as for the lesser names: the flag holds while folder numbers don't
            // fall, and saves the sort.
            m_additionsSorted =
                m_additionsSorted && (m_additions.empty() || m_additions.back().folder <= target);
            m_additions.push_back({target, std::move(file)});
        }
    }
}

uint32_t BridgeUnion::MakeFolder(std::string&& place, const std::optional<DiscTime>& time,
                                 uint32_t self) {
    // The place is paid for twice, once for the folder's path and once for its folded form as a
    // key in m_byPath.
    if (!Hold(kHeldMadeFolder + StringCost(place) * 2 + kHeldNode)) {
        return kNone;
    }
    const uint32_t made = m_betterCount + static_cast<uint32_t>(m_made.size());
    if (self != kNone) {
        // Children that come later now find this folder as their parent's counterpart and are
        // placed below it.
        m_lesser[self] = {made, std::string()};
    }
    // Has to come before the next statement, which moves place away.
    m_byPath.emplace(PairingName(place), made);
    m_made.push_back({std::move(place), time, {}});
    return made;
}

// Forgets what belongs to one lesser tree: its folders and which better folders it was paired
// with. Additions, made folders and registered data stay, so the next tree is compared with them
// as well.
void BridgeUnion::BeginLesser() {
    m_lesser.clear();
    m_lesserByPath.clear();
    m_taken.assign(m_taken.size(), false);
    m_nextFree.assign(m_nextFree.size(), 0);
}

BridgeUnion::Output BridgeUnion::ListThrough(ListingSink& out) {
    // Output goes through both lists with positions that only move forward, so they must be in
    // order by now. The sorts are stable, so files added to one folder keep the order in which
    // they came.
    if (!m_additionsSorted) {
        std::stable_sort(m_additions.begin(), m_additions.end(),
                         [](const Addition& a, const Addition& b) { return a.folder < b.folder; });
        m_additionsSorted = true;
    }
    if (!m_lesserNamesSorted) {
        std::stable_sort(m_lesserNames.begin(), m_lesserNames.end(),
                         [](const HeldName& a, const HeldName& b) { return a.file < b.file; });
        m_lesserNamesSorted = true;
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
    // Path and time are kept because File needs them to compare and to date the other names.
    m_path = path;
    m_time = time;
    m_out.BeginDirectory(path, time);
}

void BridgeUnion::Output::File(const DiscFile& file) {
    const uint32_t here = m_file++;
    const std::vector<HeldName>& names = m_bridge.m_lesserNames;
    // Several names may be held for one file, and the loop takes them all. Those with a lower
    // ordinal are stepped over.
    for (; m_nextName < names.size() && names[m_nextName].file <= here; ++m_nextName) {
        const HeldName& other = names[m_nextName];
        const bool sameName = other.hfs ? SameHfsNameWithinLimits(file.name, other.name.name)
                                        : SameNameWithinLimits(file.name, other.name.name);
        // LesserName had a fingerprint to go by and perhaps no path; here the names and paths
        // themselves are compared, and one that turns out the same is dropped.
        if (other.file != here ||
            (sameName && SamePathWithinLimits(m_path, other.path, other.hfs))) {
            continue;
        }
        // A file in the other tree's root goes into folder itself, without a trailing backslash.
        std::string path = other.path.size() == 1 ? other.folder : other.folder + other.path;
        // emplace gives back the existing entry for a path seen before, so files of one folder
        // gather in one directory. The index is the size before the new directory is appended.
        const auto [at, added] = m_otherNamesAt.emplace(path, m_otherNames.size());
        if (added) {
            m_otherNames.push_back({std::move(path), m_time, {}});
        }
        m_otherNames[at->second].files.push_back(other.name);
        // Both names stand for the same data, so the size comes from the better tree's file.
        m_otherNames[at->second].files.back().size = file.size;
    }
    m_out.File(file);
}

void BridgeUnion::Output::TakeOtherNames(std::vector<DiscDirectory>& into) {
    for (DiscDirectory& d : m_otherNames) {
        into.push_back(std::move(d));
    }
    // The list and its index are emptied together, as the index holds positions in the list. More
    // names can then be gathered and taken in a later call.
    m_otherNames.clear();
    m_otherNamesAt.clear();
}

void BridgeUnion::Output::EndDirectory() {
    const std::vector<Addition>& additions = m_bridge.m_additions;
    // Additions are sorted by folder, so this folder's stand next in line. They are sent before
    // the directory is closed, after the better tree's own files.
    while (m_next < additions.size() && additions[m_next].folder <= m_directory) {
        if (additions[m_next].folder == m_directory) {
            m_out.File(additions[m_next].file);
        }
        ++m_next;
    }
    ++m_directory;
    m_out.EndDirectory();
}

// Moves the folders out, so a second call emits nothing. UnionPath can't name a made folder
// afterwards, so this belongs after the last lesser tree.
void BridgeUnion::ListMadeDirectories(DiscListing& listing) {
    for (MadeFolder& made : m_made) {
        listing.Emit({std::move(made.path), made.time, std::move(made.files)});
    }
    m_made.clear();
}
