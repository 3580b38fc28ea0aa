// Images written by the test's own builder: the features real-tool fixtures do
// not reach, and damaged or hostile structures, each of which must end with a
// listing of what could be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include "decoder/image/byte_source.h"
#include "decoder/image/read_ahead_source.h"
#include "decoder/udf/udf_reader.h"
#include "udf_hostile_shapes.h"
#include "udf_image_builder.h"
#include "../starting_source.h"

using namespace udftest;

namespace {

std::string Render(const DiscListing& l) {
    std::string out;
    auto time = [](const std::optional<DiscTime>& t) {
        char s[32] = "-";
        if (t) {
            std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day,
                          t->hour, t->minute, t->second);
        }
        return std::string(s);
    };
    for (const DiscDirectory& d : l.directories) {
        out += "D " + d.path + " " + time(d.time) + "\n";
        for (const DiscFile& f : d.files) {
            out += "F " + f.name + " " + std::to_string(f.size) + (f.hidden ? " hidden " : " ") +
                   time(f.time) + "\n";
        }
    }
    return out;
}

constexpr uint32_t Gaps(ListingGap a) {
    return static_cast<uint32_t>(a);
}
constexpr uint32_t Gaps(ListingGap a, ListingGap b) {
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b);
}

struct Result {
    bool ok = false;
    DiscListing listing;
    std::string text;
};

Result List(const std::vector<uint8_t>& image) {
    MemoryByteSource source(image.data(), image.size());
    Result r;
    r.ok = ReadUdfListing(source, r.listing);
    r.text = Render(r.listing);
    return r;
}

// The tree every allocation form must give alike: a hidden file, a deleted
// one, a size past 4 GiB, a 16-bit name and a zone to apply.
std::vector<uint8_t> StandardTree(Options options) {
    ImageBuilder b(options);
    const uint32_t big = b.File(5'000'000'000ull, {2024, 1, 2, 3, 4, 5, -2047});
    const uint32_t sub = b.Directory({{"big.bin", big}, {"\xE6\x97\xA5\xE6\x9C\xAC", b.File(2)}},
                                     {2024, 3, 5, 10, 0, 0, 60});
    const uint32_t root = b.Directory({{"a.txt", b.File(10)},
                                       {".hidden", b.File(3), 0x01},
                                       {"gone", b.File(7), 0x04},
                                       {"sub", sub, 0x02}});
    return b.Finish(root);
}

const char kStandardListing[] = "D \\ 2024-03-05 14:07:09\n"
                                "F a.txt 10 2024-03-05 14:07:09\n"
                                "F .hidden 3 hidden 2024-03-05 14:07:09\n"
                                "D \\sub 2024-03-05 09:00:00\n"
                                "F big.bin 5000000000 2024-01-02 03:04:05\n"
                                "F \xE6\x97\xA5\xE6\x9C\xAC 2 2024-03-05 14:07:09\n";

struct FormCase {
    const char* what;
    Options options;
};

TEST(UdfForms, EveryAllocationFormListsTheSameTree) {
    const FormCase cases[] = {
        {"file entries, short", {false, Form::Short, false}},
        {"extended entries, long", {true, Form::Long, false}},
        {"extended entries, extended", {true, Form::Extended, false}},
        {"file entries, embedded", {false, Form::Embedded, false}},
        {"metadata partition, short", {true, Form::Short, true}},
        {"metadata partition, long", {true, Form::Long, true}},
        {"metadata partition, embedded", {true, Form::Embedded, true}},
    };
    for (const FormCase& c : cases) {
        const std::vector<uint8_t> image = StandardTree(c.options);
        MemoryByteSource source(image.data(), image.size());
        EXPECT_TRUE(HasUdfVolume(source)) << c.what;
        const Result r = List(image);
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.listing.gaps, 0u) << c.what;
        EXPECT_EQ(r.text, kStandardListing) << c.what;
        EXPECT_EQ(r.listing.volumeIdentifier, "TESTVOL") << c.what;
    }
}

// The packet holding every entry and directory was moved to the spare area;
// its first place holds junk, so only the sparing table finds the tree.
TEST(UdfForms, SparedPacketsAreReadFromTheSpareArea) {
    Options options;
    options.sparedPackets = {0};
    const Result r = List(StandardTree(options));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, 0u);
    EXPECT_EQ(r.text, kStandardListing);
}

// Spared packets listed out of order: the lookup must find each of them.
TEST(UdfForms, SparingTableInAnyOrder) {
    Options options;
    options.sparedPackets = {64, 0, 32};
    ImageBuilder b(options);
    std::vector<Fid> fids;
    for (int i = 0; i < 120; ++i) {
        fids.push_back({"f" + std::to_string(i), b.File(i)});
    }
    const Result r = List(b.Finish(b.Directory(fids)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, 0u);
    ASSERT_EQ(r.listing.directories.size(), 1u);
    ASSERT_EQ(r.listing.directories[0].files.size(), 120u);
    for (int i : {0, 40, 70, 119}) {
        EXPECT_EQ(r.listing.directories[0].files[i].size, static_cast<uint64_t>(i)) << i;
    }
}

// The metadata file maps its space in one-block extents, some longer runs and
// an empty one between them: every block must be found through its own extent.
TEST(UdfForms, MetadataFileInManyExtents) {
    Layout layout;
    ImageBuilder b({true, Form::Short, true});
    std::vector<Fid> fids;
    for (int i = 0; i < 60; ++i) {
        fids.push_back({"f" + std::to_string(i), b.File(i)});
    }
    const uint32_t root = b.Directory(fids);
    const uint32_t blocks = static_cast<uint32_t>(b.Size());
    std::vector<uint8_t> image = b.Finish(root, &layout);
    uint8_t* meta = image.data() + static_cast<size_t>(layout.partitionStart) * kBlock;
    std::vector<std::pair<uint32_t, uint32_t>> runs; // first block, count
    for (uint32_t k = 0; k < blocks;) {
        const uint32_t n = k % 3 == 0 ? std::min(3u, blocks - k) : 1;
        runs.emplace_back(k, n);
        if (k == 10) {
            runs.emplace_back(k, 0);
        }
        k += n;
    }
    ASSERT_LE(216 + runs.size() * 8, kBlock);
    for (size_t i = 0; i < runs.size(); ++i) {
        Put32(meta + 216 + 8 * i, runs[i].second * kBlock);
        Put32(meta + 220 + 8 * i, 1 + runs[i].first);
    }
    Put32(meta + 212, static_cast<uint32_t>(runs.size() * 8));
    ImageBuilder::SealTag(meta, 0, kBlock);
    const Result r = List(image);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, 0u);
    ASSERT_EQ(r.listing.directories.size(), 1u);
    ASSERT_EQ(r.listing.directories[0].files.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(r.listing.directories[0].files[i].size, static_cast<uint64_t>(i)) << i;
    }
}

TEST(UdfForms, VolumeTimesComeFromPrimaryAndIntegrityDescriptors) {
    const Result r = List(StandardTree({}));
    ASSERT_TRUE(r.listing.creationTime && r.listing.modificationTime);
    EXPECT_EQ(r.listing.creationTime->hour, 12);
    EXPECT_EQ(r.listing.modificationTime->day, 6);
    EXPECT_EQ(r.listing.modificationTime->hour, 8);
}

// Many descriptors make the directory span blocks, with some crossing a block
// boundary; their tags name the block they start in.
TEST(UdfForms, DirectoryOverSeveralBlocks) {
    for (bool metadata : {false, true}) {
        ImageBuilder b({metadata, Form::Short, metadata});
        std::vector<Fid> fids;
        for (int i = 0; i < 300; ++i) {
            fids.push_back({"file-with-a-longer-name-" + std::to_string(i), b.File(i)});
        }
        const Result r = List(b.Finish(b.Directory(fids)));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.listing.gaps, 0u);
        ASSERT_EQ(r.listing.directories.size(), 1u);
        ASSERT_EQ(r.listing.directories[0].files.size(), 300u);
        EXPECT_EQ(r.listing.directories[0].files[299].name, "file-with-a-longer-name-299");
        EXPECT_EQ(r.listing.directories[0].files[299].size, 299u);
    }
}

// Moves the root directory's one short_ad into an allocation extent
// descriptor and points the entry at it.
void MoveAllocationToExtent(ImageBuilder& b, uint32_t root, uint32_t aed, uint32_t next) {
    std::vector<uint8_t>& fe = b.Block(root);
    std::vector<uint8_t>& e = b.Block(aed);
    std::fill(e.begin(), e.end(), 0);
    Put16(e.data(), 258);
    Put16(e.data() + 2, 2);
    Put32(e.data() + 20, 8);
    std::memcpy(e.data() + 24, fe.data() + 176, 8);
    Put32(fe.data() + 176, (3u << 30) | kBlock);
    Put32(fe.data() + 180, next);
    b.Seal(root);
    b.Seal(aed);
}

TEST(UdfForms, AllocationContinuesInAnExtentDescriptor) {
    ImageBuilder b;
    const uint32_t aed = b.Reserve();
    const uint32_t root = b.Directory({{"x", b.File(1)}});
    MoveAllocationToExtent(b, root, aed, aed);
    const Result r = List(b.Finish(root));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, 0u);
    EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\nF x 1 2024-03-05 14:07:09\n");
}

TEST(UdfForms, IndirectEntryIsFollowed) {
    ImageBuilder b;
    const uint32_t indirect = b.Reserve();
    const uint32_t file = b.File(42);
    std::vector<uint8_t>& ie = b.Block(indirect);
    Put16(ie.data(), 259);
    Put32(ie.data() + 36, kBlock);
    Put32(ie.data() + 40, file);
    b.Seal(indirect);
    const Result r = List(b.Finish(b.Directory({{"f", indirect}})));
    EXPECT_EQ(r.listing.gaps, 0u);
    EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\nF f 42 2024-03-05 14:07:09\n");
}

TEST(UdfVolumeDescriptors, ReserveSequenceAndLastAnchorStandIn) {
    Layout layout;
    std::vector<uint8_t> image = StandardTree({});
    ImageBuilder probe;
    probe.Finish(probe.Directory({}), &layout);
    image[static_cast<size_t>(layout.lvdSector) * kBlock + 20] ^= 0xFF; // bad main LVD
    image[static_cast<size_t>(layout.lvdSector) * kBlock + 4] ^= 0xFF;
    std::memset(image.data() + static_cast<size_t>(layout.anchorSector) * kBlock, 0, kBlock);
    const Result r = List(image);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, kStandardListing);
}

TEST(UdfVolumeDescriptors, RecognitionSequenceNeedsBeaThenNsr) {
    struct VrsCase {
        const char* what;
        std::vector<const char*> ids; // from sector 16 on
        bool udf;
    };
    const VrsCase cases[] = {
        {"plain", {"BEA01", "NSR02", "TEA01"}, true},
        {"bridge disc", {"CD001", "CD001", "BEA01", "NSR03", "TEA01"}, true},
        {"ISO 9660 only", {"CD001", "CD001"}, false},
        {"no BEA01", {"NSR02", "TEA01"}, false},
        {"NSR02 after TEA01", {"BEA01", "TEA01", "NSR02"}, false},
        {"unknown descriptor ends the sequence", {"BEA01", "XYZ01", "NSR02"}, false},
    };
    for (const VrsCase& c : cases) {
        std::vector<uint8_t> image(64 * kBlock);
        for (size_t i = 0; i < c.ids.size(); ++i) {
            std::memcpy(image.data() + (16 + i) * kBlock + 1, c.ids[i], 5);
        }
        MemoryByteSource source(image.data(), image.size());
        EXPECT_EQ(HasUdfVolume(source), c.udf) << c.what;
    }
}

// The main metadata file entry is damaged; its mirror, elsewhere in the
// partition, still maps the metadata partition.
TEST(UdfForms, MetadataMirrorStandsInForADamagedMetadataFile) {
    Layout layout;
    ImageBuilder b({true, Form::Short, true});
    const uint32_t spare = b.Reserve();
    std::vector<uint8_t> image = b.Finish(b.Directory({{"f", b.File(5)}}), &layout);
    // The spare's block in the physical partition.
    const uint32_t mirror = layout.metadataBase - layout.partitionStart + spare;
    uint8_t* main = image.data() + static_cast<size_t>(layout.partitionStart) * kBlock;
    uint8_t* copy = main + static_cast<size_t>(mirror) * kBlock;
    std::memcpy(copy, main, kBlock);
    ImageBuilder::SealTag(copy, mirror, 224);
    main[4] ^= 0xFF;
    for (uint32_t sector : {layout.lvdSector, layout.reserveLvdSector}) {
        uint8_t* lvd = image.data() + static_cast<size_t>(sector) * kBlock;
        Put32(lvd + 440 + 6 + 44, mirror);
        ImageBuilder::SealTag(lvd, sector, 440 + 70);
    }
    const Result r = List(image);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\nF f 5 2024-03-05 14:07:09\n");
}

TEST(UdfHostile, NoVolumeInZerosOrNoise) {
    std::vector<uint8_t> zeros(1 << 20);
    MemoryByteSource z(zeros.data(), zeros.size());
    EXPECT_FALSE(HasUdfVolume(z));
    EXPECT_FALSE(List(zeros).ok);
    std::vector<uint8_t> noise(1 << 20);
    uint32_t x = 12345;
    for (uint8_t& v : noise) {
        x = x * 1103515245 + 12345;
        v = static_cast<uint8_t>(x >> 24);
    }
    EXPECT_FALSE(List(noise).ok);
    EXPECT_FALSE(List({}).ok);
}

TEST(UdfHostile, TruncatedImages) {
    const std::vector<uint8_t> whole = StandardTree({});
    // Before the anchor at 256 nothing can be read (the closing anchor is cut off too).
    for (size_t size :
         {size_t{0}, size_t{100}, size_t{16 * kBlock + 3}, size_t{256 * kBlock + 100}}) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + size);
        MemoryByteSource source(cut.data(), cut.size());
        DiscListing listing;
        EXPECT_FALSE(ReadUdfListing(source, listing)) << size;
    }
    // Cut inside the partition, after the root entry: a partial listing.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + (257 + 3) * kBlock);
    const Result r = List(cut);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.listing.Incomplete());
    ASSERT_FALSE(r.listing.directories.empty());
    EXPECT_EQ(r.listing.directories[0].path, "\\");
}

TEST(UdfHostile, DirectoryLoopsAreVisitedOnce) {
    struct LoopCase {
        const char* what;
        int target; // 0: the root, 1: the directory itself, 2: a second link to a sibling
    };
    for (const LoopCase c :
         {LoopCase{"to the root", 0}, LoopCase{"to itself", 1}, LoopCase{"second link", 2}}) {
        ImageBuilder b;
        const uint32_t root = b.Reserve();
        const uint32_t sub = b.Reserve();
        const uint32_t other = b.Directory({});
        const uint32_t target = c.target == 0 ? root : c.target == 1 ? sub : other;
        b.WriteDirectory(sub, {{"back", target, 0x02}});
        b.WriteDirectory(root, {{"sub", sub, 0x02}, {"other", other, 0x02}});
        const Result r = List(b.Finish(root));
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.listing.gaps, Gaps(ListingGap::DirectoryLoop)) << c.what;
        EXPECT_EQ(r.listing.directories.size(), 3u) << c.what;
        EXPECT_EQ(r.listing.directories[1].path, "\\sub") << c.what;
    }
}

// Two indirect entries at different places lead to one directory entry.
TEST(UdfHostile, DirectoryReachedThroughTwoIndirectEntriesIsListedOnce) {
    ImageBuilder b;
    const uint32_t sub = b.Directory({{"x", b.File(1)}});
    std::vector<Fid> fids;
    for (const char* name : {"a", "b"}) {
        const uint32_t ie = b.Reserve();
        Put16(b.Block(ie).data(), 259);
        Put32(b.Block(ie).data() + 36, kBlock);
        Put32(b.Block(ie).data() + 40, sub);
        b.Seal(ie);
        fids.push_back({name, ie, 0x02});
    }
    const Result r = List(b.Finish(b.Directory(fids)));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, Gaps(ListingGap::DirectoryLoop));
    EXPECT_EQ(r.text,
              "D \\ 2024-03-05 14:07:09\nD \\a 2024-03-05 14:07:09\nF x 1 2024-03-05 14:07:09\n");
}

TEST(UdfHostile, DepthIsBounded) {
    ImageBuilder b;
    uint32_t inner = b.Directory({{"leaf", b.File(1)}});
    for (int i = 0; i < 300; ++i) {
        inner = b.Directory({{"d", inner, 0x02}});
    }
    const Result r = List(b.Finish(inner));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, Gaps(ListingGap::DepthLimit));
    EXPECT_EQ(r.listing.directories.size(), 257u);
}

// Each edit damages one structure of the standard tree's root directory or a
// file in it; the reader must still list the root.
struct DamageCase {
    const char* what;
    void (*damage)(ImageBuilder&, uint32_t root, uint32_t file, uint32_t spare);
    const char* expected;
    uint32_t gaps; // ListingGap bits: the guards the damage must trip
};

const char kRootOnly[] = "D \\ 2024-03-05 14:07:09\n";
const char kFileWithoutEntry[] = "D \\ 2024-03-05 14:07:09\nF f 0 -\n";

const DamageCase kDamage[] = {
    {"EA length pushes the allocation out",
     [](ImageBuilder& b, uint32_t root, uint32_t, uint32_t) {
         Put32(b.Block(root).data() + 168, 0xFFFFFFF0);
         b.Seal(root);
     },
     kRootOnly, Gaps(ListingGap::UnreadableData)},
    {"allocation length past the entry",
     [](ImageBuilder& b, uint32_t root, uint32_t, uint32_t) {
         Put32(b.Block(root).data() + 172, 4000);
         b.Seal(root);
     },
     kRootOnly, Gaps(ListingGap::UnreadableData)},
    {"extent outside the image",
     [](ImageBuilder& b, uint32_t root, uint32_t, uint32_t) {
         Put32(b.Block(root).data() + 180, 0x7FFFFFF0);
         b.Seal(root);
     },
     kRootOnly, Gaps(ListingGap::UnreadableData)},
    {"extent longer than the partition",
     [](ImageBuilder& b, uint32_t root, uint32_t, uint32_t) {
         Put32(b.Block(root).data() + 176, 0x3FFFFFFF);
         Put64(b.Block(root).data() + 56, 0x3FFFFFFF);
         b.Seal(root);
     },
     // The block after the directory's holds no descriptor: the walk stops
     // there, before the blocks outside the partition.
     "D \\ 2024-03-05 14:07:09\nF f 5 2024-03-05 14:07:09\n", Gaps(ListingGap::BadDescriptorTag)},
    {"allocation extent descriptor that continues into itself",
     [](ImageBuilder& b, uint32_t root, uint32_t, uint32_t spare) {
         MoveAllocationToExtent(b, root, spare, spare);
         std::vector<uint8_t>& e = b.Block(spare);
         Put32(e.data() + 24, (3u << 30) | kBlock);
         Put32(e.data() + 28, spare);
         b.Seal(spare);
     },
     kRootOnly, Gaps(ListingGap::ContinuationChain)},
    {"indirect entry that points at itself",
     [](ImageBuilder& b, uint32_t, uint32_t file, uint32_t) {
         std::vector<uint8_t>& ie = b.Block(file);
         std::fill(ie.begin(), ie.end(), 0);
         Put16(ie.data(), 259);
         Put32(ie.data() + 36, kBlock);
         Put32(ie.data() + 40, file);
         b.Seal(file);
     },
     kFileWithoutEntry, Gaps(ListingGap::ContinuationChain)},
    {"file entry with a bad checksum",
     [](ImageBuilder& b, uint32_t, uint32_t file, uint32_t) { b.Block(file)[4] ^= 1; },
     kFileWithoutEntry, Gaps(ListingGap::UnreadableFileEntry)},
    {"file entry that says it lies elsewhere",
     [](ImageBuilder& b, uint32_t, uint32_t file, uint32_t) {
         ImageBuilder::SealTag(b.Block(file).data(), file + 1, 176);
     },
     kFileWithoutEntry, Gaps(ListingGap::UnreadableFileEntry)},
};

TEST(UdfHostile, DamagedStructuresLeaveAPartialListing) {
    for (const DamageCase& c : kDamage) {
        ImageBuilder b;
        const uint32_t spare = b.Reserve();
        const uint32_t file = b.File(5);
        const uint32_t root = b.Directory({{"f", file}});
        c.damage(b, root, file, spare);
        const Result r = List(b.Finish(root));
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.listing.gaps, c.gaps) << c.what;
        EXPECT_EQ(r.text, c.expected) << c.what;
    }
}

// Edits of the directory's own bytes: descriptors that run past its end.
TEST(UdfHostile, FileIdentifiersPastTheDirectory) {
    struct FidCase {
        const char* what;
        size_t offset; // in the second descriptor (the first is the parent's)
        uint16_t value;
    };
    for (const FidCase& c : {FidCase{"implementation use past the end", 36, 0xFFFF},
                             FidCase{"identifier past the end", 19, 0xFF}}) {
        ImageBuilder b;
        const uint32_t root = b.Directory({{"a", b.File(1)}, {"b", b.File(2)}});
        // The data block follows the root entry; the parent's descriptor is 40 bytes.
        const uint32_t data = root + 1;
        std::vector<uint8_t>& d = b.Block(data);
        const size_t second = 40 + 40; // parent, then "a"
        if (c.offset == 19) {
            d[second + 19] = static_cast<uint8_t>(c.value);
        } else {
            Put16(d.data() + second + c.offset, c.value);
        }
        ImageBuilder::SealTag(d.data() + second, data, 40);
        const Result r = List(b.Finish(root));
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.listing.gaps, Gaps(ListingGap::BadRecordLength)) << c.what;
        EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\nF a 1 2024-03-05 14:07:09\n") << c.what;
    }
}

TEST(UdfHostile, PartitionReferenceToAMissingMap) {
    ImageBuilder b;
    Fid fid{"f", b.File(5)};
    fid.partition = 9;
    const Result r = List(b.Finish(b.Directory({fid})));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.listing.gaps, Gaps(ListingGap::UnreadableFileEntry));
    EXPECT_EQ(r.text, kFileWithoutEntry);
}

TEST(UdfHostile, MapTableLongerThanTheDescriptor) {
    Layout layout;
    ImageBuilder b;
    std::vector<uint8_t> image = b.Finish(b.Directory({{"f", b.File(5)}}), &layout);
    for (uint32_t sector : {layout.lvdSector, layout.reserveLvdSector}) {
        uint8_t* lvd = image.data() + static_cast<size_t>(sector) * kBlock;
        Put32(lvd + 264, 0xFFFFFFFF);
        Put32(lvd + 268, 0xFFFFFFFF);
        std::memset(lvd + 446, 0x02, kBlock - 446); // garbage maps to the block's end
        ImageBuilder::SealTag(lvd, sector, kBlock);
    }
    const Result r = List(image);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\nF f 5 2024-03-05 14:07:09\n");
}

TEST(UdfHostile, MetadataFileThatMapsIntoItselfIsRefused) {
    Layout layout;
    ImageBuilder b({true, Form::Short, true});
    std::vector<uint8_t> image = b.Finish(b.Directory({{"f", b.File(5)}}), &layout);
    uint8_t* meta = image.data() + static_cast<size_t>(layout.partitionStart) * kBlock;
    Put16(meta + 34, 1); // long_ad, now naming partition map 1: the metadata map
    Put32(meta + 212, 16);
    Put32(meta + 216 + 4, 1);
    Put16(meta + 216 + 8, 1);
    ImageBuilder::SealTag(meta, 0, 232);
    EXPECT_FALSE(List(image).ok);
}

// An image followed by a long run of zeros, counting what is read of it. Reads
// past `cap` bytes in all fail, so that a reader without bounds ends anyway.
class CountingSource final : public ByteSource {
public:
    CountingSource(const std::vector<uint8_t>& head, uint64_t size, uint64_t cap = UINT64_MAX)
        : m_head(head), m_size(size), m_cap(cap) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        if (offset > m_size || length > m_size - offset || m_read + length > m_cap) {
            return false;
        }
        m_read += length;
        for (uint64_t block = offset / kBlock; block * kBlock < offset + length; ++block) {
            m_readAgain += m_blocksRead.insert(block).second ? 0 : 1;
        }
        auto* dst = static_cast<uint8_t*>(out);
        std::memset(dst, 0, length);
        if (offset < m_head.size()) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(length, m_head.size() - offset));
            std::memcpy(dst, m_head.data() + offset, n);
        }
        return true;
    }
    uint64_t Read() const { return m_read; }
    bool WasRead(uint64_t block) const { return m_blocksRead.count(block) != 0; }
    // Reads of a block beyond its first.
    uint64_t BlocksReadAgain() const { return m_readAgain; }

private:
    const std::vector<uint8_t>& m_head;
    uint64_t m_size;
    uint64_t m_cap;
    mutable uint64_t m_read = 0;
    mutable std::set<uint64_t> m_blocksRead;
    mutable uint64_t m_readAgain = 0;
};

// Writers lay each directory's file entries out together, but in an order of
// their own (a source folder's), not the order the directories name them in.
TEST(UdfForms, FileEntriesOutOfNameOrderAreReadOnceThroughReadAhead) {
    ImageBuilder b;
    constexpr int kDirectories = 80, kFiles = 100;
    std::vector<std::vector<uint32_t>> runs(kDirectories);
    for (auto& run : runs) {
        for (int i = 0; i < kFiles; ++i) {
            run.push_back(b.File(static_cast<uint64_t>(i)));
        }
    }
    std::vector<Fid> folders;
    for (int d = 0; d < kDirectories; ++d) {
        const std::vector<uint32_t>& run = runs[(d * 37) % kDirectories];
        std::vector<Fid> fids;
        for (int i = 0; i < kFiles; ++i) {
            fids.push_back({"f" + std::to_string(i), run[(i * 37) % kFiles]});
        }
        folders.push_back({"d" + std::to_string(d), b.Directory(fids), 0x02});
    }
    const std::vector<uint8_t> image = b.Finish(b.Directory(folders));
    const Result plain = List(image);
    ASSERT_TRUE(plain.ok);
    ASSERT_EQ(plain.listing.directories.size(), static_cast<size_t>(kDirectories + 1));

    CountingSource counted(image, image.size());
    const ReadAheadSource cached(counted, 256 * 1024, 16);
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(cached, listing));
    EXPECT_EQ(Render(listing), plain.text);
    EXPECT_EQ(listing.gaps, 0u);
    // Without the span told first, the window read from a directory's first
    // entry overran into entries of directories listed much later, which
    // were read again then.
    EXPECT_LT(counted.BlocksReadAgain(), static_cast<uint64_t>(kFiles)) << counted.Read();
}

// File entries packed together but named in shuffled order: no batch lies
// close enough to be read as a span, and each entry read alone through a
// window of its own read its whole window.
TEST(UdfHostile, FileEntriesInShuffledOrderCostAFewTimesTheirBytes) {
    const std::vector<uint8_t> image = ShuffledEntriesImage(100, 100);
    const Result plain = List(image);
    ASSERT_TRUE(plain.ok);
    ASSERT_EQ(plain.listing.directories.size(), 101u);
    CountingSource counted(image, image.size());
    const ReadAheadSource cached(counted, 256 * 1024, 16);
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(cached, listing));
    EXPECT_EQ(Render(listing), plain.text);
    // A window each was 1.9 GB for this 22 MB image.
    EXPECT_LT(counted.Read(), 6 * image.size()) << image.size();
}

// A few entries far apart are read where they lie, not as one span.
TEST(UdfForms, FileEntriesFarApartAreNotReadAsOneSpan) {
    ImageBuilder b;
    const uint32_t near = b.File(1);
    constexpr uint32_t kGap = 900; // blocks: 1.8 MiB, less than half the windows hold
    for (uint32_t i = 0; i < kGap; ++i) {
        b.Reserve();
    }
    const uint32_t far = b.File(2);
    Layout layout;
    const std::vector<uint8_t> image =
        b.Finish(b.Directory({{"near", near}, {"far", far}}), &layout);
    CountingSource counted(image, image.size());
    const ReadAheadSource cached(counted, 256 * 1024, 16);
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(cached, listing));
    ASSERT_EQ(listing.directories.at(0).files.size(), 2u);
    EXPECT_EQ(listing.directories[0].files[1].size, 2u);
    // The window read at the near entry reaches 128 blocks on; nothing
    // beyond it and before the far entry is wanted.
    uint64_t gapRead = 0;
    for (uint64_t block = layout.partitionStart + near + 128; block < layout.partitionStart + far;
         ++block) {
        gapRead += counted.WasRead(block) ? 1 : 0;
    }
    EXPECT_EQ(gapRead, 0u);
}

// On a source that reads on another thread, the next directory's file
// entries are asked for before this one's are read, so that they are read
// meanwhile; what is listed stays the same.
TEST(UdfForms, NextDirectorysFileEntriesAreStartedBeforeThisOnesAreRead) {
    ImageBuilder b;
    constexpr int kDirectories = 3, kFiles = 12;
    constexpr uint32_t kGap = 64; // blocks around each run: no window reaches over it
    for (uint32_t i = 0; i < kGap; ++i) {
        b.Reserve(); // apart from the volume's descriptors
    }
    std::vector<std::vector<uint32_t>> runs(kDirectories);
    for (auto& run : runs) {
        for (int i = 0; i < kFiles; ++i) {
            run.push_back(b.File(static_cast<uint64_t>(i)));
        }
        for (uint32_t i = 0; i < kGap; ++i) {
            b.Reserve();
        }
    }
    std::vector<Fid> folders;
    for (int d = 0; d < kDirectories; ++d) {
        std::vector<Fid> fids;
        for (int i = 0; i < kFiles; ++i) {
            fids.push_back({"f" + std::to_string(i), runs[d][i]});
        }
        folders.push_back({"d" + std::to_string(d), b.Directory(fids), 0x02});
    }
    Layout layout;
    const std::vector<uint8_t> image = b.Finish(b.Directory(folders), &layout);
    const Result plain = List(image);
    ASSERT_TRUE(plain.ok);

    StartingSource source(image, true);
    {
        const ReadAheadSource cached(source, 8 * 1024, 32, &source);
        DiscListing listing;
        ASSERT_TRUE(ReadUdfListing(cached, listing));
        // Junk is what a window holds until its read is finished.
        EXPECT_EQ(Render(listing), plain.text);
        EXPECT_EQ(listing.gaps, 0u);
    }
    EXPECT_TRUE(source.pending.empty());
    const auto covers = [&](const StartingSource::Event& e, int d) {
        const uint64_t first = (layout.partitionStart + runs[d].front()) * uint64_t{kBlock};
        const uint64_t end = (layout.partitionStart + runs[d].back() + 1) * uint64_t{kBlock};
        return e.offset < end && first < e.offset + e.length;
    };
    // The first event of the kind asked (started, or read or finished) that
    // reaches directory d's entries.
    const auto firstOf = [&](int d, bool started) {
        for (size_t i = 0; i < source.events.size(); ++i) {
            const StartingSource::Event& e = source.events[i];
            if ((e.kind == StartingSource::Kind::Start) == started && covers(e, d)) {
                return i;
            }
        }
        return source.events.size();
    };
    for (int d = 0; d < kDirectories; ++d) {
        EXPECT_LT(firstOf(d, true), source.events.size()) << "d" << d << " never started";
        for (const StartingSource::Event& e : source.events) {
            EXPECT_FALSE(e.kind == StartingSource::Kind::Read && covers(e, d))
                << "d" << d << "'s entries read where they were needed, at " << e.offset;
        }
    }
    for (int d = 0; d + 1 < kDirectories; ++d) {
        EXPECT_LT(firstOf(d + 1, true), firstOf(d, false)) << "d" << d + 1;
    }
}

// Twelve directories all name one 60 MiB extent of zeros: reading each would
// be 720 MiB; its first block is read once, and found to hold no directory.
TEST(UdfHostile, DirectoriesSharingAHugeExtentAreReadWithinABudget) {
    constexpr uint32_t kExtent = 60u << 20;
    constexpr uint32_t kFar = 4096; // a block well past the builder's data
    ImageBuilder b;
    std::vector<Fid> fids;
    for (int i = 0; i < 12; ++i) {
        const uint32_t d = b.Directory({});
        uint8_t* fe = b.Block(d).data();
        Put64(fe + 56, kExtent);
        Put32(fe + 176, kExtent);
        Put32(fe + 180, kFar);
        b.Seal(d);
        fids.push_back({"d" + std::to_string(i), d, 0x02});
    }
    Layout layout;
    std::vector<uint8_t> image = b.Finish(b.Directory(fids), &layout);
    const uint32_t partitionLength = kFar + kExtent / kBlock;
    for (uint32_t pd : {layout.lvdSector - 1, layout.reserveLvdSector - 1}) {
        uint8_t* p = image.data() + static_cast<size_t>(pd) * kBlock;
        Put32(p + 192, partitionLength);
        ImageBuilder::SealTag(p, pd, 512);
    }
    const uint64_t size = static_cast<uint64_t>(layout.partitionStart + partitionLength) * kBlock;
    CountingSource source(image, size);
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(source, listing));
    EXPECT_EQ(listing.gaps, Gaps(ListingGap::DirectoryLoop, ListingGap::BadDescriptorTag));
    EXPECT_EQ(listing.directories.size(), 13u);
    EXPECT_LT(source.Read(), image.size());
}

// Small images that once kept the reader busy for minutes: chains that come
// back on themselves, one block standing for a whole directory, names that
// share a chain of indirect entries. Each must end having read a few times
// its own size at most, with the listing marked incomplete.
TEST(UdfHostile, SelfLinkedStructuresAreReadOnce) {
    struct ShapeCase {
        const char* what;
        std::vector<uint8_t> (*make)();
        size_t files; // listed in the root
        uint32_t gaps;
    };
    const ShapeCase cases[] = {
        {"metadata allocation continuing into itself", SelfLinkedMetadataImage, 0,
         Gaps(ListingGap::ContinuationChain, ListingGap::UnreadableFileEntry)},
        {"directory block repeated, names through indirect chains", SelfLinkedChainsImage, 42,
         Gaps(ListingGap::ContinuationChain, ListingGap::DirectoryLoop)},
    };
    for (const ShapeCase& c : cases) {
        const std::vector<uint8_t> image = c.make();
        CountingSource source(image, image.size(), 64ull * image.size());
        DiscListing listing;
        ASSERT_TRUE(ReadUdfListing(source, listing)) << c.what;
        EXPECT_LT(source.Read(), 4ull * image.size()) << c.what;
        EXPECT_EQ(listing.gaps, c.gaps) << c.what;
        ASSERT_EQ(listing.directories.size(), 1u) << c.what;
        EXPECT_EQ(listing.directories[0].files.size(), c.files) << c.what;
    }
}

// Names met through an indirect entry already followed are still listed; the
// first of them gets the file's size.
TEST(UdfHostile, SharedIndirectChainIsFollowedOnce) {
    const std::vector<uint8_t> image = SelfLinkedChainsImage();
    const Result r = List(image);
    ASSERT_EQ(r.listing.directories.size(), 1u);
    const std::vector<DiscFile>& files = r.listing.directories[0].files;
    ASSERT_EQ(files.size(), 42u);
    EXPECT_EQ(files[0].name, "f0");
    EXPECT_EQ(files[0].size, 7u);
    EXPECT_EQ(files[41].name, "file-41");
    EXPECT_EQ(files[41].size, 0u);
}

TEST(UdfHostile, GarbageTimestampsGiveNoTime) {
    ImageBuilder b;
    const Result r = List(b.Finish(b.Directory({{"f", b.File(1, {2024, 13, 1, 0, 0, 0, 0})},
                                                {"g", b.File(1, {2024, 2, 30, 0, 0, 0, 0})}})));
    EXPECT_EQ(r.listing.gaps, 0u);
    EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\nF f 1 -\nF g 1 -\n");
}

// Neighbours that share a time, or differ from it by a second or by the zone
// alone, each keep their own.
TEST(UdfHostile, EachFileKeepsItsOwnTime) {
    ImageBuilder b;
    const Stamp base{2024, 3, 5, 14, 7, 9, 0};
    const Result r = List(b.Finish(b.Directory({{"a", b.File(1, base)},
                                                {"b", b.File(1, base)},
                                                {"c", b.File(1, {2024, 3, 5, 14, 7, 10, 0})},
                                                {"d", b.File(1, {2024, 3, 5, 14, 7, 9, 60})},
                                                {"e", b.File(1, base)},
                                                {"f", b.File(1, {2024, 13, 5, 14, 7, 9, 0})},
                                                {"g", b.File(1, base)}})));
    EXPECT_EQ(r.listing.gaps, 0u);
    EXPECT_EQ(r.text, "D \\ 2024-03-05 14:07:09\n"
                      "F a 1 2024-03-05 14:07:09\nF b 1 2024-03-05 14:07:09\n"
                      "F c 1 2024-03-05 14:07:10\nF d 1 2024-03-05 13:07:09\n"
                      "F e 1 2024-03-05 14:07:09\nF f 1 -\nF g 1 2024-03-05 14:07:09\n");
}

// Directories nested 40 deep, each named with 200 tabs (1,201 bytes a level
// in the report): paths longer than 32 KiB so written are left out.
TEST(UdfHostile, EscapedPathLengthIsBounded) {
    const Result r = List(DeepTabNamesImage(40, 200, 2));
    EXPECT_EQ(r.listing.gaps, Gaps(ListingGap::ListingBudget));
    ASSERT_EQ(r.listing.directories.size(), 28u); // the root and 27 levels below it
    EXPECT_EQ(r.listing.directories.back().path.size(), 27u * 201);
    EXPECT_EQ(r.listing.directories.back().files.size(), 2u);
}

// Where each file's data lies is read only for a bridge disc (to pair its
// trees): a hundred files that continue their allocation into one chain of
// 200 descriptors must not cost a hundred walks of it.
TEST(UdfHostile, SharedAllocationChainIsFollowedOnce) {
    const std::vector<uint8_t> image = SharedAllocationChainImage(100, 200);
    CountingSource source(image, image.size(), 64ull * image.size());
    DiscListing listing;
    DataLocations locations;
    ASSERT_TRUE(ReadUdfListing(source, listing, &locations));
    EXPECT_LT(source.Read(), 4ull * image.size());
    ASSERT_EQ(listing.directories.size(), 1u);
    ASSERT_EQ(listing.directories[0].files.size(), 100u);
    EXPECT_EQ(listing.directories[0].files[99].size, 10u);
    ASSERT_EQ(locations.size(), 1u);
    ASSERT_EQ(locations[0].size(), 100u);
    EXPECT_NE(locations[0][0].sector, 0u); // the first to follow the chain finds the data
}

} // namespace
