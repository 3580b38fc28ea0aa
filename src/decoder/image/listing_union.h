#pragma once
#include "decoder/image/disc_listing.h"
#include "decoder/image/tree_merger.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where each listed file's data lies, for a listing held in memory:
// locations[d][f] belongs to directories[d].files[f]. A sink is told with
// each file instead (ListingSink::LocatedFile).
using DataLocations = std::vector<std::vector<DataLocation>>;

// Lists file with where its data lies, and keeps that in locations when given:
// beside the directory's other files, or alone when a sink takes directories
// as they come. Inline: the readers call it for every file.
inline void AddLocatedFile(DiscListing& listing, DataLocations* locations, DiscFile&& file,
                           const DataLocation& location) {
    if (locations) {
        const size_t directory = listing.sink ? 0 : listing.directoryCount - 1;
        if (locations->size() <= directory) {
            locations->resize(directory + 1);
        }
        (*locations)[directory].push_back(location);
    }
    listing.AddFile(std::move(file), location);
}

// Whether a walker is to find where each file's data lies.
inline bool WantsLocations(const DiscListing& listing, const DataLocations* locations) {
    return locations != nullptr || listing.SinkWantsLocations();
}

// Data that a better tree names already. A union that lists such a file under
// the better tree's name never reads the lesser tree's: a reader may leave it
// empty. Asked only for files with data.
class NamedData {
public:
    virtual bool Names(const DataLocation& location) const = 0;
    // A lesser tree's name for data a better tree names, where the trees'
    // names are compared: folder is "\\[OTHER NAMES]\\<tree>", path that
    // tree's own folder of the file.
    virtual void OtherName(const char* /*folder*/, const std::string& /*path*/,
                           const DiscFile& /*file*/, const DataLocation& /*location*/) const {}

protected:
    ~NamedData() = default;
};

// A name folded for pairing one file or folder across file systems: capitals,
// a version (";1") and a trailing dot don't make two names different.
std::string PairingName(std::string name);
// PairingName(a) == PairingName(b), without making either.
bool SamePairingName(std::string_view a, std::string_view b);

// Whether two trees' names for one file's data are one name as far as the
// trees' own limits tell: capitals, a version, characters a tree can't hold
// (anything beyond ASCII, and what Joliet replaces) and a truncation to a long
// name's start and ending, with a writer's counter between, make no other name.
bool SameNameWithinLimits(std::string_view a, std::string_view b);
// The same for an HFS tree's name of the data listed as listed: HFS cuts names
// at 31 characters and writers put "%" for a ":" it can't hold.
bool SameHfsNameWithinLimits(std::string_view listed, std::string_view hfs);
// The same, folder by folder, for two listed paths (b an HFS tree's: hfs).
bool SamePathWithinLimits(std::string_view a, std::string_view b, bool hfs = false);

// What SameNameWithinLimits compares of name as a number, keyed so that names
// can't be made to meet on purpose: names whose numbers differ may still be
// one name (a truncation), those whose numbers are equal are one name.
uint64_t LimitsFingerprint(std::string_view name, uint64_t key);

// PairingName(name) as a number: trees' names compared without being held.
uint64_t PairingNameHash(std::string_view name);

// Where a listed path lies: "\\" for "\\A", "\\A" for "\\A\\B".
std::string ParentPath(const std::string& path);
