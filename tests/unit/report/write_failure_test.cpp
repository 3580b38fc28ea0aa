// Runs under a file-size limit (see CMakeLists.txt) so that writes beyond
// 64 KiB fail the way a full disk makes them fail.
#include <gtest/gtest.h>

#include <string>

#include "core/unique_handle.h"
#include "report/audio_report.h"
#include "report/report_file.h"
#include "test_folder.h"

namespace {

// 204,800 bytes, well past the 65,536 that the limit lets through.
constexpr size_t kBeyondLimit = 200 * 1024;

// The other tests here rest on this one: without the limit their large writes would succeed and
// their failures would point at the report code.
TEST(ReportWriteFailure, TheLimitIsInEffect) {
    TestFolder folder("limit-probe");
    kw::UniqueFile file(CreateFileA((folder / "probe").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
    std::string bytes(kBeyondLimit, 'x');
    DWORD written = 0;
    BOOL ok = WriteFile(file.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
    file.Reset();
    // A full disk can show as a failed call or as a short write, so either one counts.
    EXPECT_TRUE(!ok || written < bytes.size()) << "run this program through its CTest wrapper";
}

TEST(ReportWriteFailure, PartialDocumentIsRemoved) {
    TestFolder folder("partial-doc");
    const std::string path = folder / "big.xml";
    const std::string document(kBeyondLimit, 'a');
    // Zero means failure. The path must then hold no file at all, since a cut document could be
    // taken for a report.
    EXPECT_EQ(WriteReportDocument(path.c_str(), document.data(), uint32_t(document.size())), 0);
    EXPECT_FALSE(FileExists(path));

    // Below the limit the same path is written in full.
    EXPECT_NE(WriteReportDocument(path.c_str(), "<a/>\n", 5), 0);
    // The writer puts the XML declaration in front itself, so the caller passes the document
    // without it.
    EXPECT_EQ(ReadWholeFile(path), std::string(kXmlDeclaration) + "<a/>\n");
}

TEST(ReportWriteFailure, PartialAudioReportIsRemoved) {
    TestFolder folder("partial-audio");
    AudioReport report;
    report.StartAudioReport();
    const std::string line = "<file name=\"Track01\" size=\"1\" time=\"2024-03-05 14:07:09\"/>\n";
    // Whole lines are added until the text alone is past the limit, whatever the report's start
    // and end add.
    while (report.text.GetLength() < kBeyondLimit) {
        report.text.Append(line.c_str());
    }
    report.CloseAudioReport(CKwString("E"));
    EXPECT_EQ(report.WriteReportFile(folder.path().c_str(), "audio.xml"), 0);
    EXPECT_FALSE(FileExists(folder / "audio.xml"));
}

} // namespace
