// The report reader: what it takes from a well-formed report, and the
// documents it refuses, each for a reason that names no text of the report.
#include "isoxml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No line break at the end: the root element follows directly.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// Wraps a body in the declaration and the root element, so that a case spells out just the part it
// is about. An empty body gives an empty but closed root.
std::string Report(const std::string& body) {
    return kDeclaration + "<ISOXML>\n" + body + "</ISOXML>\n";
}

// Two directories with one file each, four entries in all, which the limits test counts on. The
// first file name uses all five predefined entities and its size is the largest 64-bit number.
// kDeclaration has to stay defined above this, because Report() reads it while this constant is
// initialized.
const std::string kDataDisc =
    Report("<ISOHeader>\n<VolumeIdentifier param=\"MY_DISC\" />\n"
           "<VolumeCreationDateAndTime param=\"2024-03-05 14:07:09\" />\n"
           "<VolumeModificationDateAndTime param=\"2024-03-06 01:02:03\" />\n</ISOHeader>\n"
           "<dir>\n<directory name=\"\\\" time=\"2024-03-05 14:07:09\">\n"
           "<file name=\"a &amp; b &lt;c&gt; &quot;q&quot; &apos;p&apos;.txt\" "
           "size=\"18446744073709551615\" "
           "time=\"2024-03-05 13:58:40\"/>\n</directory>\n"
           "<directory name=\"\\DOCS\\2024\" time=\"2024-03-05 14:07:09\">\n"
           "<file name=\"\xC3\x9C"
           "bersicht.txt\" size=\"23\" time=\"2024-03-05 13:58:40\"/>\n"
           "</directory>\n</dir>\n<destination>\n<drive name=\"E\"/>\n</destination>\n");

// Puts the limits last so that they can be left out; tests that don't concern them run with the
// defaults.
bool Read(const std::string& text, ReportDocument& document, std::string& reason,
          const IsoXmlLimits& limits = IsoXmlLimits()) {
    return ReadIsoXml(text, limits, document, reason);
}

TEST(IsoXmlReader, ReadsADataDiscReportWithItsValuesUnescaped) {
    ReportDocument d;
    std::string reason;
    // Stops here on a refusal, and shows the reason, because the checks below would only repeat
    // the failure.
    ASSERT_TRUE(Read(kDataDisc, d, reason)) << reason;
    EXPECT_TRUE(d.hasVolumeIdentifier);
    EXPECT_EQ("MY_DISC", d.volumeIdentifier);
    EXPECT_EQ("2024-03-05 14:07:09", d.creationTime);
    EXPECT_EQ("2024-03-06 01:02:03", d.modificationTime);
    EXPECT_TRUE(d.hasDrive);
    EXPECT_EQ("E", d.drive);
    // The count is asserted before the elements are indexed; a missing directory would otherwise
    // be read out of bounds.
    ASSERT_EQ(2u, d.directories.size());
    EXPECT_EQ("\\", d.directories[0].name);
    ASSERT_EQ(1u, d.directories[0].files.size());
    EXPECT_EQ("a & b <c> \"q\" 'p'.txt", d.directories[0].files[0].name);
    // 18446744073709551615 is 2^64 - 1, so the size has to be parsed without passing through a
    // signed or narrower type.
    EXPECT_EQ(UINT64_MAX, d.directories[0].files[0].size);
    EXPECT_EQ("\\DOCS\\2024", d.directories[1].name);
    EXPECT_EQ("\xC3\x9C"
              "bersicht.txt",
              d.directories[1].files[0].name);
    EXPECT_EQ(23u, d.directories[1].files[0].size);
}

// The bad-image document writes its sizes as signed 32-bit numbers.
TEST(IsoXmlReader, ABadImageSizeOf2GiBOrMoreReadsAsItsUnsignedBits) {
    const std::string text = Report(
        "<ISOHeader>\n</ISOHeader>\n<dir>\n<directory name=\"BAD ISO FILE: An Error occured during "
        "the decode of the ISO Image captured by Harlune\" time=\"2024-03-05 14:07:09\">\n"
        "<file name=\"ISO File Size:\" size=\"-2147483648\" time=\"2024-03-05 14:07:09\"/>\n"
        "</directory>\n</dir>\n");
    ReportDocument d;
    std::string reason;
    ASSERT_TRUE(Read(text, d, reason)) << reason;
    // -2147483648 has the 32-bit pattern 80000000 and reads as 2,147,483,648. Widening it with its
    // sign would give FFFFFFFF80000000 instead.
    EXPECT_EQ(0x80000000u, d.directories[0].files[0].size);
    // Elsewhere a negative size is no size.
    ReportDocument other;
    // A directory with an ordinary name doesn't get this reading, so the same kind of number makes
    // the reader refuse the report.
    EXPECT_FALSE(Read(Report("<dir>\n<directory name=\"\\\" time=\"t\">\n<file name=\"x\" "
                             "size=\"-1\" time=\"t\"/>\n</directory>\n</dir>\n"),
                      other, reason));
}

TEST(IsoXmlReader, RefusesWhatNoReportHolds) {
    // Entity b stands for ten times a, which is ten letters, so expanding it would turn 3
    // characters into 100. The reader must refuse the document type instead of expanding anything.
    const std::string entities = "<!DOCTYPE ISOXML [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                                 "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
    // "cut short" loses its last 20 bytes: the 10 of the root's end tag line and 10 of the 15
    // before it, which leaves "</des". The size past 64 bits is exactly one more than the largest
    // that kDataDisc holds.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"no declaration", "<ISOXML>\n<dir>\n</dir>\n</ISOXML>\n"},
        {"a document type with entities",
         kDeclaration + entities +
             "<ISOXML>\n<dir>\n<directory name=\"&b;\" time=\"t\">\n"
             "</directory>\n</dir>\n</ISOXML>\n"},
        {"an external entity",
         kDeclaration + "<!DOCTYPE ISOXML SYSTEM \"file:///etc/passwd\"><ISOXML>\n</ISOXML>\n"},
        {"cut short", kDataDisc.substr(0, kDataDisc.size() - 20)},
        {"unclosed root", kDeclaration + "<ISOXML>\n<dir>\n</dir>\n"},
        {"two roots", Report("") + "<ISOXML>\n</ISOXML>\n"},
        {"an unknown element", Report("<dir>\n<script/>\n</dir>\n")},
        {"a file outside a directory", Report("<dir>\n<file name=\"x\" size=\"1\"/>\n</dir>\n")},
        {"a namespaced element", Report("<dir xmlns=\"urn:x\">\n</dir>\n")},
        {"text content", Report("<dir>\nhello</dir>\n")},
        {"a repeated attribute",
         Report("<dir>\n<directory name=\"\\\" name=\"y\" time=\"t\">\n</directory>\n</dir>\n")},
        {"a file without a size",
         Report("<dir>\n<directory name=\"\\\" time=\"t\">\n<file name=\"x\"/>\n</directory>\n"
                "</dir>\n")},
        {"a size that is no number",
         Report("<dir>\n<directory name=\"\\\" time=\"t\">\n<file name=\"x\" size=\"1e3\"/>\n"
                "</directory>\n</dir>\n")},
        {"a size past 64 bits",
         Report("<dir>\n<directory name=\"\\\" time=\"t\">\n<file name=\"x\" "
                "size=\"18446744073709551616\"/>\n</directory>\n</dir>\n")},
        {"bytes that are no UTF-8",
         Report("<dir>\n<directory name=\"\xFF\" time=\"t\">\n</directory>\n</dir>\n")},
        {"a control character by reference",
         Report("<dir>\n<directory name=\"&#x1;\" time=\"t\">\n</directory>\n</dir>\n")},
        {"a lone surrogate by reference",
         Report("<dir>\n<directory name=\"&#xD800;\" time=\"t\">\n</directory>\n</dir>\n")},
    };
    for (const auto& c : cases) {
        // A new document for each case, so that the check for no directories can't be met or
        // spoiled by an earlier one.
        ReportDocument d;
        std::string reason;
        EXPECT_FALSE(Read(c.text, d, reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_TRUE(d.directories.empty()) << c.what << ": a refused report fills nothing";
        // "passwd" occurs in the external entity case; finding it in the reason would mean that
        // the reader quotes the report.
        EXPECT_EQ(std::string::npos, reason.find("passwd")) << c.what;
    }
}

TEST(IsoXmlReader, BoundsTheTextAndTheEntriesAReportMayMakeItHold) {
    ReportDocument d;
    std::string reason;
    IsoXmlLimits limits;
    // The limit is inclusive: four entries are refused at 3 and accepted at 4.
    limits.maxEntries = 3; // kDataDisc holds two directories and two files
    EXPECT_FALSE(Read(kDataDisc, d, reason, limits));
    limits.maxEntries = 4;
    EXPECT_TRUE(Read(kDataDisc, d, reason, limits)) << reason;
    // maxEntries stays at 4, which was just accepted, so only the one byte too many can cause this
    // refusal.
    limits.maxBytes = kDataDisc.size() - 1;
    EXPECT_FALSE(Read(kDataDisc, d, reason, limits));
}

} // namespace
