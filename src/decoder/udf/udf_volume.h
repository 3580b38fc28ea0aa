#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/image/sector_set.h"
#include "decoder/image/disc_listing.h"
#include "decoder/udf/udf_layout.h"

namespace udf {

// Blocks of a volume descriptor sequence read, at most: a hostile image
// could name one as long as the image.
constexpr uint32_t kMaxSequenceBlocks = 256;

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
    bool complete = true;        // false when the allocation could only be read in part
    bool allocationLoop = false; // its allocation extent chain came back on itself
    bool hasStreams = false;     // an extended entry naming a stream directory
    BlockAddress streams;
    // Its extended attribute space (4/14.10) and where in the image it lies;
    // empty for an entry without one.
    std::vector<uint8_t> attributes;
    uint64_t attributesAt = 0;
};

// What an entry's read met that a hostile image makes: the reader names it.
enum class EntryFault {
    None,
    Missing,       // no valid entry at the address
    IndirectAgain, // an indirect entry already followed once in this walk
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
    // ListingGap bits for what opening the volume could not read whole.
    uint32_t Gaps() const { return m_gaps; }

    // One block, BlockSize() bytes, or false when it lies outside its
    // partition or the image.
    bool ReadBlock(BlockAddress address, uint8_t* out) const;

    // The image sector of a block, or empty when it lies outside its partition.
    std::optional<uint64_t> Locate(BlockAddress address) const;

    // Tells the image that the sectors first to last (inclusive) will be
    // read in some order; spans over 16 MiB are not worth telling.
    void WillRead(uint64_t first, uint64_t last) const;

    // Marks the data an entry's allocation names (whole extents) as
    // accounted for in the image.
    void AccountExtents(const Entry& entry, ByteSource::Accounted what) const;
    // Marks what an opened volume holds beside what its walk reads as
    // accounted for: its recognition sequence, every anchor, the reserve
    // descriptor sequence, the file set's system streams.
    void AccountUnwalked() const;
    // Marks an entry's stream directory (not the streams) as accounted for.
    void AccountStreams(const Entry& entry) const;
    // Marks one block of the image (a sector of BlockSize() bytes).
    void AccountSector(uint64_t sector) const {
        m_image.Account(sector * m_blockSize, m_blockSize, ByteSource::Accounted::Structure);
    }

    // How much of an entry's allocation to read: none (a file's size and time
    // need none), the first extent (where its data lies), or all of it.
    enum class Allocation { None, First, All };

    // The entry at address, following indirect entries; false when there is no
    // valid entry there. An indirect entry and an allocation extent descriptor
    // are followed once per walk: chains that meet again end (fault
    // IndirectAgain, or allocationLoop).
    bool ReadEntry(BlockAddress address, Entry& entry, Allocation allocation = Allocation::All,
                   EntryFault* fault = nullptr) const;

    // The first min(information length, limit) bytes of the entry's data, and
    // optionally the block each BlockSize() bytes of it came from. False when
    // less than the whole data could be read (out then holds what could).
    bool ReadData(const Entry& entry, uint64_t limit, std::vector<uint8_t>& out,
                  std::vector<BlockAddress>* blocks) const;

    // Walks an entry's data a block at a time, so that a directory of any size
    // is parsed in a window of one block.
    class DataCursor {
    public:
        DataCursor(const Volume& volume, const Entry& entry, uint64_t limit);
        // Moves to the next block; false at the end of the data (or of limit)
        // and when a block cannot be read (Failed() then says so).
        bool Next();
        const uint8_t* Data() const { return m_data; }
        size_t Size() const { return m_size; }
        BlockAddress Address() const { return m_at; }
        // The block's image sector; empty for data embedded in its entry.
        std::optional<uint64_t> Sector() const { return m_sector; }
        bool Failed() const { return m_failed; }
        uint64_t Delivered() const { return m_delivered; }

    private:
        const Volume& m_volume;
        const Entry& m_entry;
        uint64_t m_want;
        uint64_t m_delivered = 0;
        size_t m_extent = 0;
        uint64_t m_inExtent = 0;
        std::vector<uint8_t> m_block;
        const uint8_t* m_data = nullptr;
        size_t m_size = 0;
        BlockAddress m_at;
        std::optional<uint64_t> m_sector;
        bool m_failed = false;
        bool m_embeddedDone = false;
    };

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
        std::vector<std::pair<uint32_t, uint32_t>> sparing; // sorted by original packet
        std::vector<uint32_t> virtualTable;
        std::vector<Extent> metadataExtents; // blocks in the map's own partition
        // Where each metadata extent begins in metadata space (bytes), so that a
        // lookup is a binary search however many extents the file has.
        std::vector<uint64_t> metadataStarts;
        uint32_t metadataFile = 0, metadataMirror = 0;
    };

    bool FindAnchor(std::vector<uint8_t>& anchor);
    bool ReadSequence(uint32_t location, uint32_t length, std::vector<uint8_t>& lvd,
                      std::vector<uint8_t>& pvd);
    bool ReadMaps(const std::vector<uint8_t>& lvd);
    void ReadSparingTable(Map& map, uint32_t location, uint32_t size);
    void ReadVirtualTable(Map& map);
    // Blocks up to the last one holding a non-zero byte, passing over a
    // bounded unwritten tail; all of them when it is longer.
    uint64_t WrittenBlocks() const;
    void ReadMetadataFile(Map& map, uint32_t location);
    void ReadIntegrity(uint32_t location, uint32_t length);
    bool ReadFileSet(BlockAddress address);
    bool ReadPhysical(uint64_t sector, uint8_t* out) const;
    void AccountSpaceBitmap(const uint8_t* pd, uint32_t start) const;
    void AccountSparingCopy(uint32_t location, uint32_t size) const;
    void AccountSystemStreams(BlockAddress directory) const;

    std::optional<uint64_t> LocateInPartition(int partition, uint32_t block) const;
    bool ReadAllocation(const uint8_t* area, size_t size, int form, uint16_t partition,
                        size_t maxExtents, Entry& entry) const;
    std::optional<DiscTime> EntryTime(const uint8_t* stamp) const;

    const ByteSource& m_image;
    ExtentAd m_reserve;
    uint8_t m_anchorExtents[16] = {}; // the main and reserve sequences' extents
    BlockAddress m_systemStreams;     // the file set's system stream directory
    bool m_hasSystemStreams = false;
    uint32_t m_blockSize = 2048;
    uint64_t m_blockCount = 0;
    std::vector<Partition> m_partitions;
    std::vector<Map> m_maps;
    BlockAddress m_root;
    std::string m_identifier;
    std::optional<DiscTime> m_creationTime;
    std::optional<DiscTime> m_modificationTime;
    uint32_t m_gaps = 0;
    // Where ReadEntry reads each entry: one buffer, not an allocation a file.
    mutable std::vector<uint8_t> m_entryBlock;
    // The last file time EntryTime decoded, and the bytes it came from.
    mutable uint8_t m_lastStamp[9] = {};
    mutable bool m_lastStampKept = false;
    mutable std::optional<DiscTime> m_lastTime;
    // Indirect entries already followed; a lookup cache, not the volume's state.
    mutable SectorSet m_indirectSeen{0, SectorSet::Outside::Refused};
    mutable SectorSet m_allocationSeen{0, SectorSet::Outside::Refused};
};

} // namespace udf
