#pragma once
#include "decoder/image/disc_listing.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where each listed file's data lies: the image sector of its first extent
// and its size as recorded; {0, 0} for a file without data (or whose data
// lies in its entry). locations[d][f] belongs to directories[d].files[f].
struct DataLocation {
    uint64_t sector = 0;
    uint64_t size = 0;
    bool operator==(const DataLocation&) const = default;
};
using DataLocations = std::vector<std::vector<DataLocation>>;

// Lists file and, when locations are kept, where its data lies: beside the
// directory's other files, or alone when a sink takes directories as they come.
// Inline: the readers call it for every file.
inline void AddLocatedFile(DiscListing& listing, DataLocations* locations, DiscFile&& file,
                           const DataLocation& location) {
    if (locations) {
        const size_t directory = listing.sink ? 0 : listing.directoryCount - 1;
        if (locations->size() <= directory) {
            locations->resize(directory + 1);
        }
        (*locations)[directory].push_back(location);
    }
    listing.AddFile(std::move(file));
}

// Data that a better tree names already. A union that lists such a file under
// the better tree's name never reads the lesser tree's: a reader may leave it
// empty. Asked only for files with data.
class NamedData {
public:
    virtual bool Names(const DataLocation& location) const = 0;

protected:
    ~NamedData() = default;
};

// A name folded for pairing one file or folder across file systems: capitals,
// a version (";1") and a trailing dot don't make two names different.
std::string PairingName(std::string name);
// PairingName(a) == PairingName(b), without making either.
bool SamePairingName(std::string_view a, std::string_view b);

// Where a listed path lies: "\\" for "\\A", "\\A" for "\\A\\B".
std::string ParentPath(const std::string& path);
