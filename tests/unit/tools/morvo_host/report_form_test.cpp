// Whether a report is in the writers' form: the decoder's, the audio report's
// and the bad-image document's own texts are, and each kind of change to
// them is named.
#include "isoxml_reader.h"
#include "report_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks DescribeUnusualForm from two sides: texts in the writers' form must give an empty answer,
// and the same texts with one edit must give words that name the edit. Each text first goes
// through ReadIsoXml, and the check then gets both the raw text and the parsed ReportDocument.
// Edited makes the variants from a few constants. Those constants are built from one another
// before the tests run, in the order they stand here, so one that uses another must come after it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
// Shared by the data and the audio header; the bad image's header stays empty. The two line breaks
// count towards the line numbers expected below.
const std::string kTimes = "<VolumeCreationDateAndTime param=\"2024-03-05 14:07:09\" />\n"
                           "<VolumeModificationDateAndTime param=\"2024-03-06 01:02:03\" />\n";

const std::string kDataDisc =
    kDeclaration + "<ISOXML>\n<ISOHeader>\n<VolumeIdentifier param=\"MY_DISC\" />\n" + kTimes +
    "</ISOHeader>\n<dir>\n<directory name=\"\\\" time=\"2024-03-05 14:07:09\">\n"
    "<file name=\"a &amp; b &lt;c&gt; &quot;q&quot; &apos;p&apos;&#x09;.txt\" size=\"18\" "
    "time=\"2024-03-05 13:58:40\"/>\n</directory>\n"
    "<directory name=\"\\[BOOT]\" time=\"0000-00-00 00:00:00\">\n"
    "<file name=\"Boot-NoEmul.img\" size=\"2048\" time=\"0000-00-00 00:00:00\"/>\n</directory>\n"
    "<directory name=\"UNLISTED DATA: 4096 bytes in 1 ranges\" time=\"0000-00-00 00:00:00\">\n"
    "<file name=\"system area\" size=\"4096\" time=\"0000-00-00 00:00:00\"/>\n</directory>\n"
    "<directory name=\"INCOMPLETE LISTING: directory loop\" time=\"0000-00-00 00:00:00\">\n"
    "</directory>\n</dir>\n<destination>\n<drive name=\"E\"/>\n</destination>\n</ISOXML>\n";

// Differs from the data disc in having times but no volume name, a folder name without a leading
// backslash, and no destination.
const std::string kAudio =
    kDeclaration + "<ISOXML>\n<ISOHeader>\n" + kTimes +
    "</ISOHeader>\n<dir>\n<directory name=\"Audio or raw data\" time=\"2024-03-05 14:07:09\">\n"
    "<file name=\"Track01\" size=\"31752000\" time=\"2024-03-05 13:58:40\"/>\n</directory>\n"
    "</dir>\n</ISOXML>\n";

// As earlier versions wrote it: the size of a 3 GiB image as a signed number.
const std::string kBadImage =
    kDeclaration +
    "<ISOXML>\n<ISOHeader>\n</ISOHeader>\n<dir>\n<directory name=\"BAD ISO FILE: An Error "
    "occured during the decode of the ISO Image captured by Harlune\" time=\"2024-03-05 "
    "15:07:09\">\n<file name=\"Please report this issue to technical support,\" size=\"0\" "
    "time=\"2024-03-05 15:07:09\"/>\n<file name=\"ISO File Size:\" size=\"-1073741824\" "
    "time=\"2024-03-05 15:07:09\"/>\n<file name=\"ErrorMode:\" size=\"1\" time=\"2024-03-05 "
    "15:07:09\"/>\n</directory>\n</dir>\n</ISOXML>\n";

// Replaces the first occurrence only, so from must be long enough to hit the intended place. A
// from that is not in the text fails the expectation; otherwise a case could go on with an
// unchanged text and test nothing.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    // The npos test is needed because EXPECT_NE does not stop the function, and replace throws
    // when its position lies past the end.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A drive the driver did not name leaves the destination out.
const std::string kNoDrive =
    Edited(kDataDisc, "<destination>\n<drive name=\"E\"/>\n</destination>\n", "");

TEST(ReportForm, TheWritersOwnTextsAreInTheirForm) {
    // Pointers, because an initializer list of strings would copy every text.
    for (const std::string* text : {&kDataDisc, &kNoDrive, &kAudio, &kBadImage}) {
        ReportDocument d;
        std::string reason;
        ASSERT_TRUE(ReadIsoXml(*text, IsoXmlLimits(), d, reason)) << reason << "\n" << *text;
        // An empty answer means the form is as the writers make it; any other answer is shown by
        // the failure as the reason.
        EXPECT_EQ("", DescribeUnusualForm(*text, d)) << *text;
    }
}

// Each edit leaves a text that ReadIsoXml still accepts, so what is tested is the form and not
// whether the report can be read. Changes of spelling or layout are expected by the line where
// they start, changes of content by a sentence.
TEST(ReportForm, EachChangeIsNamed) {
    const struct {
        // Owns its text, since Edited returns a temporary that a plain pointer would outlive.
        std::string text;
        const char* says;
    } cases[] = {
        {Edited(kDataDisc, "<dir>\n", "<dir >\n"), "from line 7 on"},
        {Edited(kDataDisc, "\" size=\"18\"", "\" size=\"018\""), "from line 9 on"},
        {Edited(kDataDisc, "&apos;p", "'p"), "from line 9 on"},
        {Edited(kDataDisc, "&#x09;", "&#9;"), "from line 9 on"},
        {Edited(kDataDisc, "<file name=\"Boot", "<file  name=\"Boot"), "from line 12 on"},
        {Edited(kDataDisc, "</destination>\n", "</destination>\n\n"), "from line 23 on"},
        {Edited(kDataDisc, "\n<ISOHeader>", "\n\n<ISOHeader>"), "from line 2 on"},
        {Edited(kDataDisc, "\n</ISOXML>\n", "\n</ISOXML>"), "from line 23 on"},
        {Edited(kDataDisc, "\" time=\"2024-03-05 13:58:40\"/>", "\"/>"), "from line 9 on"},
        {Edited(kDataDisc, "<VolumeIdentifier param=\"MY_DISC\" />\n", ""),
         "a data disc's report gives its volume name and times"},
        {Edited(kDataDisc, "2024-03-05 13:58:40", "2024-13-05 13:58:40"),
         "a time is not of the form"},
        {Edited(kDataDisc, "2024-03-05 13:58:40", "5 March 2024"), "a time is not of the form"},
        {Edited(kDataDisc, "\\[BOOT]", "[BOOT]"), "a folder's name is no path"},
        {Edited(kAudio, "<ISOHeader>\n", "<ISOHeader>\n<VolumeIdentifier param=\"X\" />\n"),
         "an audio burn's report gives its times and no volume name"},
        {Edited(kAudio, "</directory>\n",
                "</directory>\n<directory name=\"\\\" time=\"2024-03-05 14:07:09\">\n"
                "</directory>\n"),
         "it mixes an audio burn"},
        {Edited(kBadImage, "</dir>\n",
                "</dir>\n<destination>\n<drive name=\"E\"/>\n"
                "</destination>\n"),
         "an unreadable image's document holds no header or drive"},
        {Edited(kBadImage, "size=\"-1073741824\"", "size=\"-01073741824\""), "from line 7 on"},
    };
    for (const auto& c : cases) {
        ReportDocument d;
        std::string reason;
        // ASSERT ends the whole test here, as the form of a document that was not read says
        // nothing; the cases after it then do not run.
        ASSERT_TRUE(ReadIsoXml(c.text, IsoXmlLimits(), d, reason)) << reason << "\n" << c.text;
        const std::string said = DescribeUnusualForm(c.text, d);
        // Looks for a part of the answer, so the words around it may change without breaking the
        // case.
        EXPECT_NE(std::string::npos, said.find(c.says)) << c.says << ": " << said << "\n" << c.text;
    }
}

} // namespace
