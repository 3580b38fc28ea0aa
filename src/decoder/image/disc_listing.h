#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a disc-image reader found: the volume header and every directory with
// its own files. Names are UTF-8, not yet escaped; times are UTC.
struct DiscTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct DiscFile {
    std::string name;
    uint64_t size = 0;
    std::optional<DiscTime> time;
    bool hidden = false;
    bool associated = false;
};

struct DiscDirectory {
    std::string path; // "\" for the root, "\DOCS\2024" below it
    std::optional<DiscTime> time;
    std::vector<DiscFile> files;
};

struct DiscListing {
    std::string volumeIdentifier;
    std::optional<DiscTime> creationTime;
    std::optional<DiscTime> modificationTime;
    std::vector<DiscDirectory> directories; // depth-first order, root first
    bool truncated = false;                 // some part could not be read
};
