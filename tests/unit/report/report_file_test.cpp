/*
 * Writes reports into a fresh test folder and reads them back, to pin what ends up on disk. The
 * whole-document calls put the XML declaration in front and return 0 on refusal; ReportFileWriter
 * writes exactly what it is given, through Begin, Append and Commit, under a temporary name until
 * the commit. Throughout, an existing file must not be replaced and a failed write must leave
 * nothing behind. The bad-image tests compare text that contains the current time, so they retry
 * when the clock ticks.
 */
#include "report/report_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/unique_handle.h"
#include "report/audio_report.h"
#include "report/bad_image_document.h"
#include "report/report_field_text.h"
#include "test_folder.h"

namespace {

// Has no line end of its own: the document's first character follows directly after "?>".
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// A report without text is still written and counts as success, which is any result other than 0.
TEST(ReportFile, EmptyDocumentGivesTheDeclarationAlone) {
    TestFolder folder("empty-doc");
    AudioReport empty;
    ASSERT_NE(empty.WriteReportFile(folder.path().c_str(), "empty.xml"), 0);
    EXPECT_EQ(ReadWholeFile(folder / "empty.xml"), kDeclaration);
    EXPECT_EQ(kDeclaration.size(), size_t(kXmlDeclarationLength));
}

TEST(ReportFile, ExistingFileIsRefusedAndLeftUntouched) {
    TestFolder folder("existing");
    ASSERT_TRUE(MakeFileWithText(folder / "taken.xml", "keep me"));
    AudioReport report;
    report.StartAudioReport();
    EXPECT_EQ(report.WriteReportFile(folder.path().c_str(), "taken.xml"), 0);
    EXPECT_EQ(ReadWholeFile(folder / "taken.xml"), "keep me");
}

// The two arguments are put together as they are, with no separator added, so a full path works in
// either one when the other is null. A folder that does not exist is not created.
TEST(ReportFile, FolderAndNameAreJoinedAndNullCountsAsEmpty) {
    TestFolder folder("paths");
    AudioReport report;
    report.text.Append("<ISOXML>\n</ISOXML>\n");
    const std::string whole = kDeclaration + "<ISOXML>\n</ISOXML>\n";

    EXPECT_NE(report.WriteReportFile(nullptr, (folder / "a.xml").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(folder / "a.xml"), whole);
    EXPECT_NE(report.WriteReportFile((folder / "b.xml").c_str(), nullptr), 0);
    EXPECT_EQ(ReadWholeFile(folder / "b.xml"), whole);
    EXPECT_EQ(report.WriteReportFile((folder / "missing\\").c_str(), "c.xml"), 0);
    EXPECT_FALSE(FileExists(folder / "missing\\c.xml"));
}

// The document is ANSI text; with code page 1252 its bytes reach the file as
// the UTF-8 of the characters they stand for.
TEST(ReportFile, AnsiTextIsWrittenAsUtf8) {
    ASSERT_EQ(GetACP(), 1252u) << "this test runs with LC_ALL=en_US.UTF-8";
    TestFolder folder("acp");
    AudioReport report;
    report.StartAudioReport();
    report.text.Append("<file name=\"price \x80 5\" size=\"0\" time=\"2024-03-05 14:07:09\"/>\n");
    report.CloseAudioReport(CKwString("\xC9"));
    ASSERT_NE(report.WriteReportFile(folder.path().c_str(), "acp.xml"), 0);
    const std::string file = ReadWholeFile(folder / "acp.xml");

    // Starts from the report's own text, so only the conversion is checked here. In code page
    // 1252, 0x80 is U+20AC, three bytes in UTF-8, and 0xC9 is U+00C9, two bytes. The first
    // replacement brings in no 0xC9, so the second search finds the drive name.
    std::string expected = report.text.GetText();
    expected.replace(expected.find('\x80'), 1, "\xE2\x82\xAC");
    expected.replace(expected.find('\xC9'), 1, "\xC3\x89");
    EXPECT_EQ(file, kDeclaration + expected);
    EXPECT_NE(file.find("<drive name=\"\xC3\x89\"/>\n"), std::string::npos);
    // Line ends stay a bare LF, and the file starts with the declaration, not with a byte order
    // mark.
    EXPECT_EQ(file.find('\r'), std::string::npos);
    EXPECT_NE(file.substr(0, 3), "\xEF\xBB\xBF");

    const std::string xmlOut = XmlOutputFolder();
    if (!xmlOut.empty()) {
        // A copy from an earlier run would make the write below fail, since existing files are
        // refused.
        DeleteFileA((xmlOut + "acp1252.xml").c_str());
        EXPECT_NE(report.WriteReportFile(xmlOut.c_str(), "acp1252.xml"), 0);
    }
}

TEST(ReportDocument, WritesDeclarationAndBytesAsGiven) {
    TestFolder folder("document");
    // These two bytes are already UTF-8 for U+00E9. This call must not convert: read as code page
    // 1252 text they would come out as four bytes.
    const std::string document("<a>\xC3\xA9</a>\n");
    const std::string path = folder / "doc.xml";
    ASSERT_NE(WriteReportDocument(path.c_str(), document.data(), uint32_t(document.size())), 0);
    EXPECT_EQ(ReadWholeFile(path), kDeclaration + document);
    EXPECT_EQ(WriteReportDocument(path.c_str(), "<b/>", 4), 0);
    EXPECT_EQ(ReadWholeFile(path), kDeclaration + document);
}

// Names of files in a folder, for checking that nothing was left behind.
std::vector<std::string> FolderEntries(const TestFolder& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // The pattern needs folder.path() to end in a separator. A search that fails gives an empty
    // list, the same as a folder with no files.
    const kw::UniqueFind find(FindFirstFileA((folder.path() + "*").c_str(), &found));
    if (find) {
        do {
            // Leaves out "." and ".." along with any subfolder. The names come in the file
            // system's order, so a comparison with more than one name would have to sort them
            // first.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileA(find.Get(), &found));
    }
    return names;
}

TEST(TemporaryReportName, OnlyTheExactShapeCounts) {
    char made[kTemporaryReportNameSize];
    FormatTemporaryReportName(0x00001A2B12345678ull, made);
    // The number is written as 16 upper-case hex digits with leading zeros, which makes 24
    // characters and the terminating zero.
    EXPECT_STREQ(made, "~MRV00001A2B12345678.tmp");
    EXPECT_TRUE(IsTemporaryReportName(made));

    // Letter case is ignored, and the digits must number 16 or, in the earlier shape, 12: 11, 15
    // and 17 are refused, as are a non-hex digit, a missing tilde, another extension or anything
    // after it.
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"~mrv00001a2b12345678.TMP", true},
        {"~mrv00001a2b2345.TMP", true}, // the earlier shape, still cleaned up
        {"~MRV00001A2B1234567.tmp", false},
        {"~MRV00001A2B123456789.tmp", false},
        {"~MRV00001A2B234.tmp", false},
        {"~MRV00001A2G12345678.tmp", false},
        {"~MRV00001A2B12345678.tmp.xml", false},
        {"MRV00001A2B12345678.tmp", false},
        {"~MRV00001A2B12345678.ISO", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTemporaryReportName(c.name), c.temporary) << (c.name ? c.name : "(null)");
    }
}

// The names come from the system's random generator: a thousand of them
// repeat none, and every name a user could have worked out before (this
// process's id with any sequence number, the earlier shape) stays free.
TEST(TemporaryReportName, NamesAreUnpredictableAndSquattedNamesNeverBlock) {
    TestFolder folder("writer-squatted");
    char squatted[32];
    for (unsigned sequence = 0; sequence < 64; ++sequence) {
        // Eight digits of process id and four of sequence make the 12-digit shape, so these 64
        // files carry names that count as temporary.
        std::snprintf(squatted, sizeof squatted, "~MRV%08X%04X.tmp",
                      unsigned(GetCurrentProcessId()), sequence);
        ASSERT_TRUE(MakeFileWithText(folder / squatted, "squatted"));
    }
    std::set<std::string> names;
    for (int n = 0; n < 1000; ++n) {
        char path[MAX_PATH];
        // The file deletes itself when the handle closes at the end of each round. A repeated name
        // would therefore be free to be created again, and would show as fewer than 1000 entries
        // in the set.
        kw::UniqueFile file =
            CreateTemporaryReportFile(folder.path().c_str(), GENERIC_WRITE,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, path);
        ASSERT_TRUE(file.IsValid());
        const std::string name = std::string(path).substr(folder.path().size());
        EXPECT_TRUE(IsTemporaryReportName(name.c_str())) << name;
        EXPECT_EQ(name.size(), kTemporaryReportNameSize - 1) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 1000u);
    // The writer has to find a free name and finish while the 64 planted files are still there.
    ReportFileWriter writer;
    ASSERT_TRUE(writer.Begin(folder.path().c_str()));
    ASSERT_TRUE(writer.Append("mine"));
    EXPECT_TRUE(writer.Commit("mine.xml"));
    EXPECT_EQ(ReadWholeFile(folder / "mine.xml"), "mine");
}

TEST(ReportFileWriter, CommitMovesTheWholeFileIntoPlaceAndLeavesNoTemporary) {
    TestFolder folder("writer-commit");
    // More than one buffer's worth, so the file is written in several requests.
    std::string text(700 * 1024, 'x');
    // Marks at a distance of 4099, which is no multiple of a power-of-two block size, make a block
    // that is lost, doubled or out of place change the text.
    for (size_t i = 0; i < text.size(); i += 4099) {
        text[i] = char('a' + i % 26);
    }
    ReportFileWriter writer;
    ASSERT_TRUE(writer.Begin(folder.path().c_str()));
    // Copied now, because the path is needed for the sharing check and TemporaryPath speaks for
    // the writer's current state.
    const std::string temporary = writer.TemporaryPath();
    EXPECT_TRUE(IsTemporaryReportName(temporary.substr(folder.path().size()).c_str()));
    // A short piece first, so the large one does not start at the beginning of the writer's data.
    ASSERT_TRUE(writer.Append(text.data(), 1000));
    ASSERT_TRUE(writer.Append(text.data() + 1000, text.size() - 1000));

    // Held without sharing while it is written: a sweep meeting it sees it in use.
    kw::UniqueFile other(CreateFileA(temporary.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(other.Get(), INVALID_HANDLE_VALUE);
    // Read straight after the failed open, before another system call can replace the code. It
    // tells a file in use from one that is missing.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    other.Reset();
    EXPECT_FALSE(FileExists(folder / "done.xml")) << "nothing under the name before the commit";

    ASSERT_TRUE(writer.Commit("done.xml"));
    EXPECT_EQ(ReadWholeFile(folder / "done.xml"), text);
    // Exactly one file: the temporary is gone once the commit returns, while the writer itself
    // still exists.
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"done.xml"});
}

TEST(ReportFileWriter, ATakenNameIsNeverReplacedAndNothingIsLeft) {
    TestFolder folder("writer-taken");
    ASSERT_TRUE(MakeFileWithText(folder / "taken.xml", "planted"));
    ReportFileWriter writer;
    ASSERT_TRUE(writer.Begin(folder.path().c_str()));
    ASSERT_TRUE(writer.Append("mine"));
    EXPECT_FALSE(writer.Commit("taken.xml"));
    EXPECT_EQ(ReadWholeFile(folder / "taken.xml"), "planted");
    // The writer is still alive here, so the failed commit itself must have removed the temporary,
    // not the destructor.
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"taken.xml"});
}

TEST(ReportFileWriter, AbortOrDestructionBeforeCommitLeavesNothing) {
    TestFolder folder("writer-abort");
    {
        ReportFileWriter aborted;
        ASSERT_TRUE(aborted.Begin(folder.path().c_str()));
        ASSERT_TRUE(aborted.Append("half a report"));
        aborted.Abort();
        // After an abort the path is an empty string and not null; EXPECT_STREQ tells the two
        // apart.
        EXPECT_STREQ(aborted.TemporaryPath(), "");
        EXPECT_FALSE(aborted.Append("more")) << "an aborted writer takes nothing";
        EXPECT_FALSE(aborted.Commit("late.xml"));

        // Never committed or aborted: its destructor, at the end of this block, has to remove the
        // temporary before the folder is listed.
        ReportFileWriter dropped;
        ASSERT_TRUE(dropped.Begin(folder.path().c_str()));
        ASSERT_TRUE(dropped.Append("half a report"));
    }
    EXPECT_TRUE(FolderEntries(folder).empty());
    ReportFileWriter missing;
    EXPECT_FALSE(missing.Begin((folder / "no such folder\\").c_str()));
}

// The bad-image document, with the local time taken while it is built.
struct BadImageCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    uint64_t imageSize;
    int errorMode;
    const char* sizeText;
};

class BadImageDocument : public ::testing::TestWithParam<BadImageCase> {};

// The same time stands in all four places, so the document must be built from a single reading of
// the clock. The wording is compared byte for byte.
std::string ExpectedBadImage(const char* sizeText, int errorMode, const std::string& time) {
    return "<ISOXML>\n<ISOHeader>\n</ISOHeader>\n<dir>\n"
           "<directory name=\"BAD ISO FILE: An Error occured during the decode of the ISO Image "
           "captured by Harlune\" time=\"" +
           time +
           "\">\n"
           "<file name=\"Please report this issue to technical support,\" size=\"0\" time=\"" +
           time + "\"/>\n<file name=\"ISO File Size:\" size=\"" + sizeText + "\" time=\"" + time +
           "\"/>\n<file name=\"ErrorMode:\" size=\"" + std::to_string(errorMode) + "\" time=\"" +
           time + "\"/>\n</directory>\n</dir>\n</ISOXML>\n";
}

// Uses the report's own formatter, so these tests check where the time goes and not how it is
// written.
std::string LocalTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatReportTime(now).GetString();
}

TEST_P(BadImageDocument, LinesExactlyAfterWhatTheTextHeld) {
    const BadImageCase& c = GetParam();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string before = LocalTimeText();
        CKwTextBuffer text(1024, 0);
        text.Append("kept\n");
        AppendBadImageDocument(text, c.imageSize, c.errorMode);
        // If the clock reads the same before and after, the time taken in between was the same too
        // and the text can be predicted. Otherwise the second changed on the way and a new attempt
        // starts with a new buffer.
        if (before != LocalTimeText()) {
            continue;
        }
        EXPECT_EQ(text.GetText(), "kept\n" + ExpectedBadImage(c.sizeText, c.errorMode, before));
        return;
    }
    FAIL() << "the clock kept changing second";
}

// 3 << 30 is 3221225472, which a signed 32-bit field would show as -1073741824; 4 << 30 | 5 is
// 4294967301, which any 32-bit field would cut down to 5.
INSTANTIATE_TEST_SUITE_P(
    , BadImageDocument,
    ::testing::Values(BadImageCase{"sized", 1234, 1, "1234"}, BadImageCase{"empty", 0, 3, "0"},
                      // Sizes a signed or 32-bit field would misstate.
                      BadImageCase{"past_2_gib", 3ull << 30, 4, "3221225472"},
                      BadImageCase{"past_4_gib", 4ull << 30 | 5, 4, "4294967301"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadImageReport, WrittenAsAReportFile) {
    TestFolder folder("bad-report");
    const std::string report = folder / "CAP00002.ISO.xml";
    for (int attempt = 0; attempt < 5; ++attempt) {
        // An attempt dropped because of the clock has already left its report, and the next write
        // would be refused if that file stayed.
        DeleteFileA(report.c_str());
        const std::string before = LocalTimeText();
        ASSERT_NE(WriteBadImageReport(report.c_str(), 2048, 1), 0);
        if (before != LocalTimeText()) {
            continue;
        }
        EXPECT_EQ(ReadWholeFile(report), kDeclaration + ExpectedBadImage("2048", 1, before));
        EXPECT_EQ(WriteBadImageReport(report.c_str(), 2048, 1), 0)
            << "an existing report is never replaced";

        const std::string xmlOut = XmlOutputFolder();
        if (!xmlOut.empty()) {
            DeleteFileA((xmlOut + "bad_image.xml").c_str());
            EXPECT_NE(WriteBadImageReport((xmlOut + "bad_image.xml").c_str(), 2048, 1), 0);
        }
        return;
    }
    FAIL() << "the clock kept changing second";
}

} // namespace
