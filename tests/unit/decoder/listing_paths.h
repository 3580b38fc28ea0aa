#pragma once
// A listing as lines a test can compare whole: each directory's path, then
// each of its files as "path|name|size".
#include "decoder/image/disc_listing.h"

#include <string>
#include <vector>

inline std::vector<std::string> Paths(const DiscListing& listing) {
    std::vector<std::string> out;
    for (const DiscDirectory& d : listing.directories) {
        out.push_back(d.path);
        for (const DiscFile& f : d.files) {
            out.push_back(d.path + "|" + f.name + "|" + std::to_string(f.size));
        }
    }
    return out;
}
