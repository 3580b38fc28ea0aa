// Names another tree gives the listed files' data, on images pycdlib,
// xorriso and genisoimage made (make_other_name_fixtures.sh).
#include <gtest/gtest.h>

#include "decoder/disc_reader.h"
#include "decoder/image/listing_spool.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "../udf/udf_fixtures.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadOtherNameFixture(const std::string& name) {
    const char* dir = std::getenv("OTHER_NAME_FIXTURES");
    return ReadWhole(std::string(dir ? dir : ".") + "/" + name);
}

// "\[OTHER NAMES]\Rock Ridge\docs: payroll.xlsx 102", one line a file, and
// where the folder lies among the listing's: after every tree's folder (what
// no tree names comes later).
std::vector<std::string> OtherNames(const DiscListing& listing) {
    std::vector<std::string> lines;
    bool seen = false;
    for (const DiscDirectory& d : listing.directories) {
        const bool other = d.path.rfind("\\[OTHER NAMES]", 0) == 0;
        if (seen && !other && d.path.rfind('\\', 0) == 0 && d.path != "\\[PARTITIONS]") {
            lines.push_back("after: " + d.path);
        }
        seen |= other;
        for (const DiscFile& f : d.files) {
            if (other) {
                lines.push_back(d.path + ": " + f.name + " " + std::to_string(f.size));
            }
        }
    }
    return lines;
}

TEST(OtherNames, ListWhatAnotherTreeCallsTheListedData) {
    const struct {
        const char* image;
        std::vector<std::string> names;
        DiscVolume volume = DiscVolume::Iso9660;
    } cases[] = {
        {"pycdlib-renamed.iso",
         {"\\[OTHER NAMES]\\Rock Ridge: secret.docx 100",
          "\\[OTHER NAMES]\\Rock Ridge\\docs: payroll.xlsx 102",
          "\\[OTHER NAMES]\\Rock Ridge\\private: notes.txt 103"}},
        {"pycdlib-moved.iso",
         {"\\[OTHER NAMES]\\Rock Ridge\\docs: renamed.txt 101",
          "\\[OTHER NAMES]\\Rock Ridge\\docs: moved.txt 100"}},
        {"xorriso-hfsplus-renamed.iso",
         {"\\[OTHER NAMES]\\Rock Ridge: secretfile.txt 5",
          "\\[OTHER NAMES]\\HFS: secretfile.txt 5"}},
        {"xorriso-hfsplus.iso", {}},
        {"xorriso-hfsplus-hfs-renamed.iso", {"\\[OTHER NAMES]\\HFS: harmlessxx.txt 5"}},
        {"gen-hfs.iso", {}},
        // A tree's own truncation and replacements are no other names.
        {"pycdlib-truncated.iso", {}},
        {"xorriso-long.iso", {}},
        {"gen-long.iso", {}},
        {"gen-long-64.iso", {}},
        // A bridge disc lists UDF's names; the ISO 9660 trees' are compared with them.
        {"pycdlib-udf-renamed.iso",
         {"\\[OTHER NAMES]\\Rock Ridge: secret.docx 100",
          "\\[OTHER NAMES]\\Joliet\\docs: payroll.xlsx 102"},
         DiscVolume::Udf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::vector<uint8_t> data = ReadOtherNameFixture(c.image);
        ASSERT_FALSE(data.empty());
        MemoryByteSource image(data.data(), data.size());
        DiscListing listing;
        ASSERT_EQ(ReadDiscListing(image, listing), c.volume);
        EXPECT_EQ(OtherNames(listing), c.names);
        EXPECT_FALSE(listing.Incomplete());
        // A hybrid's ISO trees walked once, their listing spooled meanwhile.
        MemoryListingSpool spool;
        DiscListing spooled;
        ASSERT_EQ(ReadDiscListing(image, spooled, &spool), c.volume);
        EXPECT_EQ(OtherNames(spooled), c.names);
    }
}

TEST(OtherNames, HeldWithinTheListingBudget) {
    const std::vector<uint8_t> data = ReadOtherNameFixture("pycdlib-many.iso");
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    const auto list = [&image](uint64_t heldBytes) {
        Iso9660Limits limits;
        limits.heldBytes = heldBytes;
        DiscListing listing;
        EXPECT_TRUE(ReadIso9660Listing(image, listing, nullptr, limits));
        return listing;
    };
    size_t names = 0;
    const DiscListing whole = list(Iso9660Limits{}.heldBytes);
    for (const DiscDirectory& d : whole.otherNames) {
        names += d.files.size();
    }
    EXPECT_EQ(names, 400u);
    EXPECT_FALSE(whole.Incomplete());
    // Room for every folder of the listing, not for every other name.
    const DiscListing bounded = list(16 << 10);
    EXPECT_EQ(bounded.directories.size(), 41u);
    EXPECT_NE(bounded.gaps & static_cast<uint32_t>(ListingGap::ListingBudget), 0u);
    names = 0;
    for (const DiscDirectory& d : bounded.otherNames) {
        names += d.files.size();
    }
    EXPECT_GT(names, 0u);
    EXPECT_LT(names, 400u);
}

} // namespace
