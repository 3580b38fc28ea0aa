// Listings of images that real tools made, compared with what 7z and udfinfo
// report for the same images (both made by make_fixtures.sh at build time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include "decoder/image/byte_source.h"
#include "decoder/udf/udf_reader.h"
#include "udf_fixtures.h"

namespace {

// A missing time becomes an empty string. ReadSevenZip leaves the same for an entry without a
// Modified value, so two absent times compare equal. A present time is 19 characters long, the
// length ReadSevenZip cuts to.
std::string Text(const std::optional<DiscTime>& t) {
    if (!t) {
        return "";
    }
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
    return s;
}

// One listed item: a folder or a file with its size, and its time.
struct Item {
    bool folder = false;
    uint64_t size = 0;
    std::string time;
    bool operator==(const Item&) const = default;
};
// GoogleTest picks this up by argument-dependent lookup, so a failed map comparison prints
// readable items instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << (i.folder ? "folder" : "file") << " size " << i.size << " time " << i.time;
}

struct PeerListing {
    bool opened = false;
    std::string volume;
    std::map<std::string, Item> items; // path with '/' below the root
};

// Parses the saved 7z output in two phases. Up to the dashed line it looks for the volume name;
// after it, "key = value" lines fill the items, with the latest Path line deciding which item the
// following keys belong to. A file that can't be opened gives a result with opened still false,
// which the caller asserts on.
PeerListing ReadSevenZip(const std::string& path) {
    PeerListing peer;
    std::ifstream in(path);
    std::string line, current;
    bool items = false, logical = false;
    while (std::getline(in, line)) {
        if (line == "----------") {
            items = true;
            continue;
        }
        if (line == "Type = Udf") {
            peer.opened = true;
        }
        if (!items) {
            // An Id line counts only once the "Logical Volumes:" heading has been seen, and the
            // flag is cleared after the first one, so Ids listed elsewhere in the header don't
            // replace the name.
            if (line == "Logical Volumes:") {
                logical = true;
            } else if (logical && line.rfind("  Id: ", 0) == 0) {
                peer.volume = line.substr(6);
                logical = false;
            }
            continue;
        }
        // Splitting at the first " = " keeps a value that contains the same characters whole:
        // "Path = a = b" gives the path "a = b".
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "Path") {
            current = value;
            // Indexing creates the item even if no other key follows, so a bare entry still takes
            // part in the comparison.
            peer.items[current];
        } else if (key == "Folder") {
            // An empty size is skipped because std::stoull throws on it; the item then keeps 0,
            // which is also what Flatten gives folders.
            peer.items[current].folder = value == "+";
        } else if (key == "Size" && !value.empty()) {
            peer.items[current].size = std::stoull(value);
        } else if (key == "Modified") {
            // Drops whatever follows the seconds, such as a fraction, to match the format of Text.
            peer.items[current].time = value.substr(0, 19);
        }
    }
    return peer;
}

// Reads "key=value" lines, split at the first '='. When a key repeats, its first value is kept. An
// unreadable file gives an empty map.
std::map<std::string, std::string> ReadUdfinfo(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && values.count(line.substr(0, eq)) == 0) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

// Turns the listing into the form of the peer's map: "\docs\2024" becomes "docs/2024". The root
// gets no item of its own, and its files are keyed by bare name. Paths must not be empty, since
// substr(1) would throw.
std::map<std::string, Item> Flatten(const DiscListing& listing) {
    std::map<std::string, Item> items;
    for (const DiscDirectory& dir : listing.directories) {
        std::string base = dir.path == "\\" ? "" : dir.path.substr(1);
        for (char& c : base) {
            c = c == '\\' ? '/' : c;
        }
        if (!base.empty()) {
            items[base] = {true, 0, Text(dir.time)};
        }
        for (const DiscFile& f : dir.files) {
            items[base.empty() ? f.name : base + "/" + f.name] = {false, f.size, Text(f.time)};
        }
    }
    return items;
}

struct Fixture {
    const char* image;
    bool sevenZipReadsIt; // else udfinfo is the peer
};

const Fixture kFixtures[] = {
    {"genisoimage-udf102.img", true}, {"pycdlib-udf.img", true},
    {"mkudffs-hd102.img", true},      {"mkudffs-hd201-short.img", true},
    {"mkudffs-hd201-long.img", true}, {"mkudffs-hd-512.img", true},
    {"mkudffs-dvd-wide.img", true},   {"mkudffs-bdr250.img", false},
    {"mkudffs-bdr260.img", false},    {"mkudffs-cdrw.img", false},
    {"mkudffs-cdr.img", false},
};

class RealToolImage : public testing::TestWithParam<Fixture> {};

TEST_P(RealToolImage, ListsWhatThePeersList) {
    const Fixture& fx = GetParam();
    const std::vector<uint8_t> data = ReadWhole(FixturePath(fx.image));
    ASSERT_FALSE(data.empty()) << "fixture missing: " << FixturePath(fx.image);
    MemoryByteSource image(data.data(), data.size());
    EXPECT_TRUE(HasUdfVolume(image));
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(image, listing));
    EXPECT_EQ(listing.gaps, 0u);
    ASSERT_FALSE(listing.directories.empty());
    EXPECT_EQ(listing.directories[0].path, "\\");

    const std::map<std::string, Item> ours = Flatten(listing);
    // The 7z output allows a full comparison of paths, kinds, sizes and times. From udfinfo the
    // test takes just the volume name and two totals, so a wrong file name or size would go
    // unnoticed in that branch.
    if (fx.sevenZipReadsIt) {
        const PeerListing peer = ReadSevenZip(FixturePath(std::string(fx.image) + ".7z.txt"));
        ASSERT_TRUE(peer.opened) << "7z could not read " << fx.image;
        EXPECT_EQ(listing.volumeIdentifier, peer.volume);
        EXPECT_EQ(ours, peer.items);
    } else {
        auto info = ReadUdfinfo(FixturePath(std::string(fx.image) + ".udfinfo.txt"));
        ASSERT_FALSE(info.empty()) << "udfinfo output missing for " << fx.image;
        EXPECT_EQ(listing.volumeIdentifier, info["lvid"]);
        size_t files = 0;
        for (const DiscDirectory& d : listing.directories) {
            files += d.files.size();
        }
        // The root is among the directories counted here, so the peer's number has to include it.
        // A key absent from the output reads as an empty string, which no number equals, so the
        // check fails.
        EXPECT_EQ(std::to_string(listing.directories.size()), info["numdirs"]);
        EXPECT_EQ(std::to_string(files), info["numfiles"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealToolImage, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "mkudffs-hd-512.img" runs as "mkudffs_hd_512_img". Names must stay
                             // distinct after this replacement.
                             std::string name = info.param.image;
                             for (char& c : name) {
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// The genisoimage fixture was made in Tokyo time: its timestamps say 23:07
// local with a +09:00 zone, which is 14:07 UTC.
TEST(RealToolImage, BridgeDiscTimesAreUtcAndTreeIsDepthFirst) {
    const std::vector<uint8_t> data = ReadWhole(FixturePath("genisoimage-udf102.img"));
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    DiscListing listing;
    ASSERT_TRUE(ReadUdfListing(image, listing));
    EXPECT_EQ(listing.volumeIdentifier, "MY_DISC");
    std::vector<std::string> paths;
    for (const DiscDirectory& d : listing.directories) {
        paths.push_back(d.path);
    }
    // Asserted, not expected, because the fixed indexes below would otherwise run past the end.
    ASSERT_EQ(paths.size(), 15u);
    EXPECT_EQ(paths[1], "\\deep");
    // Index 1 is "\deep" and its ten nested folders take 2 to 11. Breadth-first order would have
    // put "\docs" at 2.
    EXPECT_EQ(paths[11], "\\deep\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10");
    EXPECT_EQ(paths[12], "\\docs");
    EXPECT_EQ(paths[13], "\\docs\\2024");
    EXPECT_EQ(paths[14], "\\empty");
    EXPECT_EQ(Text(listing.directories[0].time), "2024-03-05 14:07:09");
    ASSERT_EQ(listing.directories[13].files.size(), 1u);
    EXPECT_EQ(Text(listing.directories[13].files[0].time), "2023-12-31 23:59:58");
}

// The write-once fixture keeps its virtual allocation table embedded in an
// extended file entry near the end; the file set is reachable only through it.
TEST(RealToolImage, VirtualTableWithImpossibleLengthsIsRefused) {
    const std::vector<uint8_t> whole = ReadWhole(FixturePath("mkudffs-cdr.img"));
    ASSERT_FALSE(whole.empty());
    size_t vat = 0;
    // Walks backwards over the last 64 blocks, from the final one to the 64th from the end, and
    // stops at the first match. With fewer than 64 blocks the unsigned subtraction wraps, the loop
    // doesn't run and the assertion below fails.
    for (size_t s = whole.size() / 2048; s-- > whole.size() / 2048 - 64;) {
        const uint8_t* p = whole.data() + s * 2048;
        // The tag identifier is little-endian: 10 + 1 * 256 = 266, an extended file entry. Byte 27
        // is the file type, 248 for a virtual allocation table.
        if (p[0] == 10 && p[1] == 1 && p[27] == 248) {
            vat = s * 2048;
            break;
        }
    }
    ASSERT_NE(vat, 0u) << "no table entry found";
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int bytes;
    };
    // Offsets count from the start of the entry. The embedded table begins at 216, and its first
    // mapping lies 152 bytes further on, at 368.
    const Case cases[] = {
        {"header longer than the table", 216, 0xFFFF, 2},
        {"information length past the embedded data", 56, 0x7FFFFFFF, 4},
        {"file set block mapped outside the partition", 216 + 152, 0x7FFFFFF0, 4},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one case's damage out of the next.
        std::vector<uint8_t> image = whole;
        uint8_t* entry = image.data() + vat;
        for (int i = 0; i < c.bytes; ++i) {
            // Stores the value low byte first: 0x7FFFFFF0 becomes F0 FF FF 7F.
            entry[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        }
        uint8_t sum = 0;
        for (int i = 0; i < 16; ++i) {
            sum = static_cast<uint8_t>(sum + (i == 4 ? 0 : entry[i]));
        }
        entry[4] = sum;
        MemoryByteSource source(image.data(), image.size());
        DiscListing listing;
        EXPECT_FALSE(ReadUdfListing(source, listing)) << c.what;
    }
}

} // namespace
