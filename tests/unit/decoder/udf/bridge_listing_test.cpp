// Bridge discs made by a real tool, some with entries marked deleted in the
// UDF tree only: the listing written as it is read must be the union that
// reading both trees whole and merging them gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/disc_reader.h"
#include "decoder/iso9660/iso9660_reader.h"
#include "../lesser_listing_oracle.h"
#include "decoder/image/listing_spool.h"
#include "decoder/image/listing_xml.h"
#include "decoder/udf/udf_reader.h"
#include "udf_fixtures.h"

namespace {

std::string UdfAlone(const ByteSource& image) {
    DiscListing listing;
    EXPECT_TRUE(ReadUdfListing(image, listing));
    return BuildListingDocument(listing, "E:");
}

// Both trees read whole, then merged.
std::string WholeUnion(const ByteSource& image) {
    DiscListing udf, iso;
    DataLocations udfLocations, isoLocations;
    EXPECT_TRUE(ReadUdfListing(image, udf, &udfLocations));
    EXPECT_TRUE(ReadIso9660Listing(image, iso, &isoLocations));
    AddLesserListing(udf, udfLocations, std::move(iso), isoLocations);
    return BuildListingDocument(udf, "E:");
}

struct Shape {
    const char* image;
    // Names the ISO 9660 trees alone give (empty: the UDF tree names all).
    std::vector<std::string> onlyIso;
};

const Shape kShapes[] = {
    {"genisoimage-udf102.img", {}},
    {"pycdlib-udf.img", {}},
    {"bridge-deleted-entries.iso",
     {"name=\"hidden from udf.txt\"", "name=\"gone empty.txt\"", "Docs\\Secret Folder\"",
      "Docs\\Secret Folder\\Deeper\"", "name=\"deep.txt\"", "name=\"nothing.txt\""}},
    {"bridge-hidden-from-joliet.iso", {"name=\"iso hidden.txt\""}},
    // genisoimage gives the catalogue no size in the UDF tree, so the
    // union names it twice: the ISO 9660 trees' one has data.
    {"bridge-boot.iso", {"name=\"boot.catalog\" size=\"2048\""}},
    {"bridge-boot-hidden.iso", {"\\[BOOT]\"", "name=\"Boot-NoEmul.img\""}},
};

class BridgeDisc : public testing::TestWithParam<Shape> {};

// The document without the unlisted data the whole image leaves (a deleted
// folder's UDF entries): the trees' union is what is compared.
std::string TreesOnly(std::string document) {
    const size_t at = document.find("<directory name=\"UNLISTED DATA: ");
    if (at != std::string::npos) {
        const std::string end = "</directory>\n";
        document.erase(at, document.find(end, at) + end.size() - at);
    }
    return document;
}

TEST_P(BridgeDisc, StreamedListingIsTheWholeUnion) {
    const Shape& shape = GetParam();
    const std::vector<uint8_t> data = ReadWhole(FixturePath(shape.image));
    ASSERT_FALSE(data.empty()) << "fixture missing: " << shape.image;
    MemoryByteSource image(data.data(), data.size());
    const std::string whole = WholeUnion(image);
    const std::string udfAlone = UdfAlone(image);
    for (const std::string& name : shape.onlyIso) {
        EXPECT_EQ(udfAlone.find(name), std::string::npos) << name;
        EXPECT_NE(whole.find(name), std::string::npos) << name;
    }
    if (shape.onlyIso.empty()) {
        EXPECT_EQ(whole, udfAlone);
    }

    DiscListing held;
    ASSERT_EQ(ReadDiscListing(image, held), DiscVolume::Udf);
    EXPECT_EQ(TreesOnly(BuildListingDocument(held, "E:")), whole);

    std::string written;
    ListingXmlWriter writer([&](std::string_view piece) {
        written += piece;
        return true;
    });
    DiscListing streamed;
    streamed.sink = &writer;
    ASSERT_EQ(ReadDiscListing(image, streamed), DiscVolume::Udf);
    EXPECT_TRUE(streamed.directories.empty());
    ASSERT_TRUE(writer.Finish(streamed, "E:"));
    EXPECT_EQ(TreesOnly(written), whole);

    // The UDF tree walked once, its listing kept in a spool meanwhile.
    MemoryListingSpool spool;
    DiscListing spooled;
    ASSERT_EQ(ReadDiscListing(image, spooled, &spool), DiscVolume::Udf);
    EXPECT_FALSE(spool.Bytes().empty());
    EXPECT_EQ(TreesOnly(BuildListingDocument(spooled, "E:")), whole);
}

// A spool that takes no write, or gives back only part of what it took.
class FaultySpool final : public ListingSpool {
public:
    explicit FaultySpool(size_t readable) : m_readable(readable) {}
    bool Write(const void* bytes, size_t count) override {
        if (m_readable == 0) {
            return false;
        }
        return m_inner.Write(bytes, count);
    }
    bool Rewind() override { return m_inner.Rewind(); }
    size_t Read(void* out, size_t count) override {
        const size_t got = m_inner.Read(out, std::min(count, m_readable - m_read));
        m_read += got;
        return got;
    }

private:
    MemoryListingSpool m_inner;
    size_t m_readable;
    size_t m_read = 0;
};

TEST(BridgeDiscSpool, AFailedSpoolCostsASecondWalkOrSaysWhatWasLost) {
    const std::vector<uint8_t> data = ReadWhole(FixturePath("bridge-deleted-entries.iso"));
    ASSERT_FALSE(data.empty());
    MemoryByteSource image(data.data(), data.size());
    DiscListing twice;
    ASSERT_EQ(ReadDiscListing(image, twice), DiscVolume::Udf);
    ASSERT_FALSE(twice.Incomplete());
    const std::string whole = BuildListingDocument(twice, "E:");

    FaultySpool unwritable(0);
    DiscListing walkedAgain;
    ASSERT_EQ(ReadDiscListing(image, walkedAgain, &unwritable), DiscVolume::Udf);
    EXPECT_EQ(BuildListingDocument(walkedAgain, "E:"), whole);

    FaultySpool cut(40);
    DiscListing partial;
    ASSERT_EQ(ReadDiscListing(image, partial, &cut), DiscVolume::Udf);
    EXPECT_EQ(partial.gaps, static_cast<uint32_t>(ListingGap::UnreadableData));
    EXPECT_LT(partial.directoryCount, twice.directoryCount);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BridgeDisc, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                             std::string name = info.param.image;
                             for (char& c : name) {
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
