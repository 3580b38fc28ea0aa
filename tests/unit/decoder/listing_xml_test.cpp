/*
 * Checks the XML text that BuildListingDocument makes from a DiscListing and a drive name. One
 * test compares a whole document built from Sample, and the others search for the fragments that
 * change with the drive or the volume identifier.
 */
#include "decoder/image/listing_xml.h"

#include <gtest/gtest.h>

namespace {

DiscListing Sample() {
    DiscListing l;
    l.volumeIdentifier = "MY_DISC";
    l.creationTime = DiscTime{2024, 3, 5, 14, 7, 9};
    l.modificationTime = DiscTime{2024, 3, 5, 14, 7, 10};
    l.directories.push_back({"\\",
                             DiscTime{2024, 3, 5, 14, 7, 9},
                             {{"README.TXT", 1234, DiscTime{2024, 3, 5, 13, 58, 40}, false, false},
                              {"a&b \"<'>\".txt", 8589934592ull, std::nullopt, true, false}}});
    l.directories.push_back({"\\DOCS & <x>", std::nullopt, {}});
    return l;
}

TEST(ListingXml, WritesTheDataDiscDocumentLineByLine) {
    const std::string expected =
        "<ISOXML>\n"
        "<ISOHeader>\n"
        "<VolumeIdentifier param=\"MY_DISC\" />\n"
        "<VolumeCreationDateAndTime param=\"2024-03-05 14:07:09\" />\n"
        "<VolumeModificationDateAndTime param=\"2024-03-05 14:07:10\" />\n"
        "</ISOHeader>\n"
        "<dir>\n"
        "<directory name=\"\\\" time=\"2024-03-05 14:07:09\">\n"
        "<file name=\"README.TXT\" size=\"1234\" time=\"2024-03-05 13:58:40\"/>\n"
        "<file name=\"a&amp;b &quot;&lt;&apos;&gt;&quot;.txt\" size=\"8589934592\" "
        "time=\"0000-00-00 00:00:00\"/>\n"
        "</directory>\n"
        "<directory name=\"\\DOCS &amp; &lt;x&gt;\" time=\"0000-00-00 00:00:00\">\n"
        "</directory>\n"
        "</dir>\n"
        "<destination>\n"
        "<drive name=\"E\"/>\n"
        "</destination>\n"
        "</ISOXML>\n";
    EXPECT_EQ(BuildListingDocument(Sample(), "E"), expected);
}

TEST(ListingXml, LeavesOutTheDestinationWithoutDriveAndEscapesADrive) {
    const std::string none = BuildListingDocument(Sample(), "");
    // Looking for both closing tags together proves that nothing stands between them when the
    // drive is empty.
    EXPECT_NE(none.find("</dir>\n</ISOXML>\n"), std::string::npos);
    EXPECT_EQ(none.find("destination"), std::string::npos);
    // A lone quote would end the attribute early if it weren't escaped.
    const std::string quote = BuildListingDocument(Sample(), "\"");
    EXPECT_NE(quote.find("<drive name=\"&quot;\"/>\n"), std::string::npos);
}

TEST(ListingXml, EscapesTheVolumeIdentifier) {
    DiscListing l;
    l.volumeIdentifier = "A<B";
    EXPECT_NE(BuildListingDocument(l, "").find("<VolumeIdentifier param=\"A&lt;B\" />\n"),
              std::string::npos);
}

} // namespace
