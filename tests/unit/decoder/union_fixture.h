#pragma once
// Listings written as tables of folders, each file with where its data lies,
// for the tests of the union of a disc's trees.
#include "lesser_listing_oracle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace union_fixture {

struct Entry {
    std::string name;
    uint64_t sector; // 0 with size 0: no data
    uint64_t size;
};
struct Folder {
    std::string path;
    std::vector<Entry> files;
};

inline void Build(const std::vector<Folder>& folders, DiscListing& listing,
                  DataLocations& locations) {
    for (const Folder& f : folders) {
        listing.directories.push_back({f.path, std::nullopt, {}});
        locations.emplace_back();
        for (const Entry& e : f.files) {
            listing.directories.back().files.push_back(
                {e.name, e.size, std::nullopt, false, false});
            locations.back().push_back({e.sector, e.size});
        }
    }
}

} // namespace union_fixture
