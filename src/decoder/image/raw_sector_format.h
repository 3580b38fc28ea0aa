#pragma once
#include <cstddef>
#include <cstdint>

// CD sectors as a raw image holds them (ECMA-130): 2,352 bytes with sync and
// header, 2,448 with 96 bytes of subchannel behind, or 2,336 (mode 2 without
// sync and header). The decoder and the capture sweep both tell them apart
// from the image's first sectors.
enum class RawSectorLayout {
    None,        // not a raw sector image: 2,048-byte blocks as they are
    Raw2352,     // sync, header, mode 1 or mode 2
    Raw2448,     // as Raw2352, plus subchannel
    Mode2Raw2336 // mode 2 subheader onward
};

constexpr size_t kRawUserDataSize = 2048;

// Bytes per sector of the layout; 0 for None.
size_t RawSectorStride(RawSectorLayout layout);

// Bytes of the image's start that RecogniseRawSectors looks at, at most.
size_t RawRecognitionBytes();

// The layout the image shows in start (its first bytes, length of them;
// fewer than RawRecognitionBytes only when the image is that short).
// imageSize is the whole image's. A 2,336-byte layout has no sync to show,
// so it counts only when the image holds no volume descriptor where a plain
// image would and a subheader and EDC check where the first descriptor
// belongs.
RawSectorLayout RecogniseRawSectors(const uint8_t* start, size_t length, uint64_t imageSize);

// The EDC of ECMA-130 (CRC-32, polynomial 0x8001801B, reflected, preset 0).
uint32_t RawSectorEdc(const uint8_t* data, size_t length);

enum class RawSectorData {
    UserData, // 2,048 bytes of file-system data
    Form2,    // mode 2 form 2 (video, audio): not file-system data
    Bad,      // header, subheader or EDC doesn't check
};

// Checks one sector of the layout (stride bytes) as the index-th of its
// image, whose first sector carried the address firstAddress (from its
// header; ignored for 2,336-byte sectors), and points userData at its 2,048
// bytes when it holds them.
RawSectorData CheckRawSector(RawSectorLayout layout, const uint8_t* sector, uint64_t index,
                             uint32_t firstAddress, const uint8_t** userData);

// The sector address of a 2,352-byte sector's header (minutes, seconds,
// frames in BCD, as frames); false when it is no BCD address.
bool RawSectorAddress(const uint8_t* sector, uint32_t* address);
