// Listings of HFS Plus and HFS volumes that real tools made, compared with
// what 7z and hls (hfsutils) list for the same images (make_fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include "core/byte_order.h"
#include "decoder/disc_reader.h"
#include "decoder/hfs/hfs_reader.h"
#include "decoder/hfs/hfs_text.h"
#include "decoder/hfs/hfs_volume.h"
#include "decoder/image/listing_xml.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "decoder/udf/udf_reader.h"
#include "hfs_fixtures.h"
#include "../lesser_listing_oracle.h"
#include "../located_copy.h"

namespace {

// A folder (size 0) or a file with its size, by path with '/' below the root.
using Items = std::map<std::string, std::pair<bool, uint64_t>>;

Items Flatten(const DiscListing& listing) {
    Items items;
    for (const DiscDirectory& dir : listing.directories) {
        std::string base = dir.path == "\\" ? "" : dir.path.substr(1);
        for (char& c : base) {
            c = c == '\\' ? '/' : c;
        }
        if (!base.empty()) {
            items[base] = {true, 0};
        }
        for (const DiscFile& f : dir.files) {
            items[base.empty() ? f.name : base + "/" + f.name] = {false, f.size};
        }
    }
    return items;
}

// 7z's technical listing: Path, Folder, Size; paths begin with the volume's name.
Items ReadSevenZip(const std::string& path, const std::string& volume, bool& opened) {
    Items items;
    std::ifstream in(path);
    std::string line, current;
    bool started = false;
    opened = false;
    while (std::getline(in, line)) {
        if (line == "Type = HFS") {
            opened = true;
        }
        if (line == "----------") {
            started = true;
            continue;
        }
        const size_t eq = line.find(" = ");
        if (!started || eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "Path") {
            current = value.rfind(volume + "/", 0) == 0 ? value.substr(volume.size() + 1) : "";
            if (!current.empty()) {
                items[current];
            }
        } else if (current.empty()) {
            continue;
        } else if (key == "Folder") {
            items[current].first = value == "+";
        } else if (key == "Size" && !value.empty()) {
            items[current].second = std::stoull(value);
        }
    }
    return items;
}

// hls -R -l -a: "f  TYPE/CREA  RSRC  DATA  date NAME", "d  N items  date NAME",
// then ":Folder:Sub:" before each folder's own lines. Names are Mac Roman.
Items ReadHls(const std::string& path) {
    Items items;
    std::ifstream in(path, std::ios::binary);
    std::string line, folder;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line.front() == ':' && line.back() == ':') {
            folder = line.substr(1, line.size() - 2);
            for (char& c : folder) {
                c = c == ':' ? '/' : c;
            }
            folder += '/';
            continue;
        }
        if (line.size() < 47 || (line[0] != 'f' && line[0] != 'd')) {
            continue;
        }
        // The name follows the date, which ends at column 46.
        const std::string raw = line.substr(46);
        const std::string name =
            folder + hfs::DecodeMacRoman(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        std::istringstream fields(line);
        std::string kind, type;
        uint64_t resource = 0, data = 0;
        fields >> kind >> type >> resource >> data;
        if (kind == "d") {
            items[name] = {true, 0};
        } else {
            items[name] = {false, data};
            if (resource != 0) {
                items[name + "/..namedfork/rsrc"] = {false, resource};
            }
        }
    }
    return items;
}

// Item by item, so that a failure names what differs.
void ExpectSameItems(const Items& ours, const Items& peer) {
    for (const auto& [path, item] : peer) {
        const auto it = ours.find(path);
        if (it == ours.end()) {
            ADD_FAILURE() << "not listed: " << path;
        } else {
            EXPECT_EQ(it->second, item) << path;
        }
    }
    for (const auto& [path, item] : ours) {
        EXPECT_TRUE(peer.count(path)) << "listed, not by the peer: " << path;
    }
}

struct Loaded {
    std::vector<uint8_t> data;
    MemoryByteSource image{nullptr, 0};
};

std::unique_ptr<Loaded> Load(const std::string& name) {
    auto l = std::make_unique<Loaded>();
    l->data = ReadHfsFixture(name);
    l->image = MemoryByteSource(l->data.data(), l->data.size());
    return l;
}

class XorrisoHybrid : public testing::TestWithParam<const char*> {};

TEST_P(XorrisoHybrid, ListsWhat7zLists) {
    const auto fx = Load(GetParam());
    ASSERT_FALSE(fx->data.empty()) << "fixture missing: " << GetParam();
    ASSERT_TRUE(HasHfsVolume(fx->image));
    DiscListing listing;
    ASSERT_TRUE(ReadHfsListing(fx->image, listing));
    EXPECT_EQ(listing.gaps, 0u);
    EXPECT_EQ(listing.volumeIdentifier, "HYBRID");
    ASSERT_FALSE(listing.directories.empty());
    EXPECT_EQ(listing.directories[0].path, "\\");
    bool opened = false;
    const Items peer =
        ReadSevenZip(HfsFixture(std::string(GetParam()) + ".7z.txt"), "HYBRID", opened);
    ASSERT_TRUE(opened) << "7z could not read " << GetParam();
    const Items ours = Flatten(listing);
    // A '/' stored in a name is ':' here, as POSIX tools show it (the name
    // was "a:b.txt" on the disk the image was made from); 7z writes it '_'.
    EXPECT_TRUE(ours.count("a:b.txt"));
    Items as7z;
    for (const auto& [path, item] : ours) {
        std::string p = path;
        std::replace(p.begin(), p.end(), ':', '_');
        as7z[p] = item;
    }
    ExpectSameItems(as7z, peer);
    // Composed, as the other trees write it (stored decomposed).
    EXPECT_TRUE(ours.count("Gr\u00FC\u00DFe.txt"));
    EXPECT_TRUE(ours.count("only in hfs/secret.txt"));
    // The catalog's times are GMT, and the files' were set in UTC.
    for (const DiscDirectory& d : listing.directories) {
        for (const DiscFile& f : d.files) {
            ASSERT_TRUE(f.time) << f.name;
            EXPECT_EQ(f.time->year * 10000 + f.time->month * 100 + f.time->day, 20240305) << f.name;
            EXPECT_EQ(f.time->hour * 10000 + f.time->minute * 100 + f.time->second, 140709)
                << f.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, XorrisoHybrid,
                         testing::Values("xorriso-hfsplus.iso", "xorriso-hfsplus-hidden.iso"));

// Each file's data lies where the ISO 9660 tree says the same file's does:
// what pairing the trees needs.
TEST(XorrisoHybridData, LiesWhereTheIsoTreeSaysItDoes) {
    const auto fx = Load("xorriso-hfsplus.iso");
    ASSERT_FALSE(fx->data.empty());
    DiscListing hfs, iso;
    DataLocations hfsAt, isoAt;
    ASSERT_TRUE(ReadHfsListing(fx->image, hfs, &hfsAt));
    ASSERT_TRUE(ReadIso9660Listing(fx->image, iso, &isoAt));
    auto byPath = [](const DiscListing& l, const DataLocations& at) {
        std::map<std::string, DataLocation> out;
        for (size_t d = 0; d < l.directories.size(); ++d) {
            for (size_t f = 0; f < l.directories[d].files.size(); ++f) {
                out[l.directories[d].path + "|" + l.directories[d].files[f].name] = at[d][f];
            }
        }
        return out;
    };
    ASSERT_EQ(hfsAt.size(), hfs.directories.size());
    const auto ours = byPath(hfs, hfsAt), theirs = byPath(iso, isoAt);
    size_t compared = 0;
    for (const auto& [path, location] : theirs) {
        const auto it = ours.find(path);
        if (it == ours.end() || location.size == 0) {
            continue; // names the trees spell apart (a:b.txt) and empty files
        }
        EXPECT_EQ(it->second, location) << path;
        ++compared;
    }
    EXPECT_GE(compared, 8u);
}

// A listing passed on as it is read is the listing read whole, each file
// told with the location the whole one keeps for it.
TEST(XorrisoHybridData, StreamedAsHeld) {
    const auto fx = Load("xorriso-hfsplus-hidden.iso");
    ASSERT_FALSE(fx->data.empty());
    DiscListing held;
    DataLocations heldAt;
    ASSERT_TRUE(ReadHfsListing(fx->image, held, &heldAt));
    LocatedCopy sink;
    DiscListing streamed;
    streamed.sink = &sink;
    ASSERT_TRUE(ReadHfsListing(fx->image, streamed));
    sink.listing.gaps = streamed.gaps;
    EXPECT_EQ(BuildListingDocument(sink.listing, "E"), BuildListingDocument(held, "E"));
    EXPECT_EQ(sink.locations, heldAt);
    EXPECT_EQ(sink.unlocated, 0u);
}

// The same HFS Plus volume wherever it starts: in the hybrid's partition map,
// at the image's start (the partition cut out with dd), or embedded in an HFS
// wrapper whose master directory block names it.
TEST(HfsPlusVolume, FoundWhereverItStarts) {
    const auto fx = Load("xorriso-hfsplus.iso");
    ASSERT_FALSE(fx->data.empty());
    const std::vector<uint8_t>& iso = fx->data;
    // The Apple_HFS partition's first block, at the map's block size.
    size_t start = 0;
    const size_t unit = Be16(&iso[2]);
    for (size_t i = 1; i < 8 && start == 0; ++i) {
        if (std::string(reinterpret_cast<const char*>(&iso[i * unit + 48])) == "Apple_HFS") {
            start = Be32(&iso[i * unit + 8]) * unit;
        }
    }
    ASSERT_NE(start, 0u);
    const std::vector<uint8_t> alone(iso.begin() + static_cast<ptrdiff_t>(start), iso.end());
    // The wrapper: 512-byte sectors, allocation blocks of 2,048 bytes from
    // sector 4, the embedded volume from its block 1 (4,096 bytes in).
    std::vector<uint8_t> wrapped(4096 + alone.size());
    std::copy(alone.begin(), alone.end(), wrapped.begin() + 4096);
    uint8_t* mdb = &wrapped[1024];
    mdb[0] = 'B', mdb[1] = 'D';
    mdb[22] = 0x08; // allocation block size 2,048
    mdb[29] = 4;    // first allocation block at sector 4
    mdb[124] = 'H', mdb[125] = '+';
    mdb[127] = 1;    // embedded from block 1
    mdb[129] = 0xFF; // for 255 blocks
    DiscListing inMap;
    ASSERT_TRUE(ReadHfsListing(fx->image, inMap));
    const Items expected = Flatten(inMap);
    for (const std::vector<uint8_t>* image : {&alone, &std::as_const(wrapped)}) {
        MemoryByteSource source(image->data(), image->size());
        DiscListing listing;
        ASSERT_TRUE(ReadHfsListing(source, listing));
        EXPECT_EQ(listing.gaps, 0u);
        EXPECT_EQ(listing.volumeIdentifier, "HYBRID");
        EXPECT_EQ(Flatten(listing), expected);
    }
}

// A hybrid lists what its ISO 9660 trees list and, once each, what only its
// HFS tree names, under the HFS path: files whose data no ISO file names,
// files without data the ISO folder doesn't name.
class HybridUnion : public testing::TestWithParam<const char*> {};

TEST_P(HybridUnion, AddsWhatOnlyTheHfsTreeNames) {
    const auto fx = Load(GetParam());
    ASSERT_FALSE(fx->data.empty());
    DiscListing iso, hfs, merged;
    DataLocations isoAt, hfsAt;
    ASSERT_TRUE(ReadIso9660Listing(fx->image, iso, &isoAt));
    ASSERT_TRUE(ReadHfsListing(fx->image, hfs, &hfsAt));
    std::set<std::pair<uint64_t, uint64_t>> isoData;
    for (const std::vector<DataLocation>& dir : isoAt) {
        for (const DataLocation& l : dir) {
            isoData.emplace(l.sector, l.size);
        }
    }
    const Items isoItems = Flatten(iso);
    Items expected = isoItems;
    size_t files = 0;
    for (const DiscDirectory& d : iso.directories) {
        files += d.files.size();
    }
    const Items hfsItems = Flatten(hfs);
    for (size_t d = 0; d < hfs.directories.size(); ++d) {
        const DiscDirectory& dir = hfs.directories[d];
        for (size_t f = 0; f < dir.files.size(); ++f) {
            const DataLocation l = hfsAt[d][f];
            std::string path =
                dir.path == "\\" ? dir.files[f].name : dir.path.substr(1) + "/" + dir.files[f].name;
            std::replace(path.begin(), path.end(), '\\', '/');
            if (l.size != 0 ? isoData.count({l.sector, l.size}) != 0 : isoItems.count(path) != 0) {
                continue;
            }
            expected[path] = hfsItems.at(path);
            ++files;
            for (size_t cut = path.rfind('/'); cut != std::string::npos;
                 cut = path.rfind('/', cut - 1)) {
                expected[path.substr(0, cut)] = {true, 0};
                if (cut == 0) {
                    break;
                }
            }
        }
    }
    ASSERT_EQ(ReadDiscListing(fx->image, merged), DiscVolume::Iso9660);
    EXPECT_EQ(merged.gaps, 0u);
    const Items ours = Flatten(merged);
    EXPECT_EQ(ours, expected);
    size_t listed = 0;
    for (const DiscDirectory& d : merged.directories) {
        listed += d.files.size();
    }
    EXPECT_EQ(listed, files);                    // none twice
    EXPECT_GT(expected.size(), isoItems.size()); // the HFS tree adds some
}

INSTANTIATE_TEST_SUITE_P(Images, HybridUnion,
                         testing::Values("xorriso-hfsplus-hidden.iso", "genisoimage-hfs.iso"));

// A file the HFS tree lacks is listed once, from the ISO trees, and the HFS
// tree adds nothing they name already.
class HybridWithoutHfsFile : public testing::TestWithParam<const char*> {};

TEST_P(HybridWithoutHfsFile, ListsWhatTheIsoTreesList) {
    const auto fx = Load(GetParam());
    ASSERT_FALSE(fx->data.empty());
    DiscListing iso, hfs, merged;
    ASSERT_TRUE(ReadIso9660Listing(fx->image, iso));
    ASSERT_TRUE(ReadHfsListing(fx->image, hfs));
    EXPECT_EQ(Flatten(hfs).count("hidden.txt"), 0u);
    ASSERT_EQ(ReadDiscListing(fx->image, merged), DiscVolume::Iso9660);
    EXPECT_EQ(merged.gaps, 0u);
    EXPECT_EQ(Flatten(merged).count("hidden.txt"), 1u);
    if (std::string(GetParam()).rfind("xorriso", 0) == 0) {
        // xorriso's HFS Plus tree holds nothing the ISO trees lack.
        EXPECT_EQ(BuildListingDocument(merged, "E"), BuildListingDocument(iso, "E"));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, HybridWithoutHfsFile,
                         testing::Values("xorriso-hfsplus-hfs-hidden.iso",
                                         "genisoimage-hfs-hfs-hidden.iso"));

// A disc of UDF, ISO 9660 and HFS trees lists, streamed, what the in-memory
// union of the three lists: the HFS tree after the others, what it alone
// names once.
TEST(HybridUnion, ThreeTreesAsTheUnionInMemory) {
    const auto fx = Load("genisoimage-udf-hfs.iso");
    ASSERT_FALSE(fx->data.empty());
    DiscListing udf, iso, hfs, merged;
    DataLocations udfAt, isoAt, hfsAt;
    ASSERT_TRUE(ReadUdfListing(fx->image, udf, &udfAt));
    ASSERT_TRUE(ReadIso9660Listing(fx->image, iso, &isoAt));
    ASSERT_TRUE(ReadHfsListing(fx->image, hfs, &hfsAt));
    EXPECT_EQ(Flatten(udf).count("hidden.txt"), 0u);
    AddLesserListing(udf, udfAt, std::move(iso), isoAt);
    AddLesserListing(udf, udfAt, std::move(hfs), hfsAt);
    ASSERT_EQ(ReadDiscListing(fx->image, merged), DiscVolume::Udf);
    EXPECT_EQ(merged.gaps, 0u);
    EXPECT_EQ(BuildListingDocument(merged, "E"), BuildListingDocument(udf, "E"));
    EXPECT_EQ(Flatten(merged).count("hidden.txt"), 1u);
}

// What xorriso hides from the ISO trees is listed from the HFS Plus tree, a
// file the trees spell apart once, under its ISO name; a Mac volume alone is
// listed from its own tree rather than being a bad image.
TEST(HfsDiscListing, HybridAndAlone) {
    const auto hybrid = Load("xorriso-hfsplus-hidden.iso");
    const auto classic = Load("hformat.hfs");
    ASSERT_FALSE(hybrid->data.empty());
    ASSERT_FALSE(classic->data.empty());
    DiscListing a, b;
    EXPECT_EQ(ReadDiscListing(hybrid->image, a), DiscVolume::Iso9660);
    const Items items = Flatten(a);
    EXPECT_EQ(items.count("hidden.txt"), 1u);
    EXPECT_EQ(items.count("only in hfs/secret.txt"), 1u);
    EXPECT_EQ(items.count("a_b.txt"), 1u);
    EXPECT_EQ(items.count("a:b.txt"), 0u);
    EXPECT_EQ(ReadDiscListing(classic->image, b), DiscVolume::Hfs);
    EXPECT_EQ(b.volumeIdentifier, "Classic Disk");
}

// hformat's volume alone, and genisoimage's HFS tree in its hybrid.
Items ClassicListing(const std::string& name) {
    const auto fx = Load(name);
    EXPECT_FALSE(fx->data.empty()) << "fixture missing: " << name;
    DiscListing listing;
    EXPECT_TRUE(ReadHfsListing(fx->image, listing));
    EXPECT_EQ(listing.gaps, 0u);
    const Items ours = Flatten(listing);
    ExpectSameItems(ours, ReadHls(HfsFixture(name + ".hls.txt")));
    return ours;
}

TEST(ClassicHfs, HybridListsWhatHlsLists) {
    EXPECT_TRUE(ClassicListing("genisoimage-hfs.iso").count("only in hfs/secret.txt"));
}

// The catalog's nodes beyond its first three extents are found through the
// extents overflow file.
TEST(ClassicHfs, FragmentedCatalogListsWhatHlsLists) {
    const std::vector<uint8_t> data = ReadHfsFixture("fragmented.hfs");
    ASSERT_GT(data.size(), 1024u + 162);
    const uint8_t* mdb = data.data() + 1024;
    uint64_t inHeader = 0;
    for (int i = 0; i < 3; ++i) {
        inHeader += Be16(mdb + 150 + 4 * i + 2);
    }
    ASSERT_LT(inHeader * Be32(mdb + 20), Be32(mdb + 146)) << "the catalog is not fragmented";
    EXPECT_EQ(ClassicListing("fragmented.hfs").size(), 700u);
}

// A file in five pieces, two of them in the extents overflow file: each is
// its data, and the blocks after its first piece are other files'.
TEST(ClassicHfs, FragmentedFileIsAccountedPieceByPiece) {
    const std::vector<uint8_t> data = ReadHfsFixture("fragmented-fork.hfs");
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    hfs::Volume volume(image);
    ASSERT_TRUE(volume.Open());
    size_t overflow = 0;
    for (uint32_t file = 16; file < 2000; ++file) {
        const auto [first, last] = volume.Overflow(file, 0);
        overflow += static_cast<size_t>(last - first);
    }
    ASSERT_GT(overflow, 0u) << "the file is not fragmented past its record";
    DiscListing listing;
    ASSERT_EQ(ReadDiscListing(image, listing), DiscVolume::Hfs);
    EXPECT_FALSE(listing.Incomplete());
    EXPECT_EQ(listing.unlistedBytes, 0u) << BuildListingDocument(listing, "E");
    const Items ours = Flatten(listing);
    ASSERT_TRUE(ours.count("pieces"));
    EXPECT_EQ(ours.at("pieces").second, 22000u);
}

TEST(ClassicHfs, ListsWhatHlsLists) {
    const Items ours = ClassicListing("hformat.hfs");
    EXPECT_TRUE(ours.count("Docs/Gr\u00FC\u00DFe.txt"));
    const auto rsrc = ours.find("Docs/Forked/..namedfork/rsrc");
    ASSERT_NE(rsrc, ours.end());
    EXPECT_EQ(rsrc->second, std::make_pair(false, uint64_t{300}));
}

} // namespace
