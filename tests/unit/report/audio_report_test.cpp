/*
 * Drives AudioReport through its call order, StartAudioReport, AddTrackEntry for the tracks,
 * CloseAudioReport and WriteReportFile, and compares the text it gathers with literal XML. A fixed
 * clock handed to the constructor sets the start and creation times, so whole documents can be
 * compared byte for byte; the AudioReportSystemClock tests leave it out and compare with the times
 * Windows gives. The tracks are real files in a folder of the test, because their sizes are
 * measured through an open handle. Several tests rely on a started report having seven lines,
 * which puts the first track entry at index 7.
 */
#include "report/audio_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unique_handle.h"
#include "report/report_field_text.h"
#include "report/report_file.h"
#include "test_folder.h"

namespace {

// Clock with set times: the start time, and one creation time per track
// entry in turn (the last one repeats). No creation times: reading fails.
class FixedClock : public ReportClock {
public:
    SYSTEMTIME now = MakeTime(2024, 3, 5, 14, 7, 9);
    // The size, numbering and failed-entry tests have 2024-03-05 13:58:40 written into their
    // expected lines, so a change of this default has to be made there too.
    std::vector<SYSTEMTIME> creations = {MakeTime(2024, 3, 5, 13, 58, 40)};

    SYSTEMTIME Now() const override { return now; }
    // The handle is ignored: the answer depends on how many calls came before, not on the file
    // asked about. When reading fails, neither the output nor the position changes.
    bool CreationTime(HANDLE, FILETIME* creation) const override {
        if (creations.empty()) {
            return false;
        }
        // With two times, positions 0 and 1 pick them in turn and position 5 falls back to index
        // 1. The empty check above keeps size() - 1 from wrapping.
        const SYSTEMTIME& t = creations[next < creations.size() ? next : creations.size() - 1];
        ++next;
        return SystemTimeToFileTime(&t, creation) != FALSE;
    }

private:
    // Mutable because CreationTime is const in the interface, yet has to move on by one per call.
    mutable size_t next = 0;
};

// Takes the length separately so that a lone zero byte counts as one character of content, which
// the zero byte case of the close test needs.
CKwString Drive(const char* text, int length) {
    CKwString drive;
    drive.Assign(length, text);
    return drive;
}

// Splits at the line feeds and drops them: "a\nb\n" gives a and b. In "a\nb" the b is left out and
// the expectation fails, because start stops at 2 while the size is 3. Empty text gives no lines
// and passes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the text must end in a line feed";
    return lines;
}

// Reads the creation time straight from the file system, as the value to hold the report against.
// No local time conversion is applied, so the text is in UTC.
std::string CreationTimeText(const std::string& path) {
    kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_NE(file.Get(), INVALID_HANDLE_VALUE);
    FILETIME creation{};
    SYSTEMTIME t{};
    EXPECT_TRUE(GetFileTime(file.Get(), &creation, nullptr, nullptr));
    file.Reset();
    EXPECT_TRUE(FileTimeToSystemTime(&creation, &t));
    return FormatReportTime(t).GetString();
}

// The sweep hands the report its own checked handle of each track.
bool AddTrack(AudioReport& report, const std::string& path) {
    // Sharing for reading alone makes this open fail while anything still has the track open for
    // writing, so the track must be finished and closed before it is added. The handle lives for
    // this call alone, so the report has to take size and time before AddTrackEntry returns.
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_NE(file.Get(), INVALID_HANDLE_VALUE) << path;
    return report.AddTrackEntry(file.Get());
}

struct ExampleCase {
    // Used as folder name, file name and gtest parameter name, so it has to be unique and made of
    // letters, digits and underscores.
    const char* name;
    SYSTEMTIME start;
    // Sizes of the files on disk, not the sizes expected in the entries. Entry i gets created[i]
    // as its time, as the clock hands the times out in call order.
    std::vector<uint64_t> trackSizes;
    std::vector<SYSTEMTIME> created;
    const char* drive;
    const char* expected;
};

class AudioReportExamples : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(AudioReportExamples, AssembleAndWriteByteForByte) {
    const ExampleCase& c = GetParam();
    TestFolder folder(c.name);
    FixedClock clock;
    clock.now = c.start;
    clock.creations = c.created;

    AudioReport report(clock);
    report.StartAudioReport();
    for (size_t i = 0; i < c.trackSizes.size(); ++i) {
        // The files are called Track1.RAW and so on without padding, while the entries read
        // Track01: the report numbers the entries itself and sees nothing but a handle.
        std::string track = folder / ("Track" + std::to_string(i + 1) + ".RAW");
        ASSERT_TRUE(MakeFile(track, c.trackSizes[i]));
        EXPECT_TRUE(AddTrack(report, track));
    }
    report.CloseAudioReport(CKwString(c.drive));
    EXPECT_STREQ(report.text.GetText(), c.expected);

    // A nonzero result means the file was written.
    ASSERT_NE(report.WriteReportFile(folder.path().c_str(), "report.xml"), 0);
    const std::string file = ReadWholeFile(folder / "report.xml");
    EXPECT_EQ(file, std::string(kXmlDeclaration) + c.expected);
    // The declaration is spelled out here, so a changed kXmlDeclaration is noticed although the
    // comparison above would still hold. It has no line feed of its own, which is why the root tag
    // shares the first line.
    EXPECT_EQ(file.substr(0, file.find('\n')),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ISOXML>");
    // The record is left as it was, for the sweep to release.
    EXPECT_STREQ(report.text.GetText(), c.expected);

    const std::string xmlOut = XmlOutputFolder();
    if (!xmlOut.empty()) {
        std::string name = std::string(c.name) + ".xml";
        // WriteReportFile refuses an existing file, so the copy of an earlier run has to go first.
        // It doesn't matter if there was none.
        DeleteFileA((xmlOut + name).c_str());
        EXPECT_NE(report.WriteReportFile(xmlOut.c_str(), name.c_str()), 0);
    }
}

// In example_a the files grow, so Track02 shows 59976000 - 31752000 = 28224000. In example_b the
// second file is smaller than the first and keeps its own 3000000; the third is then measured
// against that one, giving 9000000 - 3000000 = 6000000. The empty drive of example_b also leaves
// out the destination element.
INSTANTIATE_TEST_SUITE_P(
    , AudioReportExamples,
    ::testing::Values(
        ExampleCase{"example_a",
                    MakeTime(2024, 3, 5, 14, 7, 9),
                    {31752000, 59976000},
                    {MakeTime(2024, 3, 5, 13, 58, 40), MakeTime(2024, 3, 5, 14, 1, 12)},
                    "E",
                    "<ISOXML>\n"
                    "<ISOHeader>\n"
                    "<VolumeCreationDateAndTime param=\"2024-03-05 14:07:09\" />\n"
                    "<VolumeModificationDateAndTime param=\"2024-03-05 14:07:09\" />\n"
                    "</ISOHeader>\n"
                    "<dir>\n"
                    "<directory name=\"Audio or raw data\" time=\"2024-03-05 14:07:09\">\n"
                    "<file name=\"Track01\" size=\"31752000\" time=\"2024-03-05 13:58:40\"/>\n"
                    "<file name=\"Track02\" size=\"28224000\" time=\"2024-03-05 14:01:12\"/>\n"
                    "</directory>\n"
                    "</dir>\n"
                    "<destination>\n"
                    "<drive name=\"E\"/>\n"
                    "</destination>\n"
                    "</ISOXML>\n"},
        ExampleCase{"example_b",
                    MakeTime(2023, 12, 31, 23, 59, 58),
                    {5000000, 3000000, 9000000},
                    {MakeTime(2023, 12, 31, 23, 40, 3), MakeTime(2023, 12, 31, 23, 44, 17),
                     MakeTime(2023, 12, 31, 23, 49, 30)},
                    "",
                    "<ISOXML>\n"
                    "<ISOHeader>\n"
                    "<VolumeCreationDateAndTime param=\"2023-12-31 23:59:58\" />\n"
                    "<VolumeModificationDateAndTime param=\"2023-12-31 23:59:58\" />\n"
                    "</ISOHeader>\n"
                    "<dir>\n"
                    "<directory name=\"Audio or raw data\" time=\"2023-12-31 23:59:58\">\n"
                    "<file name=\"Track01\" size=\"5000000\" time=\"2023-12-31 23:40:03\"/>\n"
                    "<file name=\"Track02\" size=\"3000000\" time=\"2023-12-31 23:44:17\"/>\n"
                    "<file name=\"Track03\" size=\"6000000\" time=\"2023-12-31 23:49:30\"/>\n"
                    "</directory>\n"
                    "</dir>\n"
                    "</ISOXML>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each entry carries the amount its file exceeds the previous entry's file, or
// its own size when it doesn't exceed it; sizes of 2 GiB and more stay whole.
struct SizeCase {
    const char* name;
    std::vector<uint64_t> fileSizes;
    // One text per file, in the same order; a list of another length fails the line count check.
    // Kept as text so that a minus sign or a cut-off value would show.
    std::vector<std::string> entrySizes;
};

class TrackSizeRule : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TrackSizeRule, EntrySizes) {
    const SizeCase& c = GetParam();
    TestFolder folder(c.name);
    FixedClock clock;
    AudioReport report(clock);
    report.StartAudioReport();
    for (size_t i = 0; i < c.fileSizes.size(); ++i) {
        std::string track = folder / ("t" + std::to_string(i) + ".RAW");
        ASSERT_TRUE(MakeFile(track, c.fileSizes[i]));
        ASSERT_TRUE(AddTrack(report, track));
        // The whole file size has to be remembered, not the amount written in the entry. With 300,
        // 100, 120 the report holds 100 after the second track, which is why the third entry reads
        // 20.
        EXPECT_EQ(report.previousSize, c.fileSizes[i]);
    }
    std::vector<std::string> lines = Lines(report.text.GetText());
    // Seven opening lines and one line per track; the report isn't closed here, so nothing follows
    // them.
    ASSERT_EQ(lines.size(), 7 + c.entrySizes.size());
    for (size_t i = 0; i < c.entrySizes.size(); ++i) {
        char number[8];
        snprintf(number, sizeof number, "%02u", unsigned(i + 1));
        EXPECT_EQ(lines[7 + i], std::string("<file name=\"Track") + number + "\" size=\"" +
                                    c.entrySizes[i] + "\" time=\"2024-03-05 13:58:40\"/>");
    }
}

// The ull suffix makes the product 64 bits wide, so multiples such as 5 * kGiB don't wrap.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// An equal size counts as not larger: 250 after 250 gives 250 and not 0. The large cases cross the
// limits of signed and unsigned 32-bit values, both in a size and in a difference: 5 GiB after 100
// bytes is 5368709120 - 100 = 5368709020.
INSTANTIATE_TEST_SUITE_P(
    , TrackSizeRule,
    ::testing::Values(
        SizeCase{"first_entry_own_size", {4321}, {"4321"}},
        SizeCase{"not_larger_gives_own_size", {100, 250, 250}, {"100", "150", "250"}},
        SizeCase{"smaller_gives_own_size", {300, 100, 120}, {"300", "100", "20"}},
        SizeCase{"zero_bytes", {0, 40, 0, 0}, {"0", "40", "0", "0"}},
        SizeCase{"largest_signed", {2 * kGiB - 1}, {"2147483647"}},
        SizeCase{"two_gib_unsigned", {2 * kGiB, 3 * kGiB}, {"2147483648", "1073741824"}},
        SizeCase{"beyond_32_bits", {4 * kGiB + 100, 100}, {"4294967396", "100"}},
        SizeCase{"difference_beyond_32_bits", {100, 5 * kGiB}, {"100", "5368709020"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same 10-byte file is added 100 times. Its size never exceeds the previous one, so each entry
// gives 10 and the number is all that varies.
TEST(AudioReportNumbering, AtLeastTwoDigitsAndGrowingPastThem) {
    TestFolder folder("numbering");
    std::string track = folder / "t.RAW";
    ASSERT_TRUE(MakeFile(track, 10));
    FixedClock clock;
    AudioReport report(clock);
    report.StartAudioReport();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(AddTrack(report, track));
    }
    EXPECT_EQ(report.trackCount, 100);
    std::vector<std::string> lines = Lines(report.text.GetText());
    ASSERT_EQ(lines.size(), 107u);
    const std::string tail = "\" size=\"10\" time=\"2024-03-05 13:58:40\"/>";
    // Track n is at index 7 + n - 1. The picked entries are the first one and those on both sides
    // of the step from one digit to two, then the first with three.
    EXPECT_EQ(lines[7], "<file name=\"Track01" + tail);
    EXPECT_EQ(lines[7 + 8], "<file name=\"Track09" + tail);
    EXPECT_EQ(lines[7 + 9], "<file name=\"Track10" + tail);
    EXPECT_EQ(lines[7 + 99], "<file name=\"Track100" + tail);
}

// A track that can't be measured gets no entry and uses up no
// number: the next readable track takes the next one.
TEST(AudioReportFailedEntry, NothingAppendedAndNoGapInNumbering) {
    TestFolder folder("failed");
    std::string first = folder / "first.RAW";
    std::string next = folder / "next.RAW";
    ASSERT_TRUE(MakeFile(first, 100));
    ASSERT_TRUE(MakeFile(next, 250));

    FixedClock clock;
    AudioReport report(clock);
    report.StartAudioReport();
    ASSERT_TRUE(AddTrack(report, first));
    const std::string before = report.text.GetText();

    // CreateFileA reports failure with INVALID_HANDLE_VALUE, other Windows calls with null; the
    // report has to turn down both. Text, count and remembered size must all stay, since the next
    // entry is built from them.
    for (HANDLE invalid : {INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
        EXPECT_FALSE(report.AddTrackEntry(invalid));
        EXPECT_EQ(report.text.GetText(), before);
        EXPECT_EQ(report.trackCount, 1);
        EXPECT_EQ(report.previousSize, 100u);
    }

    // The creation time can't be read: the file is closed again, nothing changes.
    FixedClock noCreationTime;
    noCreationTime.creations.clear();
    // The handle passed to this report is valid, so it is the clock's refusal that makes the entry
    // fail. The time therefore has to be known before anything is appended or counted.
    AudioReport blind(noCreationTime);
    blind.StartAudioReport();
    const std::string opening = blind.text.GetText();
    EXPECT_FALSE(AddTrack(blind, next));
    EXPECT_EQ(blind.text.GetText(), opening);
    EXPECT_EQ(blind.trackCount, 0);

    // 250 - 100 = 150 under number 02 shows that the failed attempts moved neither the remembered
    // size nor the count.
    ASSERT_TRUE(AddTrack(report, next));
    EXPECT_EQ(Lines(report.text.GetText()).back(),
              "<file name=\"Track02\" size=\"150\" time=\"2024-03-05 13:58:40\"/>");
}

// Without the seam: the entry's time is the creation time the file system
// reports for the track.
TEST(AudioReportSystemClock, TrackTimeIsTheFilesCreationTime) {
    TestFolder folder("system-clock");
    std::string track = folder / "real.RAW";
    ASSERT_TRUE(MakeFile(track, 64));
    // Built without a clock, so the creation time is read from the track's own handle.
    AudioReport report;
    report.StartAudioReport();
    ASSERT_TRUE(AddTrack(report, track));
    EXPECT_EQ(Lines(report.text.GetText()).back(),
              "<file name=\"Track01\" size=\"64\" time=\"" + CreationTimeText(track) + "\"/>");
}

TEST(AudioReportSystemClock, StartTimeIsTheCurrentUtcTime) {
    // Retried until the second doesn't change while the report starts.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SYSTEMTIME before, after;
        GetSystemTime(&before);
        AudioReport report;
        report.StartAudioReport();
        GetSystemTime(&after);
        CKwString expected = FormatReportTime(before);
        // Equal texts before and after place the report's start in that same second, as the text
        // has no milliseconds. If they differ, either second could be the right one, so the
        // attempt is dropped.
        if (std::string(expected) != std::string(FormatReportTime(after))) {
            continue;
        }
        std::vector<std::string> lines = Lines(report.text.GetText());
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[2],
                  "<VolumeCreationDateAndTime param=\"" + std::string(expected) + "\" />");
        return;
    }
    FAIL() << "the clock kept changing second";
}

// A second start replaces the text with a new opening at the new time, but the numbering and the
// remembered size run on, so the next track is Track02.
TEST(AudioReportStart, RestartDiscardsTextButKeepsCounters) {
    TestFolder folder("restart");
    std::string track = folder / "t.RAW";
    ASSERT_TRUE(MakeFile(track, 90));
    FixedClock clock;
    AudioReport report(clock);
    report.StartAudioReport();
    const std::string opening = report.text.GetText();
    ASSERT_TRUE(AddTrack(report, track));

    clock.now = MakeTime(2025, 1, 2, 3, 4, 5);
    report.StartAudioReport();
    std::vector<std::string> lines = Lines(report.text.GetText());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "<ISOXML>");
    for (int i : {2, 3, 6}) {
        EXPECT_NE(lines[i].find("\"2025-01-02 03:04:05\""), std::string::npos) << lines[i];
    }
    EXPECT_EQ(report.trackCount, 1);
    EXPECT_EQ(report.previousSize, 90u);
    ASSERT_TRUE(AddTrack(report, track));
    // Twenty characters reach just past the closing quote of the name, so the size and time are
    // not compared here.
    EXPECT_EQ(Lines(report.text.GetText()).back().substr(0, 20), "<file name=\"Track02\"");
}

// What decides is the length of the drive string. An empty one gives no destination element, while
// a single zero byte gives one whose name attribute is empty.
TEST(AudioReportClose, DestinationOnlyWithADriveCharacter) {
    // Markup characters become entities and a tab becomes a character reference. Byte 01 can't
    // appear in XML 1.0, so a reference to the replacement character takes its place. Byte C9
    // stays as it is, because the text is still ANSI at this stage and is turned into UTF-8 when
    // the file is written.
    struct {
        const char* what;
        CKwString drive;
        const char* ending;
    } cases[] = {
        {"no drive", CKwString(), "</directory>\n</dir>\n</ISOXML>\n"},
        {"drive E", CKwString("E"),
         "</directory>\n</dir>\n<destination>\n<drive name=\"E\"/>\n</destination>\n</ISOXML>\n"},
        {"zero byte answer", Drive("\0", 1),
         "</directory>\n</dir>\n<destination>\n<drive name=\"\"/>\n</destination>\n</ISOXML>\n"},
        // The driver's byte is escaped as the decoder escapes the same attribute.
        {"ampersand", CKwString("&"),
         "</directory>\n</dir>\n<destination>\n<drive "
         "name=\"&amp;\"/>\n</destination>\n</ISOXML>\n"},
        {"less-than", CKwString("<"),
         "</directory>\n</dir>\n<destination>\n<drive "
         "name=\"&lt;\"/>\n</destination>\n</ISOXML>\n"},
        {"quote", CKwString("\""),
         "</directory>\n</dir>\n<destination>\n<drive name=\"&quot;\"/>\n</destination>\n"
         "</ISOXML>\n"},
        {"tab", CKwString("\t"),
         "</directory>\n</dir>\n<destination>\n<drive name=\"&#x09;\"/>\n</destination>\n"
         "</ISOXML>\n"},
        {"control byte", CKwString("\x01"),
         "</directory>\n</dir>\n<destination>\n<drive name=\"&#xFFFD;\"/>\n</destination>\n"
         "</ISOXML>\n"},
        {"letter of the code page", CKwString("\xC9"),
         "</directory>\n</dir>\n<destination>\n<drive name=\"\xC9\"/>\n</destination>\n"
         "</ISOXML>\n"},
    };
    FixedClock clock;
    for (const auto& c : cases) {
        AudioReport report(clock);
        report.StartAudioReport();
        // Taken from the same report, so the comparison covers exactly what CloseAudioReport adds.
        // Each case gets a new report because closing ends the document.
        const std::string opening = report.text.GetText();
        report.CloseAudioReport(c.drive);
        EXPECT_EQ(report.text.GetText(), opening + c.ending) << c.what;
    }
}

} // namespace
