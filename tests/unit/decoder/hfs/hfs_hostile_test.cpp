// Real tools' images with one structure damaged: each ends in a guard, with
// the reason in the listing, and what is left is still listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include "core/byte_order.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/image/listing_xml.h"
#include "hfs_fixtures.h"

namespace {

// Stores the low 16 bits of v with the high byte first, the order Be16 reads; higher bits are
// dropped, so 0x12345 is stored as 23 45.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// Writes the high half first, so the four bytes come out big-endian: 0x686C6E6B is stored as 68 6C
// 6E 6B.
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v & 0xFFFF);
}

// Where the HFS Plus structures of a hybrid lie, found as a reader finds them.
struct Layout {
    // A reference, not a copy: what a test writes through the accessors lands in its own vector,
    // which must outlive this object and keep its size.
    std::vector<uint8_t>& image;
    size_t header = 0;  // the volume header
    size_t catalog = 0; // the catalog's header node
    size_t leaf = 0;    // its first leaf node
    size_t nodeSize = 0;

    // Reads every offset from the undamaged bytes, so it has to run before any damage is done. The
    // offsets are kept afterwards: changing the catalog's start block in the header does not move
    // catalog or leaf here.
    explicit Layout(std::vector<uint8_t>& data) : image(data) {
        // The map's block size, in which both the entries and the partition starts are counted.
        const size_t unit = Be16(&image[2]);
        for (size_t i = 1; i < 16; ++i) {
            const uint8_t* entry = &image[i * unit];
            // An entry needs its signature and the exact type text, read up to its NUL. If several
            // match, the last one wins; if none does, header stays 0.
            if (Be16(entry) == 0x504D &&
                std::string(reinterpret_cast<const char*>(entry + 48)) == "Apple_HFS") {
                // The volume header lies 1,024 bytes into the partition. With blocks of 512 bytes
                // and a partition at block 16, that is 16 * 512 + 1024 = 9216.
                header = Be32(entry + 8) * unit + 1024;
            }
        }
        const size_t blockSize = Be32(&image[header + 40]);
        // Allocation blocks count from the volume's start, 1,024 bytes before its header. The
        // catalog's fork is described at 272 in the header, and 16 bytes into that is the start
        // block of its first extent.
        catalog = header - 1024 + Be32(&image[header + 272 + 16]) * blockSize;
        // The tree's header record follows the 14-byte node descriptor; it holds the first leaf's
        // number at 10 and the node size at 18. Node numbers are turned into offsets as if the
        // catalog were one contiguous run.
        nodeSize = Be16(&image[catalog + 14 + 18]);
        leaf = catalog + Be32(&image[catalog + 14 + 10]) * nodeSize;
    }
    uint8_t* Node(size_t offset) { return &image[offset]; }
    size_t Records() const { return Be16(&image[leaf + 10]); }
    // The record offsets are stored backwards from the end of the node, two bytes each: record 0's
    // in the last two bytes, record 1's in the two before them.
    uint8_t* OffsetOf(size_t record) { return &image[leaf + nodeSize - 2 * (record + 1)]; }
    uint8_t* Record(size_t record) { return &image[leaf + Be16(OffsetOf(record))]; }
    // A key is its 16-bit length and that many bytes, so the data begins 2 + length after the
    // record's start. The length is read anew on each call, so a damaged key moves the result.
    uint8_t* Data(size_t record) { return Record(record) + 2 + Be16(Record(record)); }
    // The first leaf's first record of a type (1 folder, 2 file) below the root.
    uint8_t* FirstBelowRoot(uint16_t type) {
        for (size_t r = 0; r < Records(); ++r) {
            // A key holds its parent folder's ID after the length, and the root folder's ID is 2.
            // The data begins with the record's type.
            if (Be32(Record(r) + 2) == 2 && Be16(Data(r)) == type) {
                return Data(r);
            }
        }
        ADD_FAILURE() << "no record of type " << type;
        // The failure above does not stop the test, so the caller gets memory it can write to. The
        // farthest write made through this pointer ends at byte 108 of a record.
        static uint8_t scratch[512];
        return scratch;
    }
};

// Every leaf record of the catalog: its key and its data.
std::vector<std::pair<uint8_t*, uint8_t*>> CatalogRecords(Layout& l) {
    // The pointers lead into the image itself, so a test patches records through them, and they
    // hold only while the vector is not resized.
    std::vector<std::pair<uint8_t*, uint8_t*>> out;
    // Follows the leaves by their forward links from the first one. The bound of 64 nodes ends the
    // walk even if the links form a circle.
    for (size_t node = l.leaf, hops = 0; hops < 64; ++hops) {
        uint8_t* n = l.Node(node);
        for (size_t r = 0; r < Be16(n + 10); ++r) {
            uint8_t* key = n + Be16(n + l.nodeSize - 2 * (r + 1));
            out.emplace_back(key, key + 2 + Be16(key));
        }
        const uint32_t next = Be32(n);
        if (next == 0) {
            break;
        }
        node = l.catalog + next * l.nodeSize;
    }
    return out;
}

// The name of a record's key, as ASCII.
std::string KeyName(const uint8_t* key) {
    // The name's length in UTF-16 units is at 6 and the units begin at 8, high byte first. Taking
    // byte 9 + 2 * i keeps the low byte of each, which is the whole character only for ASCII.
    std::string name;
    for (size_t i = 0; i < Be16(key + 6); ++i) {
        name += static_cast<char>(key[9 + 2 * i]);
    }
    return name;
}

// Overwrites a name in place. The length must stay the same, since the key length, the record
// offsets and the data behind the key are left as they are.
void Rename(uint8_t* key, const std::u16string& name) {
    ASSERT_EQ(Be16(key + 6), name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        Put16(key + 8 + 2 * i, name[i]);
    }
}

// A hard link is listed as the file its indirect node is, under the link's
// name; the private folder that holds the node is not listed.
TEST(HfsPlusHardLink, ListedAsTheFileItNames) {
    std::vector<uint8_t> data = ReadHfsFixture("xorriso-hfsplus.iso");
    ASSERT_FALSE(data.empty());
    Layout layout(data);
    int patched = 0;
    for (auto& [key, record] : CatalogRecords(layout)) {
        const std::string name = KeyName(key);
        if (name == std::string(21, 'p') && Be16(record) == 1) {
            // The length is given because the name begins with four NULs, at which a plain literal
            // would end: 4 + 17 characters make the 21 of the folder it replaces.
            Rename(key, std::u16string(u"\0\0\0\0HFS+ Private Data", 21));
            ++patched;
        } else if (name == std::string(10, 't') && Be16(record) == 2) {
            Rename(key, u"iNode12345");
            ++patched;
        } else if (name == "link.txt" && Be16(record) == 2) {
            // Type and creator mark the file as a hard link, and the number at 44 names its node:
            // 12345 leads to the file renamed iNode12345 above.
            Put32(record + 48, 0x686C6E6B); // "hlnk"
            Put32(record + 52, 0x6866732B); // "hfs+"
            Put32(record + 44, 12345);
            ++patched;
        }
    }
    // One folder, one node file and one link: another sum means the image does not hold each of
    // them exactly once.
    ASSERT_EQ(patched, 3);
    MemoryByteSource image(data.data(), data.size());
    DiscListing listing;
    ASSERT_TRUE(ReadHfsListing(image, listing));
    EXPECT_EQ(listing.gaps, 0u);
    const DiscFile* link = nullptr;
    for (const DiscDirectory& d : listing.directories) {
        EXPECT_EQ(d.path.find("HFS+ Private Data"), std::string::npos);
        for (const DiscFile& f : d.files) {
            if (d.path == "\\" && f.name == "link.txt") {
                link = &f;
            }
        }
    }
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->size, 11u); // "linked data"
}

// A resource fork with data is listed after its file, under the file's name
// with "/..namedfork/rsrc", with its own size.
TEST(HfsPlusResourceFork, ListedBesideItsFile) {
    std::vector<uint8_t> data = ReadHfsFixture("xorriso-hfsplus.iso");
    ASSERT_FALSE(data.empty());
    Layout layout(data);
    bool patched = false;
    for (auto& [key, record] : CatalogRecords(layout)) {
        if (KeyName(key) == "README.TXT" && Be16(record) == 2) {
            // A file record holds its data fork at 88 and its resource fork at 168, both laid out
            // alike. The size is 64 bits wide, so 4 is its low half; 16 and 20 are the first
            // extent's start and block count. The start is copied from the data fork, so both
            // forks share a block.
            uint8_t* resource = record + 168;
            Put32(resource + 4, 5); // logical size 5
            Put32(resource + 16, Be32(record + 88 + 16));
            Put32(resource + 20, 1);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    MemoryByteSource image(data.data(), data.size());
    DiscListing listing;
    DataLocations at;
    ASSERT_TRUE(ReadHfsListing(image, listing, &at));
    EXPECT_EQ(listing.gaps, 0u);
    const DiscDirectory& root = listing.directories.at(0);
    size_t i = 0;
    while (i < root.files.size() && root.files[i].name != "README.TXT") {
        ++i;
    }
    // Covers both a missing README.TXT and one with nothing listed after it, so that i + 1 can be
    // used below.
    ASSERT_LT(i + 1, root.files.size());
    EXPECT_EQ(root.files[i].size, 1234u);
    EXPECT_EQ(root.files[i + 1].name, "README.TXT/..namedfork/rsrc");
    EXPECT_EQ(root.files[i + 1].size, 5u);
    // Same sector as the data fork, because the patch gave both the same start block, but with the
    // resource fork's own size.
    EXPECT_EQ(at[0][i + 1], (DataLocation{at[0][i].sector, 5}));
}

// One damage and the gap it must end in. The name also becomes the test's name, so it has to stay
// unique once its punctuation is replaced.
struct Shape {
    const char* name;
    const char* image;
    std::function<void(Layout&)> damage;
    ListingGap expected;
};

// Offsets here are those Layout uses: 14 + 18 and 14 + 10 lie in the tree's header record, and 88
// + 16 is the start block of a file's data. In a folder record 8 is the folder's own ID, so
// writing 2 there makes it the root. Keys sort by parent ID first, so parent 1 in a leaf's last
// record falls behind those before it.
const Shape kShapes[] = {
    {"node size not a power of two", "xorriso-hfsplus.iso",
     [](Layout& l) { Put16(l.Node(l.catalog + 14 + 18), 3000); }, ListingGap::BadBTreeNode},
    {"node size beyond the largest", "xorriso-hfsplus.iso",
     [](Layout& l) { Put16(l.Node(l.catalog + 14 + 18), 65535); }, ListingGap::BadBTreeNode},
    {"first leaf past the tree's nodes", "xorriso-hfsplus.iso",
     [](Layout& l) { Put32(l.Node(l.catalog + 14 + 10), 0x7FFFFFFF); }, ListingGap::BadBTreeNode},
    {"leaf chain back to itself", "xorriso-hfsplus.iso",
     [](Layout& l) { Put32(l.Node(l.leaf), Be32(l.Node(l.catalog + 14 + 10))); },
     ListingGap::BTreeNodeLoop},
    {"leaf that is an index node", "xorriso-hfsplus.iso", [](Layout& l) { l.Node(l.leaf)[8] = 0; },
     ListingGap::BadBTreeNode},
    {"record count filling the node", "xorriso-hfsplus.iso",
     [](Layout& l) { Put16(l.Node(l.leaf + 10), 0xFFFF); }, ListingGap::BadBTreeNode},
    {"record offset past the node", "xorriso-hfsplus.iso",
     [](Layout& l) { Put16(l.OffsetOf(1), static_cast<uint32_t>(l.nodeSize - 2)); },
     ListingGap::BadBTreeNode},
    {"record offsets out of order", "xorriso-hfsplus.iso",
     [](Layout& l) {
         // Swaps the offsets of records 1 and 2; the first value is saved before it is
         // overwritten.
         const uint32_t second = Be16(l.OffsetOf(2));
         Put16(l.OffsetOf(2), Be16(l.OffsetOf(1)));
         Put16(l.OffsetOf(1), second);
     },
     ListingGap::BadBTreeNode},
    {"key longer than its record", "xorriso-hfsplus.iso",
     [](Layout& l) { Put16(l.Record(1), 0x7FFE); }, ListingGap::BadBTreeNode},
    {"name longer than its key", "xorriso-hfsplus.iso",
     [](Layout& l) { Put16(l.Record(1) + 6, 200); }, ListingGap::BadBTreeNode},
    {"unknown record type", "xorriso-hfsplus.iso", [](Layout& l) { Put16(l.FirstBelowRoot(2), 9); },
     ListingGap::BadBTreeNode},
    {"file data beyond the volume", "xorriso-hfsplus.iso",
     [](Layout& l) { Put32(l.FirstBelowRoot(2) + 88 + 16, 0x7FFFFFF0); },
     ListingGap::ExtentOutsideImage},
    {"catalog beyond the image", "xorriso-hfsplus.iso",
     [](Layout& l) { Put32(l.Node(l.header + 272 + 16), 0x7FFFFFF0); },
     ListingGap::ExtentOutsideImage},
    {"keys out of order", "xorriso-hfsplus.iso",
     [](Layout& l) { Put32(l.Record(l.Records() - 1) + 2, 1); }, ListingGap::BadBTreeNode},
    {"folder that is the root again", "xorriso-hfsplus.iso",
     [](Layout& l) { Put32(l.FirstBelowRoot(1) + 8, 2); }, ListingGap::DirectoryLoop},
    {"folders nested past the depth limit", "xorriso-hfsplus-deep.iso", [](Layout&) {},
     ListingGap::DepthLimit},
};

class HostileShape : public testing::TestWithParam<Shape> {};

TEST_P(HostileShape, EndsInItsGuard) {
    const Shape& shape = GetParam();
    std::vector<uint8_t> data = ReadHfsFixture(shape.image);
    ASSERT_FALSE(data.empty()) << "fixture missing: " << shape.image;
    Layout layout(data);
    shape.damage(layout);
    MemoryByteSource image(data.data(), data.size());
    DiscListing listing;
    // Damage behind an intact volume header still counts as a volume: the reader returns true and
    // reports the trouble in gaps.
    ASSERT_TRUE(ReadHfsListing(image, listing)) << shape.name;
    // Tests one bit rather than equality, as the same damage may set other gaps too.
    EXPECT_TRUE(listing.gaps & static_cast<uint32_t>(shape.expected))
        << shape.name << ": gaps " << DescribeListingGaps(listing.gaps);
    // The root must be listed even when the first leaf can't be used.
    ASSERT_FALSE(listing.directories.empty());
    EXPECT_EQ(listing.directories[0].path, "\\");
    EXPECT_NE(BuildListingDocument(listing, "E").find("INCOMPLETE LISTING"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileShape, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                             // Test names may hold only letters, digits and underscores, so "keys
                             // out of order" becomes "keys_out_of_order".
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// More folders than the reader may hold: those beyond are left out, and
// what is listed is listed as it is without the bound.
TEST(HfsLimit, FoldersPastTheBoundEndInTheBudget) {
    std::vector<uint8_t> data = ReadHfsFixture("xorriso-hfsplus.iso");
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    DiscListing whole, cut;
    // The full listing has to be free of gaps, or it could not serve as the measure for the cut
    // one.
    ASSERT_TRUE(ReadHfsListing(image, whole, nullptr, HfsLimits{}));
    EXPECT_EQ(whole.gaps, 0u);
    HfsLimits limits;
    limits.folders = 4;
    ASSERT_TRUE(ReadHfsListing(image, cut, nullptr, limits));
    // Equality here: the bound must be the only thing reported.
    EXPECT_EQ(cut.gaps, static_cast<uint32_t>(ListingGap::ListingBudget));
    // More than the root but fewer than all, so the bound really cut the listing and did not empty
    // it.
    ASSERT_GT(cut.directories.size(), 1u);
    ASSERT_LT(cut.directories.size(), whole.directories.size());
    EXPECT_EQ(cut.directories[0].files.size(), whole.directories[0].files.size());
    for (const DiscDirectory& d : cut.directories) {
        EXPECT_TRUE(std::any_of(whole.directories.begin(), whole.directories.end(),
                                [&](const DiscDirectory& w) { return w.path == d.path; }))
            << d.path;
    }
}

// An image that is no Mac volume, or one whose header is damaged, is none.
TEST(HfsVolume, NoneWithoutAHeader) {
    std::vector<uint8_t> data = ReadHfsFixture("xorriso-hfsplus.iso");
    ASSERT_FALSE(data.empty());
    Layout layout(data);
    // 1000 is not a power of two, which an HFS Plus block size has to be, so the header is refused
    // before any listing starts.
    Put32(layout.Node(layout.header + 40), 1000); // block size
    MemoryByteSource image(data.data(), data.size());
    EXPECT_FALSE(HasHfsVolume(image));
    // Large enough to hold a header at 1,024, so it is the missing signature that decides and not
    // a short image.
    std::vector<uint8_t> zeros(64 * 1024);
    MemoryByteSource empty(zeros.data(), zeros.size());
    DiscListing listing;
    EXPECT_FALSE(ReadHfsListing(empty, listing));
}

} // namespace
