#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/raw_sector_format.h"

#include <memory>
#include <vector>

// The 2,048-byte user data of each sector of a raw sector image, as the
// file-system readers read a plain image: sector n's data at n * 2,048. A
// read fails when any sector it touches holds no file-system data (mode 2
// form 2) or doesn't check (sync, address, subheader or EDC): the readers
// then mark the listing as they mark any unreadable data, and reads that
// touch only good sectors go on. Reads the image a batch of sectors at a
// time. A track burned after others (audio first, then data) may carry a
// file system made for its place on the disc: its sectors then appear at
// the addresses their headers give, with the first sectors (the volume
// descriptors) also where a track of its own would have them. Not for use
// from two threads at once.
class RawSectorSource final : public ByteSource {
public:
    // Null when image doesn't start with raw sectors (or can't be read).
    static std::unique_ptr<RawSectorSource> Recognise(const ByteSource& image);

    // base: the sector at which the track's first sector appears; 0 for a
    // file system addressed from the track's start.
    RawSectorSource(const ByteSource& image, RawSectorLayout layout, uint32_t firstAddress,
                    uint64_t base = 0);
    RawSectorSource(const RawSectorSource&) = delete;
    RawSectorSource& operator=(const RawSectorSource&) = delete;

    RawSectorLayout Layout() const { return m_layout; }
    uint64_t Base() const { return m_base; }
    uint64_t Size() const override { return (m_base + m_sectors) * kRawUserDataSize; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;
    uint64_t OwnSectorsFrom() const override { return m_base; }
    bool HoldsNothing(uint64_t offset) const override;

private:
    const ByteSource& m_image;
    RawSectorLayout m_layout;
    size_t m_stride;
    uint64_t m_sectors;
    uint32_t m_firstAddress;
    uint64_t m_base;
    mutable std::vector<uint8_t> m_batch;
};

// The image as the readers take it: its sectors' user data when it is a raw
// sector image, else the image itself.
class ImageUserData {
public:
    explicit ImageUserData(const ByteSource& image)
        : m_raw(RawSectorSource::Recognise(image)), m_image(image) {}
    const ByteSource& Get() const { return m_raw ? *m_raw : m_image; }

private:
    std::unique_ptr<RawSectorSource> m_raw;
    const ByteSource& m_image;
};
