/*
 * Merges one in-memory disc listing into another. It first indexes the better listing by data
 * location, path and parent, then walks the lesser folders once, choosing a counterpart for each
 * and appending the files that have no match. The outer and inner indexes of a listing's
 * directories and of its locations must agree, so both grow together. Parents must precede their
 * children in the lesser listing, because a child reads what was recorded for its parent.
 */
#include "lesser_listing_oracle.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

struct LocationHash {
    size_t operator()(const DataLocation& l) const {
        // The product wraps modulo 2^64 and is taken before the xor, so in sector 0 the hash input
        // is just the size.
        return std::hash<uint64_t>()(l.sector * 0x9E3779B97F4A7C15ull ^ l.size);
    }
};

} // namespace

void AddLesserListing(DiscListing& listing, DataLocations& locations, DiscListing&& lesser,
                      const DataLocations& lesserLocations) {
    listing.gaps |= lesser.gaps;
    // Where the better listing has each piece of data, and each sector (a
    // boot image's size is only what its catalogue entry loads).
    std::unordered_map<DataLocation, size_t, LocationHash> owner;
    std::unordered_set<uint64_t> sectors;
    std::unordered_map<std::string, size_t> byPath;
    for (size_t d = 0; d < listing.directories.size(); ++d) {
        // emplace keeps the first entry, so of two folders with the same pairing name the earlier
        // one is found.
        byPath.emplace(PairingName(listing.directories[d].path), d);
        for (size_t f = 0; f < listing.directories[d].files.size(); ++f) {
            const DataLocation& l = locations[d][f];
            if (l.size != 0) {
                // Data named by several files belongs to the first folder that names it. Size 0 is
                // left out because such a file has no data to be recognised by.
                owner.emplace(l, d);
                sectors.insert(l.sector);
            }
        }
    }
    // The better listing's folders by parent, and which hold data.
    std::unordered_map<size_t, std::vector<size_t>> children;
    std::vector<bool> hasData(listing.directories.size(), false);
    for (size_t d = 0; d < listing.directories.size(); ++d) {
        const std::string& path = listing.directories[d].path;
        // The root's path is a single character and has no parent to look up.
        if (path.size() > 1) {
            const auto parent = byPath.find(PairingName(ParentPath(path)));
            if (parent != byPath.end()) {
                // Children are stored in listing order, which the in-order pairing below relies
                // on.
                children[parent->second].push_back(d);
            }
        }
        for (const DataLocation& l : locations[d]) {
            hasData[d] = hasData[d] || l.size != 0;
        }
    }
    std::vector<bool> taken(listing.directories.size(), false);
    // Each lesser folder's counterpart: found through the data its files
    // name, else among its parent's counterpart's folders by name, else (for
    // folders without data on either side) in order, else by its path.
    std::vector<size_t> mapped(lesser.directories.size(), SIZE_MAX);
    std::unordered_map<std::string, size_t> lesserByPath;
    std::vector<std::string> unionPath(lesser.directories.size());
    for (size_t d = 0; d < lesser.directories.size(); ++d) {
        DiscDirectory& dir = lesser.directories[d];
        // Filled as the walk goes, so a parent is found only if it was visited earlier and its
        // mapped and unionPath entries are set.
        lesserByPath.emplace(dir.path, d);
        const bool boot = dir.path == "\\[BOOT]";
        std::vector<size_t> orphans, zeros;
        size_t target = SIZE_MAX;
        for (size_t f = 0; f < dir.files.size(); ++f) {
            const DataLocation& l = lesserLocations[d][f];
            if (l.size == 0) {
                zeros.push_back(f);
                continue;
            }
            const auto it = owner.find(l);
            if (it != owner.end()) {
                // The first file whose data is known decides the counterpart; later files found in
                // other folders don't change it.
                target = target == SIZE_MAX ? it->second : target;
            } else if (!(boot && sectors.count(l.sector))) {
                // In the boot folder a known sector is enough: an image at sector 50 with size
                // 2048 is no orphan if the better listing has sector 50 with size 512.
                orphans.push_back(f);
            }
        }
        const bool lesserHasData = target != SIZE_MAX || !orphans.empty();
        const auto parent =
            dir.path.size() > 1 ? lesserByPath.find(ParentPath(dir.path)) : lesserByPath.end();
        // Where the folder goes when the better listing has none: beside its
        // parent's counterpart, under the better listing's names.
        std::string place = dir.path;
        if (parent != lesserByPath.end()) {
            const std::string& above = unionPath[parent->second];
            // The root already ends in a backslash, so "\" and "Docs" give "\Docs", while "\Docs"
            // and "Sub" need one put between them.
            place = (above.size() == 1 ? above : above + "\\") +
                    dir.path.substr(dir.path.rfind('\\') + 1);
        }
        if (target == SIZE_MAX && parent != lesserByPath.end()) {
            // This may be SIZE_MAX or a folder made during the walk. Neither is a key in children,
            // so the search then falls through to the paths.
            const size_t counterpart = mapped[parent->second];
            const auto siblings = children.find(counterpart);
            if (siblings != children.end()) {
                const std::string leaf = PairingName(dir.path.substr(dir.path.rfind('\\') + 1));
                for (size_t c : siblings->second) {
                    const std::string& path = listing.directories[c].path;
                    if (PairingName(path.substr(path.rfind('\\') + 1)) == leaf) {
                        target = c;
                        break;
                    }
                }
                // The first free sibling wins: with empty siblings 4 and 7, one unmatched lesser
                // folder takes 4 and the next takes 7.
                for (size_t c : siblings->second) {
                    if (target == SIZE_MAX && !lesserHasData && !hasData[c] && !taken[c]) {
                        target = c;
                    }
                }
            }
        }
        // The path under the better listing's names is tried before the lesser listing's own.
        // Folders made in earlier turns are found here too.
        for (const std::string* path : {&place, &dir.path}) {
            const auto it = target == SIZE_MAX ? byPath.find(PairingName(*path)) : byPath.end();
            target = it != byPath.end() ? it->second : target;
        }
        // A folder made here is nobody's sibling, so only the better
        // listing's own folders are marked.
        if (target < taken.size()) {
            taken[target] = true;
        }
        // Recorded before the early exits below, since child folders need both values even when
        // nothing is added here.
        mapped[d] = target;
        unionPath[d] = target != SIZE_MAX ? listing.directories[target].path : place;
        const bool madeEmpty = target == SIZE_MAX && dir.files.empty();
        if (orphans.empty() && zeros.empty() && !madeEmpty) {
            continue;
        }
        std::vector<std::pair<DiscFile, DataLocation>> add;
        for (size_t f : orphans) {
            add.emplace_back(std::move(dir.files[f]), lesserLocations[d][f]);
        }
        if (!zeros.empty()) {
            std::vector<DiscFile*> left;
            if (target != SIZE_MAX) {
                std::vector<DiscFile>& mine = listing.directories[target].files;
                std::unordered_multimap<std::string, size_t> byName;
                // Files with data start as paired, so the in-order pass steps over them.
                std::vector<bool> paired(mine.size(), true);
                for (size_t i = 0; i < mine.size(); ++i) {
                    if (locations[target][i].size == 0) {
                        byName.emplace(PairingName(mine[i].name), i);
                        paired[i] = false;
                    }
                }
                for (size_t f : zeros) {
                    const auto it = byName.find(PairingName(dir.files[f].name));
                    if (it == byName.end()) {
                        left.push_back(&dir.files[f]);
                    } else {
                        paired[it->second] = true;
                        // Erasing lets each file be paired once: of two lesser files named alike
                        // against one here, the second goes to left.
                        byName.erase(it);
                    }
                }
                // Moves only forward. If the better folder has empty files x and y and the lesser
                // has x, p and q, then x pairs by name, p uses up y, and q is added.
                size_t next = 0;
                std::vector<DiscFile*> extra;
                for (DiscFile* f : left) {
                    while (next < mine.size() && paired[next]) {
                        ++next;
                    }
                    if (next < mine.size()) {
                        paired[next++] = true;
                    } else {
                        extra.push_back(f);
                    }
                }
                left = std::move(extra);
            } else {
                for (size_t f : zeros) {
                    left.push_back(&dir.files[f]);
                }
            }
            for (DiscFile* f : left) {
                add.emplace_back(std::move(*f), DataLocation{});
            }
        }
        // A folder only the lesser tree has is made though empty.
        if (add.empty() && !madeEmpty) {
            continue;
        }
        if (target == SIZE_MAX) {
            target = listing.directories.size();
            mapped[d] = target;
            // Registered so that a later lesser folder with the same pairing name joins this one
            // instead of making another.
            byPath.emplace(PairingName(unionPath[d]), target);
            listing.directories.push_back({unionPath[d], dir.time, {}});
            locations.emplace_back();
        }
        for (auto& [file, location] : add) {
            if (location.size != 0) {
                // A later lesser folder naming this data will also take this folder as its
                // counterpart.
                owner.emplace(location, target); // named once, however many trees name it
            }
            listing.directories[target].files.push_back(std::move(file));
            locations[target].push_back(location);
        }
    }
}
