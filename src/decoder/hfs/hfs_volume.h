#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
    uint32_t m_gaps = 0;
};

// One leaf record of a B-tree: its key (after the key length) and its data.
struct LeafRecord {
    const uint8_t* key;
    size_t keyLength;
    const uint8_t* data;
    size_t dataLength;
};

// Walks a B-tree's leaf records by its leaf chain, each node once. Node
// sizes, kinds, record offsets and key lengths are checked; what fails ends
// the walk with the reason in gaps. visit returns false to stop.
void WalkLeafRecords(const Volume& volume, const Fork& fork, uint32_t& gaps,
                     const std::function<bool(const LeafRecord&)>& visit);

} // namespace hfs
