// What earlier sessions of a whole multisession disc hold and the last no
// longer names, on images xorriso and genisoimage made
// (make_session_fixtures.sh), and on hostile patches of one.
#include <gtest/gtest.h>

#include "decoder/disc_reader.h"
#include "decoder/iso9660/iso9660_format.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "../udf/udf_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace iso9660;

std::vector<uint8_t> ReadSessionFixture(const std::string& name) {
    const char* dir = std::getenv("SESSION_FIXTURES");
    return ReadWhole(std::string(dir ? dir : ".") + "/" + name);
}

// "\[SESSION 1]\docs: secret.bin 5000", one line a file, for every folder the
// listing has under an earlier session, in order.
std::vector<std::string> SessionFiles(const DiscListing& listing) {
    std::vector<std::string> lines;
    for (const DiscDirectory& d : listing.directories) {
        if (d.path.rfind("\\[SESSION ", 0) != 0) {
            continue;
        }
        for (const DiscFile& f : d.files) {
            lines.push_back(d.path + ": " + f.name + " " + std::to_string(f.size));
        }
    }
    return lines;
}

DiscListing List(const std::vector<uint8_t>& data) {
    MemoryByteSource image(data.data(), data.size());
    DiscListing listing;
    EXPECT_EQ(ReadDiscListing(image, listing), DiscVolume::Iso9660);
    return listing;
}

struct SessionCase {
    const char* image;
    std::vector<std::string> files;
};

TEST(EarlierSessions, ListWhatTheLastSessionNoLongerHolds) {
    const SessionCase cases[] = {
        // xorriso -dev appending a session that removes a file.
        {"xorriso-rm.iso", {"\\[SESSION 1]\\docs: secret.bin 5000"}},
        // Files without data: known by path.
        {"xorriso-rm-empty.iso", {"\\[SESSION 1]: empty.txt 0"}},
        // New content at the same path: the old version stays on the disc.
        {"xorriso-replaced.iso", {"\\[SESSION 1]\\docs: notes.txt 4"}},
        {"gen-replaced.iso", {"\\[SESSION 1]\\docs: notes.txt 4"}},
        // genisoimage -C without -M: the second session keeps nothing.
        {"gen-dropped.iso",
         {"\\[SESSION 1]: a.txt 6", "\\[SESSION 1]: empty.txt 0", "\\[SESSION 1]: link 0",
          "\\[SESSION 1]\\docs: notes.txt 4", "\\[SESSION 1]\\docs: secret.bin 5000"}},
        // Removed in the second of three; the third holds nothing new of it.
        {"xorriso-three.iso", {"\\[SESSION 1]\\docs: secret.bin 5000"}},
        // Sessions that keep every file name nothing.
        {"xorriso-added.iso", {}},
        {"xorriso-boot.iso", {}}, // each session's own boot catalogue
        {"gen-added.iso", {}},
        {"xorriso-mkisofs-added.iso", {}}, // a symlink Joliet leaves out
        {"gen-first.iso", {}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.image);
        const std::vector<uint8_t> data = ReadSessionFixture(c.image);
        ASSERT_FALSE(data.empty());
        const DiscListing listing = List(data);
        EXPECT_EQ(SessionFiles(listing), c.files);
        EXPECT_FALSE(listing.Incomplete()) << DescribeListingGaps(listing.gaps);
        if (!c.files.empty()) {
            // After the last session's folders.
            EXPECT_EQ(listing.directories.back().path.rfind("\\[SESSION ", 0), 0u);
        }
    }
}

// Sector of the first descriptor of type in the set from sector first.
uint64_t DescriptorAt(const std::vector<uint8_t>& data, uint64_t first, uint8_t type) {
    for (uint64_t s = first; (s + 1) * kSectorSize <= data.size(); ++s) {
        const uint8_t* vd = data.data() + s * kSectorSize;
        if (std::memcmp(vd + kVdStandardId, kStandardId, 5) != 0 || vd[kVdType] == 255) {
            break;
        }
        if (vd[kVdType] == type) {
            return s;
        }
    }
    ADD_FAILURE() << "no descriptor of type " << int{type};
    return 0;
}

void SetBoth32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
        at[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t RootOf(const std::vector<uint8_t>& data, uint64_t vd) {
    return Le32(data.data() + vd * kSectorSize + kVdRootRecord + kDrExtentLe);
}

// xorriso's first session starts at sector 32; the last one's primary
// descriptor is copied to sector 16.
constexpr uint64_t kFirstSet = 48;

TEST(EarlierSessions, HostileSessionsEndBounded) {
    const std::vector<uint8_t> original = ReadSessionFixture("xorriso-rm.iso");
    ASSERT_FALSE(original.empty());
    struct Patch {
        const char* what;
        void (*apply)(std::vector<uint8_t>&);
        std::vector<std::string> files;
        uint32_t gaps;
    };
    const Patch patches[] = {
        {"the first session's size points at itself",
         [](std::vector<uint8_t>& d) {
             for (const uint8_t type : {1, 2}) {
                 SetBoth32(d.data() + DescriptorAt(d, kFirstSet, type) * kSectorSize +
                               kVdVolumeSpaceSizeLe,
                           0);
             }
         },
         {},
         0},
        {"the first session's trees are the last's",
         [](std::vector<uint8_t>& d) {
             const uint32_t root = RootOf(d, DescriptorAt(d, 16, 1));
             for (const uint8_t type : {1, 2}) {
                 SetBoth32(d.data() + DescriptorAt(d, kFirstSet, type) * kSectorSize +
                               kVdRootRecord + kDrExtentLe,
                           root);
             }
         },
         {},
         0},
        {"a folder of the first session is its root",
         [](std::vector<uint8_t>& d) {
             const uint32_t root = RootOf(d, DescriptorAt(d, kFirstSet, 2));
             uint8_t* r = d.data() + uint64_t{root} * kSectorSize;
             for (size_t at = 0; at < kSectorSize && r[at] != 0; at += r[at]) {
                 if ((r[at + kDrFlags] & kFlagDirectory) && r[at + kDrNameLength] > 1) {
                     SetBoth32(r + at + kDrExtentLe, root);
                 }
             }
         },
         {},
         static_cast<uint32_t>(ListingGap::DirectoryLoop)},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> data = original;
        p.apply(data);
        const DiscListing listing = List(data);
        EXPECT_EQ(SessionFiles(listing), p.files);
        EXPECT_EQ(listing.gaps, p.gaps) << DescribeListingGaps(listing.gaps);
    }

    // More sessions than a disc holds: those within the bound are listed.
    const std::vector<uint8_t> many = ReadSessionFixture("xorriso-many.iso");
    ASSERT_FALSE(many.empty());
    const DiscListing listing = List(many);
    EXPECT_EQ(SessionFiles(listing),
              std::vector<std::string>{"\\[SESSION 1]\\docs: secret.bin 5000"});
    EXPECT_EQ(listing.gaps, static_cast<uint32_t>(ListingGap::ListingBudget));
}

// Counted in fixed figures: the last session of xorriso-rm.iso holds the data
// of two files (16 bytes each), and a directory's names take more than 200.
TEST(EarlierSessions, WhatIsHeldIsBounded) {
    const std::vector<uint8_t> data = ReadSessionFixture("xorriso-rm.iso");
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    const std::vector<std::string> removed{"\\[SESSION 1]\\docs: secret.bin 5000"};
    const uint32_t budget = static_cast<uint32_t>(ListingGap::ListingBudget);
    struct BoundCase {
        Iso9660Limits limits;
        std::vector<std::string> files;
        uint32_t gaps;
    };
    const BoundCase cases[] = {
        {{200, 20u << 20}, {}, budget},
        // The last session's files unknown: nothing is listed again.
        {{40u << 20, 16}, {}, budget},
        {{40u << 20, 32}, removed, 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.limits.dataKeyBytes);
        DiscListing listing;
        ASSERT_TRUE(ReadIso9660Listing(image, listing));
        ListEarlierSessions(image, listing, c.limits);
        EXPECT_EQ(SessionFiles(listing), c.files);
        EXPECT_EQ(listing.gaps, c.gaps) << DescribeListingGaps(listing.gaps);
    }
}

} // namespace
