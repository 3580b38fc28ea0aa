#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"

namespace hfs {

struct Extent {
    uint32_t start = 0; // allocation block
    uint32_t count = 0;
};

// A file's fork: its size and where its blocks lie, in order.
struct Fork {
    uint64_t logicalSize = 0;
    std::vector<Extent> extents;
    // Where each extent begins in the fork, in blocks, when Index() made it:
    // a catalog of many extents is then read without looking through them all.
    std::vector<uint64_t> firstBlocks;
    void Index();
};

// A fork as a catalog record holds it: its size and its first extents (eight
// on HFS Plus, three on HFS), the rest in the extents overflow file.
struct RecordFork {
    uint64_t logicalSize = 0;
    Extent extents[8];
    uint8_t count = 0; // extents in use, from the first
};

// A record of the extents overflow file for a file's fork: the extents that
// go on from block start of that fork.
struct OverflowRecord {
    uint32_t file = 0;
    uint32_t start = 0; // in the fork, in blocks
    uint8_t fork = 0;   // data (0x00) or resource (0xFF)
    uint8_t count = 0;
    Extent extents[8];
};

// An HFS Plus or classic HFS volume, found in the Apple partition map's HFS
// partition or at the image's start. An HFS wrapper whose embed fields name
// an HFS Plus volume is that volume.
class Volume {
public:
    explicit Volume(const ByteSource& image) : m_image(image) {}
    bool Open();

    bool Plus() const { return m_plus; }
    const ByteSource& Image() const { return m_image; }
    uint32_t BlockSize() const { return m_blockSize; }
    // The image offset of an allocation block.
    uint64_t BlockOffset(uint32_t block) const {
        return m_base + static_cast<uint64_t>(block) * m_blockSize;
    }
    // Whether the blocks lie inside the volume and the image.
    bool Inside(const Extent& extent) const;
    const std::string& Name() const { return m_name; }
    const std::optional<DiscTime>& CreationTime() const { return m_created; }
    const std::optional<DiscTime>& ModificationTime() const { return m_modified; }
    const Fork& Catalog() const { return m_catalog; }
    uint32_t Gaps() const { return m_gaps; }

    // Reads length bytes at position of fork; false when any lies outside
    // the fork's blocks or the image.
    bool ReadFork(const Fork& fork, uint64_t position, uint8_t* out, size_t length) const;

    // The fork's extents from a record of eight (HFS Plus) or three (HFS).
    Fork ParseFork(const uint8_t* extents, uint64_t logicalSize) const;
    RecordFork ParseRecordFork(const uint8_t* extents, uint64_t logicalSize) const;
    size_t ExtentsPerRecord() const;
    // The overflow records of a file's fork, in the order of their start.
    std::pair<const OverflowRecord*, const OverflowRecord*> Overflow(uint32_t file,
                                                                     uint8_t fork) const;

private:
    bool OpenAt(uint64_t start, int nesting);
    bool OpenPlus(uint64_t start, const uint8_t* header);
    bool OpenClassic(uint64_t start, const uint8_t* mdb);
    void AddOverflowExtents(const Fork& extentsFile);
    // Marks what the volume's own structures take as accounted for.
    void Account(uint64_t offset, uint64_t length) const;
    void AccountFork(const Fork& fork) const;

    const ByteSource& m_image;
    bool m_plus = false;
    uint64_t m_base = 0; // image offset of allocation block 0
    uint32_t m_blockSize = 0;
    uint32_t m_totalBlocks = 0;
    std::string m_name;
    std::optional<DiscTime> m_created, m_modified;
    Fork m_catalog;
    std::vector<OverflowRecord> m_overflow; // other files' forks, sorted
    uint32_t m_gaps = 0;
};

// One leaf record of a B-tree: its key (after the key length) and its data,
// and where it lies: its node and its index there.
struct LeafRecord {
    const uint8_t* key;
    size_t keyLength;
    const uint8_t* data;
    size_t dataLength;
    uint32_t node;
    uint16_t index;
};

// A B-tree's nodes, read through a window of whole nodes that grows while
// they are read in order. Each node is checked as it is handed out: kind,
// height, record count and offsets.
class BTree {
public:
    BTree(const Volume& volume, const Fork& fork, uint32_t& gaps)
        : m_volume(volume), m_fork(fork), m_gaps(gaps) {}
    // Reads the header node; false, the reason in gaps, when it is unsound.
    bool Open();
    uint32_t FirstLeaf() const { return m_firstLeaf; }
    // The nodes the tree may have: no more than its fork and the image hold.
    uint64_t Nodes() const { return m_nodes; }
    // Leaf node n, checked; null, the reason in gaps, when it can't be read
    // or is unsound. Valid until the next call. through: the last node the
    // caller will read in order from n, when it knows (0 when not).
    const uint8_t* Leaf(uint32_t n, uint32_t through = 0);
    static uint32_t Next(const uint8_t* node);
    static size_t Records(const uint8_t* node);
    // Record i of a leaf Leaf returned; false, the reason in gaps, when its
    // key doesn't fit it.
    bool Record(const uint8_t* node, uint32_t n, size_t i, LeafRecord& out);

private:
    const uint8_t* Read(uint32_t n, uint32_t through);
    void Unread();

    const Volume& m_volume;
    const Fork& m_fork;
    uint32_t& m_gaps;
    uint32_t m_nodeSize = 0;
    uint64_t m_nodes = 0;
    uint32_t m_firstLeaf = 0;
    std::vector<uint8_t> m_window;
    uint64_t m_first = 0, m_count = 0; // the nodes the window holds
    uint64_t m_run = 1;                // nodes the next read in order takes
    uint64_t m_checked = UINT64_MAX;   // the window's node last checked
};

// Walks a B-tree's leaf records by its leaf chain, each node once. Node
// sizes, kinds, record offsets and key lengths are checked; what fails ends
// the walk with the reason in gaps. visit returns false to stop.
void WalkLeafRecords(const Volume& volume, const Fork& fork, uint32_t& gaps,
                     const std::function<bool(const LeafRecord&)>& visit);

} // namespace hfs
