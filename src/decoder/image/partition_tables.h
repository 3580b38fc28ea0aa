#pragma once
// The partition tables the common tools write into an image's first sectors:
// the MBR, a GPT, the Apple partition map and a Sun label. Each is taken only
// when its own checks pass, so that a system area filled with other data
// names no partitions.
#include <cstdint>
#include <string>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"

// One partition, in bytes from the image's start; size is what the image
// holds of it (a table may claim more than was written).
struct DiscPartition {
    std::string name; // "Partition 2 (EFI system)"
    uint64_t start = 0;
    uint64_t size = 0;
    // A Sun label's: genisoimage counts the boot images these hold into the
    // ISO 9660 volume, though no tree names them.
    bool sun = false;
};

// An Apple partition map entry, in bytes.
struct ApplePartition {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string type; // "Apple_HFS"
};

// The entries of the Apple partition map at the image's start; none when
// block 0 is no driver descriptor map.
std::vector<ApplePartition> ReadApplePartitionMap(const ByteSource& image);

// Every partition of every table found, each once (a hybrid MBR repeats
// the GPT's entries). Protective and whole-disc entries are left out.
std::vector<DiscPartition> ReadPartitionTables(const ByteSource& image);

// Lists under \[PARTITIONS] the partitions that reach beyond volumeEnd: those
// within it are the volume itself or lie inside it. A Sun label's partitions
// are listed unless they hold the volume's descriptors. Nothing is listed
// when there are none.
void ListOuterPartitions(const ByteSource& image, uint64_t volumeEnd, DiscListing& listing);

// The size of the El Torito boot image at offset by what it is: floppies by
// their emulation type, a hard-disk image by its own partition table (the end
// of its last partition), else, as for no emulation, the catalogue's size.
uint64_t BootImageSize(const ByteSource& image, uint8_t media, uint64_t offset,
                       uint64_t catalogued);
