/*
 * Checks that images of raw CD sectors read as one flat run of 2048-byte user data. SectorImage
 * makes numbered sectors on demand, RawSectorSource::Recognise accepts or declines the image, and
 * what its ReadAt returns is compared by Holds, which recomputes each byte from its offset instead
 * of keeping a copy. Sector numbers put into SectorImage's sets spoil those sectors, and its read
 * counter shows how the reads are batched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/image/raw_sector_source.h"

namespace {

// The byte depends on both sector and position, so data from a wrong place is noticed. The last
// term tells sectors 65536 apart from each other: 31 * 65536 is a multiple of 256 and would vanish
// in the cast.
uint8_t UserByte(uint64_t sector, size_t i) {
    return static_cast<uint8_t>(sector * 31 + i * 7 + (sector >> 16));
}

// Holds for 0 to 99: 59 becomes 0x59.
uint8_t Bcd(uint32_t v) {
    return static_cast<uint8_t>((v / 10) << 4 | v % 10);
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void PutEdc(uint8_t* at, uint32_t edc) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(edc >> (8 * i));
    }
}

// A raw image made sector by sector as it is read, so that it can be larger
// than memory; counts the reads that reach it.
class SectorImage final : public ByteSource {
public:
    enum class Form { Mode1, Mode2Form1 };
    SectorImage(RawSectorLayout layout, Form form, uint64_t sectors, uint32_t firstLba = 0)
        : m_layout(layout), m_form(form), m_sectors(sectors), m_firstLba(firstLba) {}
    uint64_t Size() const override { return m_sectors * RawSectorStride(m_layout); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        // Counted before the range check, so refused reads count as well.
        ++reads;
        // Comparing with Size() - offset, once offset is known to be within the image, avoids a
        // sum that could wrap.
        if (offset > Size() || length > Size() - offset) {
            return false;
        }
        const size_t stride = RawSectorStride(m_layout);
        uint8_t* to = static_cast<uint8_t*>(out);
        std::vector<uint8_t> sector;
        // A read may start and end inside a sector. With a stride of 2352, offset 2400 and length
        // 3000 take 2304 bytes of sector 1 from byte 48, then 696 bytes of sector 2.
        while (length != 0) {
            const uint64_t n = offset / stride;
            const size_t skip = static_cast<size_t>(offset % stride);
            Make(n, sector);
            const size_t take = std::min(length, stride - skip);
            std::memcpy(to, sector.data() + skip, take);
            to += take;
            offset += take;
            length -= take;
        }
        return true;
    }
    // Numbers of the sectors to spoil. Make looks them up each time a sector is read, so they can
    // be filled in after construction.
    std::set<uint64_t> badEdc, form2, badAddress;
    mutable int reads = 0;

private:
    // Builds the longest form, 2448 bytes, whatever the layout; ReadAt copies no more than one
    // stride of it. The order matters: the EDC is computed over finished bytes, damage comes after
    // it, and the cut to 2336 comes last because the offsets count from the sync.
    void Make(uint64_t n, std::vector<uint8_t>& s) const {
        s.assign(2448, 0);
        s[0] = 0;
        std::memset(&s[1], 0xFF, 10);
        // The header address runs 150 frames ahead of the sector number: sector 0 gives 00:02:00,
        // at 75 frames a second. A bad address is one frame off but still well-formed BCD.
        const uint32_t address =
            static_cast<uint32_t>(m_firstLba + n + 150 + (badAddress.count(n) ? 1 : 0));
        s[12] = Bcd(address / 4500);
        s[13] = Bcd(address / 75 % 60);
        s[14] = Bcd(address % 75);
        if (m_form == Form::Mode1) {
            s[15] = 1;
            for (size_t i = 0; i < 2048; ++i) {
                s[16 + i] = UserByte(n, i);
            }
            PutEdc(&s[2064], RawSectorEdc(s.data(), 2064));
        } else {
            s[15] = 2;
            const uint8_t submode = form2.count(n) ? 0x20 : 0x08;
            // The subheader is stored twice, in bytes 16 to 19 and 20 to 23, so both copies of the
            // submode must agree.
            s[18] = s[22] = submode;
            for (size_t i = 0; i < 2048; ++i) {
                s[24 + i] = UserByte(n, i);
            }
            if (form2.count(n)) {
                // A form 2 sector gets a correct EDC of its own, so it is refused for its form and
                // not for its checksum.
                PutEdc(&s[2348], RawSectorEdc(&s[16], 2332));
            } else {
                PutEdc(&s[2072], RawSectorEdc(&s[16], 2056));
            }
        }
        if (badEdc.count(n)) {
            // Byte 200 lies in the user data of both forms, and the EDC has already been written,
            // so the two no longer match.
            s[200] ^= 0x40;
        }
        if (m_layout == RawSectorLayout::Mode2Raw2336) {
            s.erase(s.begin(), s.begin() + 16);
        }
    }

    RawSectorLayout m_layout;
    Form m_form;
    uint64_t m_sectors;
    uint32_t m_firstLba;
};

// The offset counts user data, not image bytes: offset 2047 is the last byte of sector 0 and 2048
// the first of sector 1.
bool Holds(const std::vector<uint8_t>& bytes, uint64_t offset) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t at = offset + i;
        if (bytes[i] != UserByte(at / 2048, static_cast<size_t>(at % 2048))) {
            return false;
        }
    }
    return true;
}

struct Shape {
    const char* name;
    RawSectorLayout layout;
    SectorImage::Form form;
};
const Shape kShapes[] = {
    {"mode 1, 2352", RawSectorLayout::Raw2352, SectorImage::Form::Mode1},
    {"mode 2 form 1, 2352", RawSectorLayout::Raw2352, SectorImage::Form::Mode2Form1},
    {"mode 1, 2448", RawSectorLayout::Raw2448, SectorImage::Form::Mode1},
    {"mode 2 form 1, 2336", RawSectorLayout::Mode2Raw2336, SectorImage::Form::Mode2Form1},
};

TEST(RawSectorSource, HandsOutTheUserDataOfEachFormInBatchedReads) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const SectorImage image(shape.layout, shape.form, 300);
        const auto raw = RawSectorSource::Recognise(image);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->Layout(), shape.layout);
        EXPECT_EQ(raw->Size(), 300u * 2048);
        struct Case {
            uint64_t offset;
            size_t length;
        };
        for (const Case c : {Case{0, 1}, Case{2047, 2}, Case{5 * 2048 + 100, 3000},
                             Case{10, 200 * 2048}, Case{299 * 2048, 2048}}) {
            std::vector<uint8_t> out(c.length);
            // Recognise has read from the image too, so the counter starts afresh for each case.
            image.reads = 0;
            ASSERT_TRUE(raw->ReadAt(c.offset, out.data(), out.size())) << c.offset;
            EXPECT_TRUE(Holds(out, c.offset)) << c.offset;
            // 64 sectors a read of the image, not one read a sector.
            const uint64_t sectors = (c.offset % 2048 + c.length + 2047) / 2048;
            // Rounded up: 200 * 2048 bytes from offset 10 touch 201 sectors, which take 4 reads.
            EXPECT_EQ(image.reads, static_cast<int>((sectors + 63) / 64)) << c.offset;
        }
        uint8_t byte = 0;
        EXPECT_FALSE(raw->ReadAt(300u * 2048, &byte, 1));
        std::vector<uint8_t> over(2);
        // One byte is there and one is not; the read fails as a whole.
        EXPECT_FALSE(raw->ReadAt(300u * 2048 - 1, over.data(), 2));
    }
}

// A sector that holds no file-system data fails the reads that touch it and
// no other, batches across it included.
TEST(RawSectorSource, ASectorThatDoesNotCheckFailsOnlyTheReadsThatTouchIt) {
    struct Damage {
        const char* name;
        RawSectorLayout layout;
        SectorImage::Form form;
        // Selects which of SectorImage's sets receives the spoiled sector.
        std::set<uint64_t> SectorImage::*kind;
    };
    for (const Damage d : {
             Damage{"EDC, mode 1", RawSectorLayout::Raw2352, SectorImage::Form::Mode1,
                    &SectorImage::badEdc},
             Damage{"EDC, 2336", RawSectorLayout::Mode2Raw2336, SectorImage::Form::Mode2Form1,
                    &SectorImage::badEdc},
             Damage{"form 2", RawSectorLayout::Raw2352, SectorImage::Form::Mode2Form1,
                    &SectorImage::form2},
             Damage{"form 2, 2336", RawSectorLayout::Mode2Raw2336, SectorImage::Form::Mode2Form1,
                    &SectorImage::form2},
             Damage{"address", RawSectorLayout::Raw2448, SectorImage::Form::Mode2Form1,
                    &SectorImage::badAddress},
         }) {
        SCOPED_TRACE(d.name);
        SectorImage image(d.layout, d.form, 200);
        (image.*d.kind).insert(70);
        const auto raw = RawSectorSource::Recognise(image);
        ASSERT_TRUE(raw);
        std::vector<uint8_t> out(200 * 2048);
        EXPECT_FALSE(raw->ReadAt(0, out.data(), out.size()));
        // Only the last byte of sector 70 is asked for, away from the flipped one, yet the read
        // must fail: the check covers the sector and not just the bytes wanted.
        EXPECT_FALSE(raw->ReadAt(70 * 2048 + 2047, out.data(), 1));
        EXPECT_FALSE(raw->ReadAt(69 * 2048 + 2047, out.data(), 2));
        out.resize(70 * 2048);
        EXPECT_TRUE(raw->ReadAt(0, out.data(), out.size()));
        EXPECT_TRUE(Holds(out, 0));
        // Sectors 71 to 199, from just behind the spoiled one to the end.
        out.resize(129 * 2048);
        EXPECT_TRUE(raw->ReadAt(71 * 2048, out.data(), out.size()));
        EXPECT_TRUE(Holds(out, 71 * 2048));
    }
}

TEST(RawSectorSource, ReadsPastFourGibibytesOfUserData) {
    // 2,336-byte sectors carry no address, so a track may be this long.
    const uint64_t sectors = 3'000'000; // 6.1 GB of user data, 7 GB of sectors
    const SectorImage image(RawSectorLayout::Mode2Raw2336, SectorImage::Form::Mode2Form1, sectors);
    const auto raw = RawSectorSource::Recognise(image);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Size(), sectors * 2048);
    // The first read crosses 2^32, where an offset cut to 32 bits would wrap to the start; the
    // last ends exactly at the end of the data.
    for (const uint64_t offset :
         {(uint64_t{1} << 32) - 1000, uint64_t{2'500'000} * 2048 + 5, sectors * 2048 - 4096}) {
        std::vector<uint8_t> out(4096);
        ASSERT_TRUE(raw->ReadAt(offset, out.data(), out.size())) << offset;
        EXPECT_TRUE(Holds(out, offset)) << offset;
    }
}

TEST(RawSectorSource, LeavesPlainImagesAndAudioAlone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> plain(64 * 2048, 0);
    std::memcpy(&plain[16 * 2048 + 1], "CD001", 5);
    std::vector<uint8_t> zeros(40 * 2336, 0); // silence, and a 2,336 layout's zero EDC
    std::vector<uint8_t> oneSync(40 * 2352, 0x11);
    const SectorImage sectors(RawSectorLayout::Raw2352, SectorImage::Form::Mode1, 2);
    sectors.ReadAt(0, oneSync.data(), 2352); // a sync at 0, none behind it
    std::vector<uint8_t> bea(64 * 2048, 0);
    std::memcpy(&bea[16 * 2048 + 1], "BEA01", 5);
    const SectorImage m2(RawSectorLayout::Mode2Raw2336, SectorImage::Form::Mode2Form1, 20);
    std::vector<uint8_t> shadowed(static_cast<size_t>(m2.Size()));
    m2.ReadAt(0, shadowed.data(), shadowed.size());
    std::memcpy(&shadowed[16 * 2048 + 1], "CD001", 5); // a plain image's descriptor wins
    const Case cases[] = {
        {"plain ISO 9660", plain}, {"plain UDF", bea},           {"zeros", zeros},
        {"one sync", oneSync},     {"2,336 shadowed", shadowed}, {"empty", {}},
    };
    for (const Case& c : cases) {
        const MemoryByteSource image(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(RawSectorSource::Recognise(image)) << c.name;
    }
}

// A single sector has no second sync to measure the stride by, so the size of 2448 has to tell
// this layout from 2352.
TEST(RawSectorSource, AOneSectorImageIsTakenBySize) {
    const SectorImage image(RawSectorLayout::Raw2448, SectorImage::Form::Mode1, 1);
    const auto raw = RawSectorSource::Recognise(image);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Layout(), RawSectorLayout::Raw2448);
    EXPECT_EQ(raw->Size(), 2048u);
}

} // namespace
