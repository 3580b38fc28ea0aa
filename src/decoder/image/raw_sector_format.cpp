/*
 * Tells which raw sector layout an image has and checks single sectors, pointing at their 2,048
 * data bytes in place without copying. RecogniseRawSectors looks at the image's first bytes; the
 * layout it returns then goes with each sector to CheckRawSector, which tests sync, address and
 * mode before the EDC. Mode 2 sectors of all layouts end in CheckMode2, which starts at the
 * subheader, so the 2,336-byte layout shares it. Nothing is kept between calls but constant tables
 * built at compile time.
 */
#include "decoder/image/raw_sector_format.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kHeaderEnd = 16;
// The three EDC offsets count from the sync. Mode 1: 16 header + 2,048 data = 2,064. Mode 2 adds
// an 8-byte subheader, giving 2,072 for form 1; code that starts at the subheader must subtract
// kHeaderEnd.
constexpr size_t kMode1EdcAt = 2064;
constexpr size_t kMode2Form1EdcAt = 2072;
constexpr size_t kMode2Form2EdcAt = 2348;
constexpr uint8_t kSubmodeForm2 = 0x20;
// Where a plain image's first volume descriptor lies, in 2,048-byte blocks.
constexpr uint64_t kDescriptorSector = 16;

// Eight bytes a step (slicing by 8): every sector a listing reads is checked,
// and a byte at a time the check cost more than the rest of the listing.
using EdcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr EdcTables MakeEdcTables() {
    EdcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t edc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // 0xD8018001 is 0x8001801B with its bits reversed, since this form shifts right and
            // takes the lowest bit first.
            edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
        }
        tables[0][i] = edc;
    }
    // tables[k][i] is the EDC of byte i followed by k zero bytes, so each table builds on the one
    // before it.
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}
constexpr EdcTables kEdcTables = MakeEdcTables();

uint32_t Le32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The stored EDC must lie directly behind the length bytes it covers, so four more bytes have to
// be readable there.
bool EdcChecks(const uint8_t* from, size_t length) {
    return RawSectorEdc(from, length) == Le32(from + length);
}

// The limit is exclusive: with 60, 0x59 gives 59, while 0x60 and 0x5A (low digit above 9) fail and
// leave out unset.
bool FromBcd(uint8_t value, uint32_t limit, uint32_t* out) {
    const uint32_t high = value >> 4;
    const uint32_t low = value & 0x0F;
    if (high > 9 || low > 9 || high * 10 + low >= limit) {
        return false;
    }
    *out = high * 10 + low;
    return true;
}

// Mode 2 from its subheader on (the first 16 bytes of a raw sector are gone).
RawSectorData CheckMode2(const uint8_t* subheader, const uint8_t** userData) {
    // The subheader is written twice; a sector whose copies differ can't say
    // which form it is.
    if (std::memcmp(subheader, subheader + 4, 4) != 0) {
        return RawSectorData::Bad;
    }
    const uint8_t* const data = subheader + 8;
    if (subheader[2] & kSubmodeForm2) {
        // Form 2's EDC is optional: zero says none was written.
        const uint32_t stored = Le32(subheader + (kMode2Form2EdcAt - kHeaderEnd));
        return stored == 0 || EdcChecks(subheader, kMode2Form2EdcAt - kHeaderEnd)
                   ? RawSectorData::Form2
                   : RawSectorData::Bad;
    }
    if (!EdcChecks(subheader, kMode2Form1EdcAt - kHeaderEnd)) {
        return RawSectorData::Bad;
    }
    *userData = data;
    return RawSectorData::UserData;
}

bool HasSync(const uint8_t* sector) {
    return std::memcmp(sector, kSync, sizeof kSync) == 0;
}

bool StartsRawSector(const uint8_t* sector) {
    uint32_t address = 0;
    return HasSync(sector) && RawSectorAddress(sector, &address) &&
           (sector[15] == 1 || sector[15] == 2);
}

} // namespace

size_t RawSectorStride(RawSectorLayout layout) {
    switch (layout) {
    case RawSectorLayout::Raw2352:
        return 2352;
    case RawSectorLayout::Raw2448:
        return 2448;
    case RawSectorLayout::Mode2Raw2336:
        return 2336;
    case RawSectorLayout::None:
        break;
    }
    return 0;
}

// Seventeen sectors at the widest stride, 41,616 bytes, so that sector 16 is in reach in every
// layout.
size_t RawRecognitionBytes() {
    return (kDescriptorSector + 1) * 2448;
}

uint32_t RawSectorEdc(const uint8_t* data, size_t length) {
    const EdcTables& t = kEdcTables;
    uint32_t edc = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        // The running EDC goes into the first four bytes only. The first byte has seven more
        // behind it in this step, hence table 7; the last has none, hence table 0.
        const uint32_t low = edc ^ Le32(data + i);
        const uint32_t high = Le32(data + i + 4);
        edc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
              t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; i < length; ++i) {
        edc = (edc >> 8) ^ t[0][(edc ^ data[i]) & 0xFF];
    }
    return edc;
}

bool RawSectorAddress(const uint8_t* sector, uint32_t* address) {
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    uint32_t frames = 0;
    // For example, 00:02:16 gives (0 * 60 + 2) * 75 + 16 = 166.
    if (!FromBcd(sector[12], 100, &minutes) || !FromBcd(sector[13], 60, &seconds) ||
        !FromBcd(sector[14], 75, &frames)) {
        return false;
    }
    *address = (minutes * 60 + seconds) * 75 + frames;
    return true;
}

RawSectorLayout RecogniseRawSectors(const uint8_t* start, size_t length, uint64_t imageSize) {
    if (length > imageSize) {
        return RawSectorLayout::None;
    }
    if (length >= 2352 && StartsRawSector(start)) {
        // The second sector's sync tells the stride; a one-sector image by its size.
        if (length >= 2352 + 16 && StartsRawSector(start + 2352)) {
            return RawSectorLayout::Raw2352;
        }
        if (length >= 2448 + 16 && StartsRawSector(start + 2448)) {
            return RawSectorLayout::Raw2448;
        }
        if (imageSize == 2352 || imageSize == 2448) {
            return imageSize == 2352 ? RawSectorLayout::Raw2352 : RawSectorLayout::Raw2448;
        }
        // A raw first sector without a confirmed stride ends the search here; the 2,336-byte test
        // below is for images that start without a sync.
        return RawSectorLayout::None;
    }
    const uint64_t plainDescriptor = kDescriptorSector * kRawUserDataSize;
    if (length >= plainDescriptor + 6 &&
        (std::memcmp(start + plainDescriptor + 1, "CD001", 5) == 0 ||
         std::memcmp(start + plainDescriptor + 1, "BEA01", 5) == 0)) {
        return RawSectorLayout::None;
    }
    const size_t descriptor = kDescriptorSector * 2336;
    if (length < descriptor + 2336) {
        return RawSectorLayout::None;
    }
    // A zero subheader over zero bytes would check as well: the descriptor's
    // sector must say it holds data.
    const uint8_t* const subheader = start + descriptor;
    const uint8_t* data = nullptr;
    // Either the data bit (0x08) or the form 2 bit will do, and a form 2 sector that checks also
    // counts: only the layout matters here, so data goes unused.
    if ((subheader[2] & (0x08 | kSubmodeForm2)) == 0 ||
        CheckMode2(subheader, &data) == RawSectorData::Bad) {
        return RawSectorLayout::None;
    }
    return RawSectorLayout::Mode2Raw2336;
}

// userData is set only when the result is UserData, so callers must look at the result first.
RawSectorData CheckRawSector(RawSectorLayout layout, const uint8_t* sector, uint64_t index,
                             uint32_t firstAddress, const uint8_t** userData) {
    if (layout == RawSectorLayout::Mode2Raw2336) {
        return CheckMode2(sector, userData);
    }
    uint32_t address = 0;
    if (!HasSync(sector) || !RawSectorAddress(sector, &address) ||
        uint64_t{address} != uint64_t{firstAddress} + index) {
        return RawSectorData::Bad;
    }
    switch (sector[15]) {
    case 1:
        if (!EdcChecks(sector, kMode1EdcAt)) {
            return RawSectorData::Bad;
        }
        *userData = sector + kHeaderEnd;
        return RawSectorData::UserData;
    case 2:
        return CheckMode2(sector + kHeaderEnd, userData);
    default:
        // Mode 0 ends here too; RawSectorSource::HoldsNothing then looks for zeros to tell an
        // empty sector from a damaged one.
        return RawSectorData::Bad;
    }
}
