#pragma once
// A sink that asks to be told where each file's data lies and keeps the
// listing and the places as they are passed on: a walker must tell a sink
// what it puts in the in-memory listing's locations.
#include "decoder/image/listing_union.h"

class LocatedCopy final : public ListingSink {
public:
    void Header(const std::string& volume, const std::optional<DiscTime>& created,
                const std::optional<DiscTime>& modified) override {
        listing.volumeIdentifier = volume;
        listing.creationTime = created;
        listing.modificationTime = modified;
    }
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        listing.directories.push_back({path, time, {}});
        locations.emplace_back();
    }
    // A file passed on without its place: a walker that should not.
    void File(const DiscFile& file) override {
        ++unlocated;
        LocatedFile(file, {});
    }
    void LocatedFile(const DiscFile& file, const DataLocation& location) override {
        listing.directories.back().files.push_back(file);
        locations.back().push_back(location);
    }
    void EndDirectory() override {}
    bool WantsLocations() const override { return true; }

    DiscListing listing;
    DataLocations locations;
    size_t unlocated = 0;
};
