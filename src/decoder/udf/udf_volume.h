#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"

namespace udf {

// A logical block address inside one partition map.
struct BlockAddress {
    uint32_t block = 0;
    uint16_t partition = 0;
    bool operator==(const BlockAddress&) const = default;
};

struct Extent {
    uint32_t length = 0; // bytes
    BlockAddress start;
    bool recorded = true;
};

// A file entry or extended file entry, with its allocation read out.
struct Entry {
    BlockAddress address; // where the entry itself lies, after indirect entries
    uint8_t fileType = 0;
    uint64_t informationLength = 0;
    std::optional<DiscTime> modificationTime;
    bool embedded = false;
    std::vector<uint8_t> embeddedData;
    std::vector<Extent> extents;
    bool complete = true; // false when the allocation could only be read in part
};

// The logical volume of a UDF image: its partitions, partition maps and file
// set, and reads of blocks and entries through them. Every read is checked
// against the image and the partition, and every chain is capped.
class Volume {
public:
    explicit Volume(const ByteSource& image) : m_image(image) {}

    // Finds the anchor, reads the volume descriptors, the maps and the file set.
    bool Open();

    uint32_t BlockSize() const { return m_blockSize; }
    BlockAddress Root() const { return m_root; }
    const std::string& Identifier() const { return m_identifier; }
    const std::optional<DiscTime>& CreationTime() const { return m_creationTime; }
    const std::optional<DiscTime>& ModificationTime() const { return m_modificationTime; }

    // One block, BlockSize() bytes, or false when it lies outside its
    // partition or the image.
    bool ReadBlock(BlockAddress address, uint8_t* out) const;

    // The entry at address, following indirect entries; false when there is no
    // valid entry there.
    bool ReadEntry(BlockAddress address, Entry& entry) const;

    // The first min(information length, limit) bytes of the entry's data, and
    // optionally the block each BlockSize() bytes of it came from. False when
    // less than the whole data could be read (out then holds what could).
    bool ReadData(const Entry& entry, uint64_t limit, std::vector<uint8_t>& out,
                  std::vector<BlockAddress>* blocks) const;

private:
    struct Partition {
        uint16_t number = 0;
        uint32_t start = 0;
        uint32_t length = 0;
    };
    enum class MapKind { Physical, Virtual, Sparable, Metadata };
    struct Map {
        MapKind kind = MapKind::Physical;
        uint16_t partitionNumber = 0;
        int partition = -1; // index into m_partitions
        uint16_t packetLength = 0;
        std::vector<std::pair<uint32_t, uint32_t>> sparing;
        std::vector<uint32_t> virtualTable;
        std::vector<Extent> metadataExtents; // blocks in the map's own partition
        uint32_t metadataFile = 0, metadataMirror = 0;
    };

    bool FindAnchor(std::vector<uint8_t>& anchor);
    bool ReadSequence(uint32_t location, uint32_t length, std::vector<uint8_t>& lvd,
                      std::vector<uint8_t>& pvd);
    bool ReadMaps(const std::vector<uint8_t>& lvd);
    void ReadSparingTable(Map& map, uint32_t location, uint32_t size);
    void ReadVirtualTable(Map& map);
    void ReadMetadataFile(Map& map, uint32_t location);
    void ReadIntegrity(uint32_t location, uint32_t length);
    bool ReadFileSet(BlockAddress address);
    bool ReadPhysical(uint64_t sector, uint8_t* out) const;
    std::optional<uint64_t> Locate(BlockAddress address) const;
    std::optional<uint64_t> LocateInPartition(int partition, uint32_t block) const;
    bool ReadAllocation(const uint8_t* area, size_t size, int form, uint16_t partition,
                        Entry& entry) const;

    const ByteSource& m_image;
    uint32_t m_blockSize = 2048;
    uint64_t m_blockCount = 0;
    std::vector<Partition> m_partitions;
    std::vector<Map> m_maps;
    BlockAddress m_root;
    std::string m_identifier;
    std::optional<DiscTime> m_creationTime;
    std::optional<DiscTime> m_modificationTime;
};

} // namespace udf
