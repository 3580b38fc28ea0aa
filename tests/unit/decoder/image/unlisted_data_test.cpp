// Every sector of an image is accounted for: ordinary discs of the common
// tools leave nothing unlisted, and each way of putting data where no tree
// names it ends in the unlisted-data element with at least its bytes
// (make_accounting_fixtures.sh makes the images).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include "decoder/disc_reader.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/raw_sector_source.h"
#include "decoder/image/sector_map.h"
#include "../udf/udf_fixtures.h"

namespace {

std::vector<uint8_t> ReadAccountingFixture(const std::string& name) {
    const char* dir = std::getenv("ACCOUNTING_FIXTURES");
    return ReadWhole(std::string(dir ? dir : ".") + "/" + name);
}

const DiscDirectory* UnlistedFolder(const DiscListing& listing) {
    for (const DiscDirectory& d : listing.directories) {
        if (d.path.rfind("UNLISTED DATA: ", 0) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// A fixture listed as MORVO.exe lists it; an empty size is a missing fixture.
struct ListedFixture {
    size_t size = 0;
    DiscVolume volume = DiscVolume::None;
    DiscListing listing;
};

ListedFixture ListFixture(const std::string& name) {
    ListedFixture fx;
    const std::vector<uint8_t> data = ReadAccountingFixture(name);
    fx.size = data.size();
    if (!data.empty()) {
        MemoryByteSource image(data.data(), data.size());
        const ImageUserData userData(image);
        fx.volume = ReadDiscListing(userData.Get(), fx.listing);
    }
    return fx;
}

TEST(UnlistedData, OrdinaryDiscsLeaveNothingUnlisted) {
    const char* const images[] = {
        "gen-jr.iso",
        "gen-udf.iso",
        "gen-hfs.iso",
        "gen-floppy-boot.iso",
        "xor-native.iso",
        "xor-mkisofs.iso",
        "xor-hybrid-mbr.iso",
        "xor-hybrid-gpt.iso",
        "xor-hfsplus.iso",
        "xor-native-hfsplus.iso",
        "xor-md5.iso",
        "xor-two-sessions.iso",
        "mkudffs-hd.udf",
        "mkudffs-dvdr.udf",
        "mkudffs-cdr.udf",
        "pycdlib-rrj.iso",
        "pycdlib-udf.iso",
        "xor-xattr.iso",
        "gen-xa.iso",
        "gen-xa-rr.iso",
        // A UDF file entry holding UDF's free-space and Finder attributes.
        "udf-attributes.iso",
    };
    for (const char* name : images) {
        SCOPED_TRACE(name);
        ListedFixture fx = ListFixture(name);
        ASSERT_GT(fx.size, 0u);
        ASSERT_NE(fx.volume, DiscVolume::None);
        const DiscListing& listing = fx.listing;
        EXPECT_EQ(UnlistedFolder(listing), nullptr);
        EXPECT_EQ(listing.unlistedBytes, 0u);
        EXPECT_FALSE(listing.Incomplete());
    }
}

// On a CD-XA disc the Rock Ridge entries follow each record's XA attributes:
// the names are Rock Ridge's, not the primary tree's 8.3 forms.
TEST(UnlistedData, XaDiscsKeepTheirRockRidgeNames) {
    ListedFixture fx = ListFixture("gen-xa-rr.iso");
    ASSERT_GT(fx.size, 0u);
    ASSERT_EQ(fx.volume, DiscVolume::Iso9660);
    const DiscListing& listing = fx.listing;
    ASSERT_FALSE(listing.directories.empty());
    std::vector<std::string> names;
    for (const DiscFile& file : listing.directories[0].files) {
        names.push_back(file.name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "empty.dat"), names.end());
}

struct HidingCase {
    const char* image;
    uint64_t atLeast; // the bytes hidden
    const char* area; // where the range lies
};

TEST(UnlistedData, EveryWayOfHidingDataEndsUnlisted) {
    const HidingCase cases[] = {
        {"hide.iso", 30000, "inside the volume"},
        {"hide-udf.iso", 30000, "inside the volume"},
        {"hide-xorriso.iso", 30000, "inside the volume"},
        {"appended.iso", 12345, "after the volume"},
        {"padding.iso", 12345, "inside the volume"},
        {"system-area-gen.iso", 20000, "system area"},
        {"system-area-xorriso.iso", 20000, "system area"},
        // The catalogue loads 4 sectors of 512 bytes; the image is 64 KiB.
        {"boot-load-size.iso", 65536 - 2048, "inside the volume"},
        // Its records say 2,048 bytes of 30,000.
        {"extent-tail.iso", 30000 - 2 * 2048, "inside the volume"},
        {"extent-tail-udf.iso", 30000 - 2 * 2048, "inside the volume"},
        // Inside a sector accounted for: bytes after a directory's last
        // record, and a file's last sector past its recorded size.
        {"directory-slack.iso", 500, "slack of directory \\"},
        {"file-tail.iso", 500, "tail of \\docs\\b.bin"},
        {"file-tail-udf.iso", 500, "tail of \\docs\\b.bin"},
        {"file-tail-hfs.hfs", 500, "tail of \\docs\\b.bin"},
        // 3,000 characters of value in AL entries, and 400 bytes of text.
        {"attribute.iso", 3000, "attributes of \\a.txt"},
        // Past an extended attribute record's standard fields.
        {"attribute-record.iso", 2048 - 116, "attributes of \\secret.bin"},
        {"application-use.iso", 400, "application use of the primary descriptor"},
        // An implementation's own extended attribute in a UDF file entry.
        {"udf-attributes-hidden.iso", 300, "attributes of \\docs\\b.bin"},
    };
    for (const HidingCase& c : cases) {
        SCOPED_TRACE(c.image);
        ListedFixture fx = ListFixture(c.image);
        ASSERT_GT(fx.size, 0u);
        ASSERT_NE(fx.volume, DiscVolume::None);
        const DiscListing& listing = fx.listing;
        EXPECT_FALSE(listing.Incomplete());
        EXPECT_GE(listing.unlistedBytes, c.atLeast);
        const DiscDirectory* folder = UnlistedFolder(listing);
        ASSERT_NE(folder, nullptr);
        // After every tree and partition, and its sum exact.
        EXPECT_EQ(folder, &listing.directories.back());
        uint64_t sum = 0;
        bool inArea = false;
        for (const DiscFile& f : folder->files) {
            sum += f.size;
            inArea |= f.name.rfind(c.area, 0) == 0;
        }
        EXPECT_EQ(sum, listing.unlistedBytes);
        EXPECT_TRUE(inArea);
        EXPECT_EQ(folder->path, "UNLISTED DATA: " + std::to_string(sum) + " bytes in " +
                                    std::to_string(folder->files.size()) + " ranges");
    }
}

// A file only an earlier session names is listed under that session, its
// data accounted for.
TEST(UnlistedData, AFileRemovedInALaterSessionIsNamed) {
    ListedFixture fx = ListFixture("removed-in-session.iso");
    ASSERT_GT(fx.size, 0u);
    ASSERT_NE(fx.volume, DiscVolume::None);
    const DiscListing& listing = fx.listing;
    bool named = false;
    for (const DiscDirectory& d : listing.directories) {
        for (const DiscFile& f : d.files) {
            named |=
                d.path.rfind("\\[SESSION ", 0) == 0 && f.name == "secret.bin" && f.size == 30000;
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(listing.unlistedBytes, 0u);
}

// A file record that carries RE is listed, as readers that show the Rock
// Ridge tree list it, and nothing is left unlisted.
TEST(UnlistedData, AFileRecordMarkedRelocatedIsListed) {
    ListedFixture fx = ListFixture("relocated-file.iso");
    ASSERT_GT(fx.size, 0u);
    ASSERT_NE(fx.volume, DiscVolume::None);
    const DiscListing& listing = fx.listing;
    bool listed = false;
    for (const DiscFile& f : listing.directories.at(0).files) {
        listed |= f.name == "secret.bin" && f.size == 30000;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(listing.unlistedBytes, 0u);
}

// The image, with the reads that touch [from, to) failing.
class FailingSource final : public ByteSource {
public:
    FailingSource(const std::vector<uint8_t>& data, uint64_t from, uint64_t to)
        : m_image(data.data(), data.size()), m_from(from), m_to(to) {}
    uint64_t Size() const override { return m_image.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        return (offset + length <= m_from || offset >= m_to) && m_image.ReadAt(offset, out, length);
    }

private:
    MemoryByteSource m_image;
    uint64_t m_from, m_to;
};

std::string UnreadableRange(uint64_t start, uint64_t bytes) {
    char range[96];
    std::snprintf(range, sizeof range, "unreadable, bytes 0x%llX-0x%llX",
                  static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + bytes - 1));
    return range;
}

bool Lists(const DiscListing& listing, const std::string& name, uint64_t size) {
    const DiscDirectory* folder = UnlistedFolder(listing);
    return folder != nullptr &&
           std::any_of(folder->files.begin(), folder->files.end(),
                       [&](const DiscFile& f) { return f.name == name && f.size == size; });
}

// What can't be read is never taken for zeros: a raw image's sector failing
// its EDC and a range the source fails to read are listed as unreadable; a
// raw image's form-2 sectors of zeros hold nothing.
TEST(UnlistedData, WhatCantBeReadIsListedAsUnreadable) {
    ListedFixture raw = ListFixture("raw-unreadable.bin");
    ASSERT_GT(raw.size, 0u);
    ASSERT_EQ(raw.volume, DiscVolume::Iso9660);
    const uint64_t last = (raw.size / 2352 - 1) * 2048;
    EXPECT_TRUE(Lists(raw.listing, UnreadableRange(last, 2048), 2048));
    EXPECT_EQ(raw.listing.unlistedBytes, 2048u);

    ListedFixture form2 = ListFixture("raw-form2.bin");
    ASSERT_GT(form2.size, 0u);
    ASSERT_EQ(form2.volume, DiscVolume::Iso9660);
    EXPECT_EQ(UnlistedFolder(form2.listing), nullptr);

    const std::vector<uint8_t> data = ReadAccountingFixture("gen-jr.iso");
    ASSERT_GT(data.size(), 8 * 2048u);
    const uint64_t from = data.size() - 6 * 2048; // in the padding
    const FailingSource failing(data, from, from + 4 * 2048);
    DiscListing listing;
    ASSERT_EQ(ReadDiscListing(failing, listing), DiscVolume::Iso9660);
    EXPECT_TRUE(Lists(listing, UnreadableRange(from, 4 * 2048), 4 * 2048));
    EXPECT_EQ(listing.unlistedBytes, 4 * 2048u);
}

TEST(UnlistedData, TheReportNamesEachRangeByWhereItLies) {
    ListedFixture fx = ListFixture("appended.iso");
    ASSERT_GT(fx.size, 0u);
    ASSERT_NE(fx.volume, DiscVolume::None);
    const DiscListing& listing = fx.listing;
    const uint64_t end = fx.size - 12345;
    char range[128];
    std::snprintf(range, sizeof range, "after the volume, bytes 0x%llX-0x%llX",
                  static_cast<unsigned long long>(end),
                  static_cast<unsigned long long>(fx.size - 1));
    const std::string document = BuildListingDocument(listing, "E");
    EXPECT_NE(
        document.find("<directory name=\"UNLISTED DATA: 12345 bytes in 1 ranges\" "
                      "time=\"0000-00-00 00:00:00\">\n<file name=\"" +
                      std::string(range) +
                      "\" size=\"12345\" time=\"0000-00-00 00:00:00\"/>\n</directory>\n</dir>"),
        std::string::npos)
        << document;
}

TEST(SectorMap, MarksEverySectorARangeTouches) {
    SectorMap map(10 * 2048 + 100); // the last sector in part
    EXPECT_EQ(map.Sectors(), 11u);
    map.Mark(2047, 2);            // the ends of sectors 0 and 1
    map.Mark(5 * 2048, 0);        // nothing
    map.Mark(9 * 2048, 1u << 30); // to the end, not past it
    EXPECT_TRUE(map.Marked(0));
    EXPECT_TRUE(map.Marked(1));
    EXPECT_FALSE(map.Marked(2));
    EXPECT_FALSE(map.Marked(5));
    EXPECT_TRUE(map.Marked(9));
    EXPECT_TRUE(map.Marked(10));
    EXPECT_FALSE(map.Marked(11));
    EXPECT_EQ(map.Next(0, false), 2u);
    EXPECT_EQ(map.Next(2, true), 9u);
    EXPECT_EQ(map.Next(9, false), 11u);
    map.Mark(uint64_t{1} << 40, 2048); // past the image: nothing
    EXPECT_EQ(map.Next(11, true), 11u);
}

TEST(SectorMap, WhatIsMarkedBeforeARepeatIsMarkedInIt) {
    SectorMap map(200 * 2048);
    map.Mark(16 * 2048, 3 * 2048);
    map.MarkRepeated(100);
    EXPECT_TRUE(map.Marked(116));
    EXPECT_TRUE(map.Marked(118));
    EXPECT_FALSE(map.Marked(119));
    EXPECT_FALSE(map.Marked(115));
}

} // namespace
