/*
 * Checks the XML report of a disc listing on its two ways out. BuildListingDocument turns a
 * finished DiscListing into one string, while a ListingXmlWriter, set as a listing's sink, takes
 * directories as they are emitted and hands the text on in pieces to a callback. Literal text pins
 * down the first way, and its result then serves as the expected value for much of the second. A
 * streaming test sets the sink before the first directory and calls Finish last, which closes the
 * document and reports whether it was passed on.
 */
#include "decoder/image/listing_xml.h"

#include <gtest/gtest.h>

namespace {

// The values are picked to tell mistakes apart: the two volume times differ by one second, so a
// swap shows; 8589934592 is 2^33, too large for 32 bits; the second file name holds all five
// characters XML escapes; and a missing time occurs on both a file and a directory.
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
    // Spacing is part of the expected text: header elements close with " />", file and drive
    // elements with "/>". A missing time becomes a string of zeros with the same 19 characters as
    // a real one.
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

// Each file's own time, whatever the file before it had.
TEST(ListingXml, WritesEachFilesTimeAfterAnyOther) {
    const DiscTime a{2024, 3, 5, 14, 7, 9}, b{2024, 3, 5, 14, 7, 10};
    DiscListing l;
    l.directories.push_back({"\\", std::nullopt, {}});
    // The order covers each kind of change: the same time again, a time to none, none back to a
    // time, and a to b, which differ only in the last digits. Text kept over from the preceding
    // file would show up in one of these steps.
    const std::optional<DiscTime> times[] = {a, a, std::nullopt, a, b, std::nullopt};
    for (const auto& t : times) {
        l.directories[0].files.push_back({"f", 1, t, false, false});
    }
    const std::string doc = BuildListingDocument(l, "");
    std::vector<std::string> written;
    for (size_t at = doc.find("<file "); at != std::string::npos; at = doc.find("<file ", at + 1)) {
        // The search starts at the file's own tag, so the directory's time before it is not picked
        // up. The 6 skips time=" and the 19 below is the length of a written time such as
        // 2024-03-05 14:07:09.
        const size_t time = doc.find("time=\"", at) + 6;
        written.push_back(doc.substr(time, 19));
    }
    const std::vector<std::string> expected = {"2024-03-05 14:07:09", "2024-03-05 14:07:09",
                                               "0000-00-00 00:00:00", "2024-03-05 14:07:09",
                                               "2024-03-05 14:07:10", "0000-00-00 00:00:00"};
    EXPECT_EQ(written, expected);
}

TEST(ListingXml, LeavesOutTheDestinationWithoutDriveAndEscapesADrive) {
    const std::string none = BuildListingDocument(Sample(), "");
    EXPECT_NE(none.find("</dir>\n</ISOXML>\n"), std::string::npos);
    EXPECT_EQ(none.find("destination"), std::string::npos);
    // A bare double quote as drive name would end the attribute early if it were written
    // unescaped.
    const std::string quote = BuildListingDocument(Sample(), "\"");
    EXPECT_NE(quote.find("<drive name=\"&quot;\"/>\n"), std::string::npos);
}

TEST(ListingXml, EscapesTheVolumeIdentifier) {
    DiscListing l;
    l.volumeIdentifier = "A<B";
    EXPECT_NE(BuildListingDocument(l, "").find("<VolumeIdentifier param=\"A&lt;B\" />\n"),
              std::string::npos);
}

// The gaps field is a bit mask of ListingGap values, and the words appear in a fixed order,
// whatever order the bits were combined in: chain, loop and outside come out as loop, outside,
// chain. The top bit alone must still give a reason, here "unlisted structure".
TEST(ListingXml, EndsAnIncompleteListingWithTheDistinctReasonsInWords) {
    struct Case {
        uint32_t gaps;
        const char* element; // empty: no such element
    };
    const uint32_t loop = static_cast<uint32_t>(ListingGap::DirectoryLoop);
    const uint32_t outside = static_cast<uint32_t>(ListingGap::ExtentOutsideImage);
    const uint32_t chain = static_cast<uint32_t>(ListingGap::ContinuationChain);
    const Case cases[] = {
        {0, ""},
        {loop, "<directory name=\"INCOMPLETE LISTING: directory loop\" "
               "time=\"0000-00-00 00:00:00\">\n</directory>\n</dir>\n"},
        {chain | loop | outside,
         "<directory name=\"INCOMPLETE LISTING: directory loop, extent outside the image, "
         "continuation chain\" time=\"0000-00-00 00:00:00\">\n</directory>\n</dir>\n"},
        {1u << 31, "<directory name=\"INCOMPLETE LISTING: unlisted structure\" "},
    };
    for (const Case& c : cases) {
        DiscListing l = Sample();
        l.gaps = c.gaps;
        const std::string document = BuildListingDocument(l, "E");
        const size_t marker = document.find("INCOMPLETE LISTING");
        // Without gaps the marker must be absent altogether, and the checks below, which need its
        // position, do not apply.
        if (*c.element == '\0') {
            EXPECT_EQ(marker, std::string::npos) << c.gaps;
            continue;
        }
        EXPECT_NE(document.find(c.element), std::string::npos) << c.gaps;
        // After every directory of the disc, once.
        EXPECT_GT(marker, document.find("\\DOCS")) << c.gaps;
        // Searching from one character past the marker finds only a second one, so several gaps
        // must share a single marker directory.
        EXPECT_EQ(document.find("INCOMPLETE", marker + 1), std::string::npos) << c.gaps;
    }
}

// A reader lists through DiscListing into the writer as it goes: the document
// must be the one built from the whole listing, passed on in pieces (many
// directories, so that it takes several), with the header once and first.
TEST(ListingXml, StreamedDocumentEqualsTheWholeOne) {
    // Each added directory takes about 128 bytes of text with its one file, so the 3000 make some
    // 380 KB.
    DiscListing whole = Sample();
    for (int d = 0; d < 3000; ++d) {
        whole.directories.push_back({"\\D" + std::to_string(d),
                                     std::nullopt,
                                     {{"f&" + std::to_string(d), 7, std::nullopt, false, false}}});
    }
    whole.Stop(ListingGap::DepthLimit);

    std::string streamed;
    int pieces = 0;
    // The callback returns true to accept a piece. It holds references to streamed and pieces, so
    // both are declared before the writer and outlive it.
    ListingXmlWriter writer([&](std::string_view piece) {
        streamed += piece;
        ++pieces;
        return true;
    });
    DiscListing listing;
    listing.sink = &writer;
    // The header values are set before the first directory is listed, because the header stands
    // ahead of all directories in the text and may already have been passed on when Finish runs.
    listing.volumeIdentifier = whole.volumeIdentifier;
    listing.creationTime = whole.creationTime;
    listing.modificationTime = whole.modificationTime;
    bool first = true;
    for (const DiscDirectory& dir : whole.directories) {
        if (first) { // one directory at a time, as the UDF reader lists
            listing.BeginDirectory(dir.path, dir.time);
            // Taken by value so that it can be moved into the listing while whole stays intact for
            // the comparison at the end. The copy made for Emit below serves the same end.
            for (DiscFile file : dir.files) {
                listing.AddFile(std::move(file));
            }
            listing.EndDirectory();
            first = false;
        } else { // and whole, as the ISO 9660 reader does
            listing.Emit(DiscDirectory(dir));
        }
    }
    listing.Stop(ListingGap::DepthLimit);
    // With a sink set, directories pass through and are not kept, so memory does not grow with the
    // disc. directoryCount still has to count them: 2 from Sample and 3000 added here make 3002.
    EXPECT_TRUE(listing.directories.empty());
    EXPECT_EQ(listing.directoryCount, whole.directories.size());
    ASSERT_TRUE(writer.Finish(listing, "E"));
    EXPECT_EQ(streamed, BuildListingDocument(whole, "E"));
    // Guards the test itself: a writer that held everything back until Finish would pass the
    // comparison above with a single piece.
    EXPECT_GT(pieces, 1);
}

// Lines far longer than a piece (a 32 KiB path of ampersands is 160 KiB
// escaped) arrive while text is held: nothing held before them is lost.
TEST(ListingXml, KeepsTheHeldTextWhenALineOutgrowsItsRoom) {
    std::string streamed;
    ListingXmlWriter writer([&](std::string_view piece) {
        streamed += piece;
        return true;
    });
    DiscListing listing;
    listing.sink = &writer;
    const std::string path = "\\" + std::string(32 * 1024, '&');
    std::string expectedDirectories;
    // From the second round on, the end of the preceding directory may still be held when the next
    // long line arrives, which is the situation under test.
    for (int d = 0; d < 3; ++d) {
        listing.BeginDirectory(path, std::nullopt);
        listing.AddFile({std::string(1000, '<'), 1, std::nullopt, false, false});
        listing.EndDirectory();
        // The expected text is put together by hand here, not by BuildListingDocument, so a loss
        // common to both ways could not go unnoticed.
        std::string escapedPath = "\\";
        for (size_t i = 1; i < path.size(); ++i) {
            escapedPath += "&amp;";
        }
        std::string escapedName;
        for (int i = 0; i < 1000; ++i) {
            escapedName += "&lt;";
        }
        expectedDirectories += "<directory name=\"" + escapedPath +
                               "\" time=\"0000-00-00 00:00:00\">\n<file name=\"" + escapedName +
                               "\" size=\"1\" time=\"0000-00-00 00:00:00\"/>\n</directory>\n";
    }
    ASSERT_TRUE(writer.Finish(listing, ""));
    // An empty identifier and missing times leave the elements in place, with an empty param and
    // zeros.
    const std::string header = "<ISOXML>\n<ISOHeader>\n"
                               "<VolumeIdentifier param=\"\" />\n"
                               "<VolumeCreationDateAndTime param=\"0000-00-00 00:00:00\" />\n"
                               "<VolumeModificationDateAndTime param=\"0000-00-00 00:00:00\" />\n"
                               "</ISOHeader>\n<dir>\n";
    EXPECT_EQ(streamed, header + expectedDirectories + "</dir>\n</ISOXML>\n");
}

TEST(ListingXml, StreamedDocumentWithoutDirectoriesStillHasItsHeader) {
    std::string streamed;
    ListingXmlWriter writer([&](std::string_view piece) {
        streamed += piece;
        return true;
    });
    DiscListing listing;
    listing.volumeIdentifier = "EMPTY";
    listing.sink = &writer;
    // No directory was emitted, so Finish is the only call left that can write the header.
    ASSERT_TRUE(writer.Finish(listing, ""));
    DiscListing whole;
    whole.volumeIdentifier = "EMPTY";
    EXPECT_EQ(streamed, BuildListingDocument(whole, ""));
}

// A piece the report file refused (a full disk) fails the document, and
// nothing more is passed on after it.
TEST(ListingXml, RefusedPieceFailsTheDocument) {
    int calls = 0;
    // Refuses the first piece only and would accept later ones. A writer that forgot the refusal
    // would therefore be caught twice: by the result of Finish and by a count above 1.
    ListingXmlWriter writer([&](std::string_view) { return ++calls != 1; });
    DiscListing listing;
    listing.sink = &writer;
    for (int d = 0; d < 3000; ++d) {
        listing.Emit({"\\D" + std::to_string(d), std::nullopt, {}});
    }
    EXPECT_FALSE(writer.Finish(listing, "E"));
    EXPECT_EQ(calls, 1);
}

// A listing of dirs directories of files files each, with names long enough
// that a few KiB hold only some of them.
DiscListing Wide(int dirs, int files) {
    DiscListing l;
    l.volumeIdentifier = "WIDE";
    for (int d = 0; d < dirs; ++d) {
        DiscDirectory dir{"\\D" + std::to_string(d), std::nullopt, {}};
        // A file's line comes to a little over 100 bytes, so a directory of 200 files takes about
        // 21 KB. The ampersand makes the escaped name longer than the name itself, which a budget
        // has to count.
        for (int f = 0; f < files; ++f) {
            dir.files.push_back({"file & " + std::to_string(f) + std::string(40, 'x'), 1,
                                 std::nullopt, false, false});
        }
        l.directories.push_back(std::move(dir));
    }
    return l;
}

struct Bounded {
    std::string document;
    bool overBudget;
};

// Streams whole with a byte budget and returns what came out. Only the identifier is copied to the
// header, so whole must have no volume times if the result is to match BuildListingDocument; Wide
// sets none. Finish must succeed even when the budget cut the listing, since a shortened report is
// still a complete document.
Bounded StreamWithin(const DiscListing& whole, uint64_t budget, uint32_t gaps) {
    Bounded out;
    ListingXmlWriter writer(
        [&](std::string_view piece) {
            out.document += piece;
            return true;
        },
        budget);
    DiscListing listing;
    listing.sink = &writer;
    listing.volumeIdentifier = whole.volumeIdentifier;
    for (const DiscDirectory& dir : whole.directories) {
        listing.Emit(DiscDirectory(dir));
    }
    listing.gaps = gaps;
    EXPECT_TRUE(writer.Finish(listing, "E"));
    out.overBudget = writer.OverBudget();
    return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Beyond its budget a report stops at a whole line, closes what it opened and
// says why; within it, it is the whole document.
TEST(ListingXml, StopsAtTheReportBudgetAndSaysSo) {
    const DiscListing whole = Wide(40, 200); // about 600 KiB
    const std::string full = BuildListingDocument(whole, "E");
    const std::string tail = "</dir>\n<destination>\n<drive name=\"E\"/>\n</destination>\n"
                             "</ISOXML>\n";
    struct Case {
        const char* what;
        uint64_t budget;
        uint32_t gaps;
        const char* reasons; // nullptr: the whole document
    };
    const uint32_t depth = static_cast<uint32_t>(ListingGap::DepthLimit);
    // The last file's line ends here: with the closing room after it, all fits.
    const uint64_t lastLineEnd = full.rfind("</directory>\n");
    const Case cases[] = {
        {"room for all and the closing", lastLineEnd + kReportClosingBytes, 0, nullptr},
        {"one byte less: the last file is left out", lastLineEnd + kReportClosingBytes - 1, 0,
         "report budget"},
        {"cut inside the first directory", 8 * 1024, 0, "report budget"},
        {"cut after some directories", 300 * 1024, 0, "report budget"},
        {"with a reader's own reason", 100 * 1024, depth, "depth limit, report budget"},
        {"every reason fits the closing room", 64 * 1024, 0xFFFFFFFFu, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bounded bounded = StreamWithin(whole, c.budget, c.gaps);
        EXPECT_LE(bounded.document.size(), c.budget);
        // A null reasons means the whole document only when gaps is 0 as well. The case with every
        // bit set also has null, but it is cut: it goes on to the checks below and skips just the
        // exact wording.
        if (c.reasons == nullptr && c.gaps == 0) {
            EXPECT_FALSE(bounded.overBudget);
            EXPECT_EQ(bounded.document, full);
            continue;
        }
        EXPECT_TRUE(bounded.overBudget);
        const std::string marker = "<directory name=\"INCOMPLETE LISTING: ";
        const size_t at = bounded.document.find(marker);
        // Must hold before going on, as substr would throw if given npos as its start.
        ASSERT_NE(at, std::string::npos);
        if (c.reasons != nullptr) {
            EXPECT_EQ(bounded.document.substr(at),
                      marker + c.reasons + "\" time=\"0000-00-00 00:00:00\">\n</directory>\n" +
                          tail);
        }
        // What is listed is the whole document's beginning, up to a whole
        // directory's end, with the directory cut into closed.
        const std::string listed = bounded.document.substr(0, at);
        // Starting at size - 2 steps over the final newline and finds the one before the last
        // line. For "a\nbc\n", of size 5, the search from 3 stops at 1, and the last line starts
        // at 2.
        const size_t lastLine = listed.rfind('\n', listed.size() - 2) + 1;
        EXPECT_EQ(listed.substr(lastLine), "</directory>\n");
        // The last closing tag is taken off before comparing: in a directory that was cut, the
        // full document has further file lines at that place.
        const std::string before = listed.substr(0, lastLine);
        EXPECT_EQ(full.compare(0, before.size(), before), 0);
        EXPECT_EQ(Count(listed, "<directory "), Count(listed, "</directory>"));
        EXPECT_LT(listed.size(), full.size());
    }
}

} // namespace
