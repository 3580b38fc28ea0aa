// MORVO.exe started the way the library starts it: CreateProcessA with the
// unquoted command line "<install>\MORVO.exe <image>,<report>[,<drive>]" and
// the capture folder as current directory.
#include "decoder/image/decoder_exit_codes.h"
#include "decoder_scenario.h"

namespace {

TEST_F(MorvoDecoder, WritesTheReportOfAnImageWithAwkwardNames) {
    // With this name the line holds four commas, of which only two part fields: "my disc, vol
    // 2.iso,my disc, vol 2.iso.xml,E".
    const std::string image = "my disc, vol 2.iso";
    PlaceImage("joliet.iso", image);
    ASSERT_EQ(Decode(image + "," + image + ".xml,E"), 0u);
    const std::string report = ReadAll(capture_ + image + ".xml");
    EXPECT_EQ(report.rfind(std::string(kDeclaration) + "<ISOXML>\n<ISOHeader>\n", 0), 0u);
    // Lines end in a bare line feed, so a single carriage return anywhere fails the test.
    EXPECT_EQ(report.find('\r'), std::string::npos);
    // Each fragment is looked for from the start of the report, so their order isn't checked. The
    // accented name is split into several literals because a hex escape takes in every hex digit
    // after it: the letters c and d would otherwise become part of the escapes before them.
    for (const char* line : {
             "<VolumeIdentifier param=\"MY_DISC\" />\n",
             "<directory name=\"\\\" time=\"",
             // Made at +05:30: the record holds local time and its offset.
             "<file name=\"README.TXT\" size=\"6\" time=\"2024-03-05 13:58:40\"/>\n",
             "<directory name=\"\\DOCS\\2024\" time=\"",
             "<file name=\"data.bin\" size=\"5000\" time=\"",
             "<file name=\"a &amp; b &lt;c&gt; &quot;q&quot; &apos;p&apos;.txt\" size=\"1\"",
             "<file name=\"\xC3\x9Cn\xC3\xAF"
             "c\xC3\xB6"
             "d\xC3\xA9.txt\" size=\"2\"",
             "</dir>\n<destination>\n<drive name=\"E\"/>\n</destination>\n</ISOXML>\n",
         }) {
        EXPECT_NE(report.find(line), std::string::npos) << line;
    }
}

TEST_F(MorvoDecoder, WritesUnderAFallbackNameWithoutDrive) {
    const std::string image = "CAP, 0001F.ISO";
    PlaceImage("joliet.iso", image);
    // This line has two commas, as many as a plain line with a drive, yet its last field is the
    // report. The report's name also doesn't derive from the image's.
    ASSERT_EQ(Decode(image + ",MRV0001F.iso.xml"), 0u);
    const std::string report = ReadAll(capture_ + "MRV0001F.iso.xml");
    // The root element closes straight after the tree: without a drive the whole destination
    // element is left out, not written empty.
    EXPECT_NE(report.find("</dir>\n</ISOXML>\n"), std::string::npos);
    EXPECT_EQ(report.find("destination"), std::string::npos);
}

TEST_F(MorvoDecoder, WritesTheDriveCharacterInUtf8) {
    PlaceImage("joliet.iso", "CAP.ISO");
    ASSERT_EQ(Decode("CAP.ISO,CAP.ISO.xml,\xC9"), 0u); // É in code page 1252
    // The byte C9 becomes U+00C9, whose bits 00011 and 001001 give the two UTF-8 bytes C3 and 89.
    EXPECT_NE(ReadAll(capture_ + "CAP.ISO.xml").find("<drive name=\"\xC3\x89\"/>"),
              std::string::npos);
}

TEST_F(MorvoDecoder, PrefersTheUdfTreeOnABridgeDisc) {
    PlaceImage("bridge.iso", "CAP.ISO");
    ASSERT_EQ(Decode("CAP.ISO,CAP.ISO.xml,E"), 0u);
    const std::string report = ReadAll(capture_ + "CAP.ISO.xml");
    EXPECT_NE(report.find("<file name=\"MixedCase Name.txt\" size=\"1\""), std::string::npos);
    EXPECT_NE(report.find("<directory name=\"\\Sub\""), std::string::npos);
    // The search is case-sensitive, so "MixedCase Name.txt" can't match it; a hit would mean that
    // an upper-case, shortened name had got into the report beside the UDF one.
    EXPECT_EQ(report.find("MIXEDCAS"), std::string::npos);
}

TEST_F(MorvoDecoder, MarksAListingCutShortAndExitsWithThePartialCode) {
    PlaceImage("loop.iso", "CAP.ISO");
    // The exit code is the partial one, but a report is still written and is read next.
    ASSERT_EQ(Decode("CAP.ISO,CAP.ISO.xml,E"), kDecoderExitPartialListing);
    const std::string report = ReadAll(capture_ + "CAP.ISO.xml");
    // The marker is an empty directory with a zero time, and the match runs on to the closing dir
    // tag, so it must be the last entry of the tree.
    EXPECT_NE(report.find("<directory name=\"INCOMPLETE LISTING: directory loop\" "
                          "time=\"0000-00-00 00:00:00\">\n</directory>\n</dir>\n"),
              std::string::npos);
    // What was read in spite of the loop stays listed.
    EXPECT_NE(report.find("<file name=\"README.TXT\""), std::string::npos);
}

TEST_F(MorvoDecoder, ListsAFileHiddenFromTheJolietTree) {
    PlaceImage("hide-joliet.iso", "CAP.ISO");
    // Files from outside the Joliet tree don't make the listing partial: the exit code is the one
    // for a full listing, and no INCOMPLETE marker may appear.
    ASSERT_EQ(Decode("CAP.ISO,CAP.ISO.xml,E"), kDecoderExitListed);
    const std::string report = ReadAll(capture_ + "CAP.ISO.xml");
    EXPECT_NE(report.find("<file name=\"Shown File.txt\" size=\"1\""), std::string::npos);
    EXPECT_NE(report.find("<file name=\"secret.txt\" size=\"6\""), std::string::npos);
    EXPECT_EQ(report.find("INCOMPLETE"), std::string::npos);
}

TEST_F(MorvoDecoder, ListsAMacVolumeFromItsOwnTree) {
    PlaceImage("mac.hfs", "CAP.ISO");
    ASSERT_EQ(Decode("CAP.ISO,CAP.ISO.xml,E"), kDecoderExitListed);
    const std::string report = ReadAll(capture_ + "CAP.ISO.xml");
    // Volume name, folder and file keep their spaces and mixed case.
    EXPECT_NE(report.find("<VolumeIdentifier param=\"Mac Disc\" />"), std::string::npos);
    EXPECT_NE(report.find("<directory name=\"\\Folder\""), std::string::npos);
    EXPECT_NE(report.find("<file name=\"Read Me\" size=\"6\""), std::string::npos);
}

TEST_F(MorvoDecoder, NeverOverwritesAnExistingReport) {
    PlaceImage("joliet.iso", "CAP.ISO");
    { std::ofstream(capture_ + "CAP.ISO.xml", std::ios::binary) << "keep me"; }
    // The stream above is a temporary, closed at the end of its statement, so the old text is on
    // disk before the decoder starts.
    EXPECT_NE(Decode("CAP.ISO,CAP.ISO.xml,E"), 0u);
    EXPECT_EQ(ReadAll(capture_ + "CAP.ISO.xml"), "keep me");
}

// A raw burn's .bin, under the capture's ISO name or a track's RAW name,
// gives the plain image's report.
TEST_F(MorvoDecoder, ListsARawSectorImageAsThePlainImage) {
    // The plain image is decoded first, and its report is what all eight runs below (four fixtures
    // under two names) must match byte for byte.
    PlaceImage("joliet.iso", "PLAIN.ISO");
    ASSERT_EQ(Decode("PLAIN.ISO,PLAIN.ISO.xml,E"), 0u);
    const std::string expected = ReadAll(capture_ + "PLAIN.ISO.xml");
    for (const char* fixture : {"joliet-mode1-2352.bin", "joliet-mode2-2352.bin",
                                "joliet-mode2-2336.bin", "joliet-mode1-2448.bin"}) {
        for (const std::string image : {"CAP0001.ISO", "CAP0001T01.RAW"}) {
            SCOPED_TRACE(std::string(fixture) + " as " + image);
            PlaceImage(fixture, image);
            // The two image names come round again with each fixture. The fixture's name in the
            // report's name keeps the runs apart, since the decoder won't write over a report that
            // exists.
            const std::string report = image + "." + fixture + ".xml";
            ASSERT_EQ(Decode(image + "," + report + ",E"), 0u);
            EXPECT_EQ(ReadAll(capture_ + report), expected);
        }
    }
}

TEST_F(MorvoDecoder, MarksARawImageWhoseDirectorySectorsFailTheirCheck) {
    PlaceImage("joliet-bad-directories.bin", "CAP.ISO");
    ASSERT_EQ(Decode("CAP.ISO,CAP.ISO.xml,E"), kDecoderExitPartialListing);
    const std::string report = ReadAll(capture_ + "CAP.ISO.xml");
    // The volume name still comes through, so the damage to the directories costs only the entries
    // and not the whole report.
    EXPECT_NE(report.find("<VolumeIdentifier param=\"MY_DISC\" />"), std::string::npos);
    EXPECT_NE(report.find("<directory name=\"INCOMPLETE LISTING: unreadable data\""),
              std::string::npos);
}

TEST_F(MorvoDecoder, WritesTheBadImageDocumentForAnImageWithoutVolume) {
    PlaceImage("zeros.iso", "CAP.ISO");
    // The exit code is a failure, yet a report must exist: its entries carry the error and the
    // image's size in place of a tree.
    EXPECT_NE(Decode("CAP.ISO,CAP.ISO.xml,E"), 0u);
    const std::string report = ReadAll(capture_ + "CAP.ISO.xml");
    EXPECT_EQ(report.rfind(kDeclaration, 0), 0u);
    EXPECT_NE(report.find("<file name=\"ErrorMode:\" size=\"1\""), std::string::npos);
    EXPECT_NE(report.find("<file name=\"ISO File Size:\" size=\"131072\""), std::string::npos);
}

TEST_F(MorvoDecoder, WritesNoReportWhenTheImageIsMissingOrTheLineUnreadable) {
    EXPECT_NE(Decode("GONE.ISO,GONE.ISO.xml,E"), 0u);
    EXPECT_FALSE(Exists(capture_ + "GONE.ISO.xml"));
    EXPECT_FALSE(Exists(capture_ + "GONE.ISO")); // not created by the attempt
    // Without a comma there is nothing to part the image from the report.
    EXPECT_NE(Decode("no comma here"), 0u);
}

} // namespace
