// Partition tables the common tools write, on images they made
// (make_partition_fixtures.sh), and hostile tables patched into small ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "decoder/disc_reader.h"
#include "decoder/image/partition_tables.h"
#include "decoder/udf/udf_reader.h"
#include "../udf/udf_fixtures.h"

namespace {

std::vector<uint8_t> ReadPartitionFixture(const std::string& name) {
    const char* dir = std::getenv("PARTITION_FIXTURES");
    return ReadWhole(std::string(dir ? dir : ".") + "/" + name);
}

using Files = std::vector<std::pair<std::string, uint64_t>>;

// The files of the listing's folder at path, in order; none when it has none.
Files FolderFiles(const DiscListing& listing, const std::string& path) {
    Files files;
    for (const DiscDirectory& d : listing.directories) {
        if (d.path == path) {
            for (const DiscFile& f : d.files) {
                files.emplace_back(f.name, f.size);
            }
        }
    }
    return files;
}

struct ToolCase {
    const char* image;
    Files partitions;
    Files boot;
};

TEST(PartitionTables, RealToolImagesNameWhatLiesBeyondTheVolume) {
    const ToolCase cases[] = {
        // -append_partition on a plain image: the MBR's first entry is the volume.
        {"append-plain.iso", {{"Partition 2 (EFI system)", 98304}}, {}},
        // isohybrid MBR and GPT: the volume's and the EFI image's entries lie inside it.
        {"append-hybrid.iso", {{"Partition 3 (Linux)", 98304}}, {}},
        // The EFI image appended as a GPT partition, and the padding after it.
        {"append-gpt.iso",
         {{"Partition 2 (EFI system)", 1474560}, {"Partition 3 (basic data)", 307200}},
         {}},
        // genisoimage counts the Sun boot images into the volume; no tree names them.
        {"sun.iso", {{"Partition 2 (Sun root)", 327680}, {"Partition 3 (Sun root)", 327680}}, {}},
        // Its MBR ends the 2 MiB image; the catalogue says one sector.
        {"hard-disk-boot.iso", {}, {{"Boot-HardDisk.img", 2097152}}},
        {"ordinary-jr.iso", {}, {}},
        {"ordinary-udf.iso", {}, {}},
        {"ordinary-native.iso", {}, {}},
        {"ordinary-hybrid.iso", {}, {}},
        {"ordinary-hfsplus.iso", {}, {}},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.image);
        const std::vector<uint8_t> data = ReadPartitionFixture(c.image);
        ASSERT_FALSE(data.empty());
        MemoryByteSource image(data.data(), data.size());
        DiscListing listing;
        ASSERT_NE(ReadDiscListing(image, listing), DiscVolume::None);
        EXPECT_EQ(FolderFiles(listing, "\\[PARTITIONS]"), c.partitions);
        EXPECT_EQ(FolderFiles(listing, "\\[BOOT]"), c.boot);
        // After every tree: the last folder, as nothing follows it but the gaps.
        if (!c.partitions.empty()) {
            EXPECT_EQ(listing.directories.back().path, "\\[PARTITIONS]");
        }
        EXPECT_FALSE(listing.Incomplete());
    }
}

TEST(PartitionTables, WriteOnceVolumeBeforeUnwrittenBlocksIsRead) {
    const std::vector<uint8_t> data = ReadPartitionFixture("unwritten-tail.udf");
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(image, listing));
    EXPECT_EQ(listing.volumeIdentifier, "Virtual");
    ASSERT_FALSE(listing.directories.empty());
    EXPECT_EQ(listing.directories[0].path, "\\");
}

// Hostile tables on a small image of 512-byte sectors.
constexpr size_t kImageSectors = 256;
constexpr uint64_t kVolumeEnd = 64 * 512;

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}

void MbrEntry(std::vector<uint8_t>& image, int slot, uint8_t type, uint32_t start, uint32_t count,
              uint8_t status = 0) {
    uint8_t* e = image.data() + 446 + 16 * slot;
    e[0] = status;
    e[4] = type;
    PutLe32(e + 8, start);
    PutLe32(e + 12, count);
    image[510] = 0x55;
    image[511] = 0xAA;
}

// A GPT of four 128-byte entries at LBA 2, the first an EFI system
// partition at first..last; CRCs right unless a case spoils them after.
void Gpt(std::vector<uint8_t>& image, uint64_t first, uint64_t last, uint32_t count = 4) {
    MbrEntry(image, 0, 0xEE, 1, kImageSectors - 1);
    uint8_t* h = image.data() + 512;
    std::memcpy(h, "EFI PART", 8);
    PutLe32(h + 12, 92);
    PutLe64(h + 24, 1);
    PutLe64(h + 72, 2);
    PutLe32(h + 80, count);
    PutLe32(h + 84, 128);
    uint8_t* e = image.data() + 1024;
    static const uint8_t kEfi[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                     0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    std::memcpy(e, kEfi, 16);
    PutLe64(e + 32, first);
    PutLe64(e + 40, last);
    PutLe32(h + 88, Crc32(e, size_t{std::min<uint32_t>(count, 4)} * 128));
    PutLe32(h + 16, 0);
    PutLe32(h + 16, Crc32(h, 92));
}

void SunLabel(std::vector<uint8_t>& image, uint32_t startCylinder, uint32_t sectors) {
    uint8_t* l = image.data();
    PutBe16(l + 436, 1); // tracks
    PutBe16(l + 438, 8); // sectors a track: 8 sectors a cylinder
    PutBe32(l + 444 + 8, startCylinder);
    PutBe32(l + 444 + 12, sectors);
    PutBe16(l + 508, 0xDABE);
    uint16_t sum = 0;
    for (size_t i = 0; i < 510; i += 2) {
        sum ^= static_cast<uint16_t>(l[i] << 8 | l[i + 1]);
    }
    PutBe16(l + 510, sum);
}

struct HostileCase {
    const char* what;
    void (*make)(std::vector<uint8_t>&);
    Files listed;
};

TEST(PartitionTables, HostileTablesNameOnlyWhatTheImageHolds) {
    const HostileCase cases[] = {
        {"MBR entry beyond the volume",
         [](auto& i) { MbrEntry(i, 1, 0xEF, 100, 20); },
         {{"Partition 2 (EFI system)", 20 * 512}}},
        {"MBR entry inside the volume", [](auto& i) { MbrEntry(i, 0, 0x83, 0, 64); }, {}},
        {"MBR entry partly beyond the volume",
         [](auto& i) { MbrEntry(i, 0, 0x83, 60, 8); },
         {{"Partition 1 (Linux)", 8 * 512}}},
        {"MBR entry of an unnamed type",
         [](auto& i) { MbrEntry(i, 3, 0x42, 70, 1); },
         {{"Partition 4 (type 0x42)", 512}}},
        {"MBR entry past the image's end, cut to it",
         [](auto& i) { MbrEntry(i, 0, 0x83, 200, 0xFFFFFFFF); },
         {{"Partition 1 (Linux)", 56 * 512}}},
        {"MBR entry starting after the image",
         [](auto& i) { MbrEntry(i, 0, 0x83, 0xFFFFFF00, 16); },
         {}},
        {"boot sector, not a table: a status byte neither 0 nor 80",
         [](auto& i) {
             MbrEntry(i, 1, 0xEF, 100, 20);
             MbrEntry(i, 0, 0x83, 120, 20, 0x33);
         },
         {}},
        {"protective entry alone", [](auto& i) { MbrEntry(i, 0, 0xEE, 1, kImageSectors - 1); }, {}},
        {"GPT", [](auto& i) { Gpt(i, 100, 131); }, {{"Partition 1 (EFI system)", 32 * 512}}},
        {"GPT header CRC mismatch",
         [](auto& i) {
             Gpt(i, 100, 131);
             i[512 + 40] ^= 1;
         },
         {}},
        {"GPT entry array CRC mismatch",
         [](auto& i) {
             Gpt(i, 100, 131);
             i[1024 + 33] ^= 1;
         },
         {}},
        {"GPT with more entries than a table holds",
         [](auto& i) { Gpt(i, 100, 131, 0x7FFFFFFF); },
         {}},
        {"GPT entry ending before it starts", [](auto& i) { Gpt(i, 131, 100); }, {}},
        {"GPT entry of every sector, cut to the image",
         [](auto& i) { Gpt(i, 100, UINT64_MAX); },
         {{"Partition 1 (EFI system)", 156 * 512}}},
        {"hybrid MBR repeating the GPT's entry",
         [](auto& i) {
             Gpt(i, 100, 131);
             MbrEntry(i, 1, 0xEF, 100, 32);
         },
         {{"Partition 2 (EFI system)", 32 * 512}}},
        {"Sun label", [](auto& i) { SunLabel(i, 20, 16); }, {{"Partition 2 (Sun)", 16 * 512}}},
        {"Sun label with a wrong checksum",
         [](auto& i) {
             SunLabel(i, 20, 16);
             i[300] ^= 1;
         },
         {}},
        {"Apple map naming a million entries, read to its bound",
         [](auto& i) {
             PutBe16(i.data(), 0x4552);
             PutBe16(i.data() + 2, 512);
             for (size_t b = 1; b < kImageSectors; ++b) {
                 uint8_t* e = i.data() + b * 512;
                 PutBe16(e, 0x504D);
                 PutBe32(e + 4, 1000000);
                 PutBe32(e + 8, 200);
                 PutBe32(e + 12, 1);
                 std::memcpy(e + 48, "Apple_Data\x01", 11);
             }
         },
         [] {
             Files f;
             f.emplace_back("Partition 1 (Apple_Data?)", 512); // the rest repeat its extent
             return f;
         }()},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data(kImageSectors * 512);
        c.make(data);
        MemoryByteSource image(data.data(), data.size());
        DiscListing listing;
        ListOuterPartitions(image, kVolumeEnd, listing);
        EXPECT_EQ(FolderFiles(listing, "\\[PARTITIONS]"), c.listed);
        for (const DiscPartition& p : ReadPartitionTables(image)) {
            EXPECT_LE(p.start + p.size, data.size()) << p.name;
        }
    }
}

TEST(PartitionTables, BootImagesAreSizedByWhatTheyAre) {
    std::vector<uint8_t> data(kImageSectors * 512);
    MemoryByteSource image(data.data(), data.size());
    // Floppies by their type, whatever the catalogue says.
    EXPECT_EQ(BootImageSize(image, 2, 4096, 512), 1474560u);
    // A hard-disk image without a table, and no emulation: the catalogue's size.
    EXPECT_EQ(BootImageSize(image, 4, 4096, 512), 512u);
    EXPECT_EQ(BootImageSize(image, 0, 4096, 2048), 2048u);
    // A table ends the image at its last partition's end.
    std::vector<uint8_t> disk(512);
    MbrEntry(disk, 0, 0x06, 1, 30);
    MbrEntry(disk, 1, 0x06, 31, 9);
    std::memcpy(data.data() + 4096, disk.data(), 512);
    EXPECT_EQ(BootImageSize(image, 4, 4096, 512), 40u * 512);
    // No further than the image: a table claiming terabytes is cut to it.
    MbrEntry(disk, 2, 0x06, 40, 0xFFFFFFFF);
    std::memcpy(data.data() + 4096, disk.data(), 512);
    EXPECT_EQ(BootImageSize(image, 4, 4096, 512), data.size() - 4096);
    // Past the image's end: the catalogue's size.
    EXPECT_EQ(BootImageSize(image, 4, data.size() + 4096, 512), 512u);
}

} // namespace
