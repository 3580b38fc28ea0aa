// The capture folder on a small file system that fills up: nothing may be
// deleted while no report can be written, the host is told of each report
// that did not fit (status 3, the name it would have had), and once space is
// freed the next sweep completes every report. Run by disk_full.sh, which mounts the
// file system and maps a drive letter to it.
#include "core/unique_handle.h"
#include "reliability/reliability_world.h"

#include <cstdlib>

using namespace reliability;

namespace {

struct Figures {
    size_t keptWhileFull = 0, capturesWhileFull = 0;
    size_t toldWhileFull = 0, reportsWhileFull = 0; // status 3 notices, reports that did not fit
    size_t completedAfter = 0, expectedAfter = 0;
    std::string partial, noDocument;
} figures;

// An unset variable and an empty one give the same empty string, as a std::string cannot be made
// from null.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

ULONGLONG FreeBytes(const std::string& root) {
    ULARGE_INTEGER free{}, total{}, totalFree{};
    // The first figure is what the calling user may still write, which a quota can make smaller
    // than the drive's free space.
    return GetDiskFreeSpaceExA(root.c_str(), &free, &total, &totalFree) ? free.QuadPart : 0;
}

// Takes the drive's space with one file, leaving a chosen number of pages.
class Filler {
public:
    // The path is built from m_root, not from the parameter, which has been moved from by then.
    // This relies on m_root being declared before m_path. The root must end in a backslash.
    explicit Filler(std::string root) : m_root(std::move(root)), m_path(m_root + "filler") {}
    ~Filler() { Release(); }

    // Writes until the file system refuses, then gives back `pages` pages.
    testing::AssertionResult Fill(ULONGLONG pages) {
        // OPEN_ALWAYS keeps a filler that already exists, and the move to its end below lets a
        // second Fill carry on from there.
        kw::UniqueFile file(CreateFileA(m_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return testing::AssertionFailure() << "filler not created, error " << GetLastError();
        }
        SetFilePointer(file.Get(), 0, nullptr, FILE_END);
        std::string chunk(1 << 20, 'f');
        // Starts with 1 MiB writes and halves the size at each refusal or short write, so large
        // steps take most of the space and small ones the rest. After a refused 4096 the size is
        // 2048 and the loop ends.
        for (DWORD size = DWORD(chunk.size()); size >= 4096;) {
            DWORD written = 0;
            if (!WriteFile(file.Get(), chunk.data(), size, &written, nullptr) || written < size) {
                size /= 2;
            }
        }
        LARGE_INTEGER end{};
        GetFileSizeEx(file.Get(), &end);
        // Page-aligned, then the pages handed back.
        ULONGLONG page = 4096;
        // Rounds down to whole pages before subtracting. A filler of 1,050,000 bytes holds 256
        // whole pages; with one page handed back, 255 * 4096 = 1,044,480 bytes are kept. The
        // arithmetic is unsigned, so the filler must hold at least `pages` pages.
        LONGLONG kept = LONGLONG((ULONGLONG(end.QuadPart) / page - pages) * page);
        LARGE_INTEGER at{};
        at.QuadPart = kept;
        SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
        // Cuts the file at the current position, which is why the pointer is moved first.
        SetEndOfFile(file.Get());
        // Closed before the free space is measured, so that the figure is taken with the cut file
        // finished.
        file.Reset();
        ULONGLONG free = FreeBytes(m_root);
        // An exact match is asked for, since the tests reason in single pages. A file system that
        // hands out space in other units fails here and not in a later, puzzling check.
        if (free != pages * page) {
            return testing::AssertionFailure()
                   << "wanted " << pages * page << " bytes free, the drive has " << free;
        }
        return testing::AssertionSuccess();
    }
    // The result is not looked at, because a missing filler is fine: a test, TearDown and the
    // destructor may all call this in turn.
    void Release() { DeleteFileA(m_path.c_str()); }

private:
    std::string m_root, m_path;
};

// Each test lays its captures first, fills the drive second and then calls the sweep itself. The
// captures folder lies beside the filler, not around it, so the filler does not show up in file
// counts.
class DiskFull : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Dll().Load());
        ASSERT_FALSE(Env("CDAUDIT_FULL_DRIVE").empty()) << "run through disk_full.sh";
    }

    void SetUp() override {
        // The variable holds the bare drive letter: "F" gives "F:\".
        root = Env("CDAUDIT_FULL_DRIVE") + ":\\";
        folder = root + "captures\\";
        // The drive is the same for each test, and CreateDirectoryA fails on a folder that is
        // still there from the one before.
        RemoveTree(folder);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", folder));
        std::string programs = ProgramFolder();
        ASSERT_TRUE(
            registry.SetString(kProductKey, "Software", programs.substr(0, programs.size() - 1)));
        ASSERT_TRUE(registry.DeleteValue(kProductKey, "ISOSave"));
        ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", 60));
        char message[256] = {};
        // Start-up comes after the registry values above, which name the folder and the programs
        // it is to work with.
        ASSERT_EQ(Dll().startup(message, sizeof message), 1) << message;
        ASSERT_TRUE(StartWhenPossible(&Ledger::Callback, 10000));
        // The listener is stopped and waited for before the ledger begins, since the tests drive
        // the sweeps themselves.
        Dll().stopListener();
        ASSERT_TRUE(WaitForListenerEnd(10000));
        Ledger::Instance().Begin(folder);
        image = ReadBytes(Env("CDAUDIT_IMAGE"));
        // An ISO 9660 image starts with 16 sectors of 2048 bytes before its first volume
        // descriptor, so a file of 32768 bytes or less could not give a listing.
        ASSERT_GT(image.size(), 2048u * 16) << Env("CDAUDIT_IMAGE");
    }

    void TearDown() override {
        // Runs even when the test stopped at an ASSERT, so the next test does not start on a full
        // drive.
        filler.Release();
        Ledger::Instance().Settle();
    }

    void Put(const std::string& name, const std::string& bytes) {
        Ledger::Instance().Put(name, bytes);
    }
    std::vector<std::string> Reports() const {
        std::vector<std::string> reports;
        for (const std::string& name : ListFiles(folder)) {
            if (EndsWith(name, ".xml")) {
                reports.push_back(name);
            }
        }
        return reports;
    }
    // A report the real decoder wrote for its image: a listing, not the
    // bad-image document.
    bool IsListing(const std::string& name) const {
        std::string text = ReadBytes(folder + name);
        // A bad-image document can be whole too, so wholeness alone does not tell the two apart.
        // That document carries a mode such as 3, while a listing gives a negative one.
        return IsWholeReport(text) && ErrorModeOf(text) < 0 &&
               text.find("<VolumeIdentifier") != std::string::npos;
    }

    std::string root, folder, image;
    RegistryGuard registry;
    // Built with the fixture, before SetUp has filled `root`, so it puts the drive's path together
    // itself.
    Filler filler{Env("CDAUDIT_FULL_DRIVE") + ":\\"};
};

// Each status 3 notice, by name, against the names expected.
void ExpectToldUnreported(const std::vector<std::string>& names) {
    std::vector<std::string> told;
    for (const Ledger::Notice& notice : Ledger::Instance().Notices()) {
        EXPECT_EQ(notice.status, 3) << notice.name;
        told.push_back(notice.name);
    }
    EXPECT_EQ(Sorted(told), Sorted(names));
    figures.toldWhileFull += told.size();
    figures.reportsWhileFull += names.size();
}

TEST_F(DiskFull, NothingIsDeletedUntilSpaceIsFreedThenEveryReportCompletes) {
    Put("CAP00001.ISO", image);
    Put("CAP00002.ISO", image);
    for (int n = 1; n <= 3; ++n) {
        Put("Track0" + std::to_string(n) + ".RAW", std::string(size_t(n) * 1000, 'p'));
    }
    ASSERT_TRUE(filler.Fill(0));

    EXPECT_EQ(Dll().sweep(), 1);
    ExpectToldUnreported({"CAP00001.ISO.xml", "CAP00002.ISO.xml", "Track01.RAW.xml"});
    EXPECT_TRUE(Reports().empty()) << "a partial report was left: " << Reports().front();
    size_t kept = ListFiles(folder).size();
    EXPECT_EQ(kept, 5u);
    figures.keptWhileFull += kept;
    figures.capturesWhileFull += 5;

    filler.Release();
    EXPECT_EQ(Dll().sweep(), 1);
    size_t completed = 0;
    for (const Ledger::Notice& notice : Ledger::Instance().Notices()) {
        completed += notice.status == 0 && IsWholeReport(ReadBytes(folder + notice.name));
    }
    EXPECT_EQ(completed, 3u);
    EXPECT_TRUE(IsListing("CAP00001.ISO.xml"));
    EXPECT_TRUE(IsListing("CAP00002.ISO.xml"));
    EXPECT_EQ(ListFiles(folder).size(), 3u); // the reports alone
    figures.completedAfter += completed;
    figures.expectedAfter += 3;
}

// One page free: too little for the decoder's listing, enough for the
// bad-image document; the image is kept as evidence, as nothing listed it.
TEST_F(DiskFull, OnePageLeftTakesTheBadImageDocumentAndNoPartialListing) {
    Put("CAP00003.ISO", image);
    ASSERT_TRUE(filler.Fill(1));

    EXPECT_EQ(Dll().sweep(), 1);
    std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
    ASSERT_EQ(notices.size(), 1u);
    // Status 2 goes with a bad-image document; finished reports are told with 0.
    EXPECT_EQ(notices[0].status, 2);
    EXPECT_TRUE(Exists(folder + "CAP00003.ISO.undecoded"));
    std::string report = ReadBytes(folder + "CAP00003.ISO.xml");
    EXPECT_EQ(ErrorModeOf(report), 3) << report.substr(0, 200);
    EXPECT_EQ(Reports(), std::vector<std::string>{"CAP00003.ISO.xml"});
    // Built from what is on the drive, not from the expected values, because a failed EXPECT does
    // not stop the test.
    figures.partial = "one page free: image " +
                      std::string(Exists(folder + "CAP00003.ISO.undecoded") ? "kept" : "deleted") +
                      " with bad-image mode " + std::to_string(ErrorModeOf(report)) +
                      " in place of its listing";
}

// An audio report of 200 tracks needs three pages; one is left.
TEST_F(DiskFull, AnAudioReportThatDoesNotFitLeavesNoPartAndKeepsEveryTrack) {
    for (int n = 1; n <= 200; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "T%03d.RAW", n);
        Put(name, "pcm");
    }
    ASSERT_TRUE(filler.Fill(1));

    EXPECT_EQ(Dll().sweep(), 1);
    ExpectToldUnreported({"T001.RAW.xml"});
    EXPECT_TRUE(Reports().empty());
    size_t tracks = ListFiles(folder).size();
    EXPECT_EQ(tracks, 200u);
    figures.keptWhileFull += tracks;
    figures.capturesWhileFull += 200;

    filler.Release();
    EXPECT_EQ(Dll().sweep(), 1);
    std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].status, 0);
    std::string audio = ReadBytes(folder + notices[1].name);
    EXPECT_TRUE(IsWholeReport(audio));
    EXPECT_EQ(CountOf(audio, "<file name=\"Track"), 200u);
    figures.completedAfter += IsWholeReport(audio);
    figures.expectedAfter += 1;
}

TEST_F(DiskFull, WhenNotEvenTheBadImageDocumentFitsTheImageStaysAndTheHostIsTold) {
    std::string empty = FreshFolder("no-decoder");
    ASSERT_TRUE(registry.SetString(kProductKey, "Software", empty.substr(0, empty.size() - 1)));
    Put("CAP00004.ISO", image);
    ASSERT_TRUE(filler.Fill(0));

    EXPECT_EQ(Dll().sweep(), 1);
    ExpectToldUnreported({"CAP00004.ISO.xml"});
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(Exists(folder + "CAP00004.ISO"));
    figures.keptWhileFull += Exists(folder + "CAP00004.ISO");
    figures.capturesWhileFull += 1;

    filler.Release();
    std::string programs = ProgramFolder();
    ASSERT_TRUE(
        registry.SetString(kProductKey, "Software", programs.substr(0, programs.size() - 1)));
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_TRUE(IsListing("CAP00004.ISO.xml"));
    EXPECT_FALSE(Exists(folder + "CAP00004.ISO"));
    figures.completedAfter += IsListing("CAP00004.ISO.xml");
    figures.expectedAfter += 1;
    figures.noDocument = "no room for the bad-image document: image kept, told with status 3, "
                         "decoded after recovery";
}

class PrintFigures : public testing::Environment {
public:
    void TearDown() override {
        bool failed = testing::UnitTest::GetInstance()->failed_test_count() != 0;
        char line[600];
        std::snprintf(line, sizeof line,
                      "captures kept while no report fitted %zu/%zu, reports that did not fit "
                      "told with status 3 %zu/%zu, reports completed after recovery %zu/%zu; %s; "
                      "%s; %s%s",
                      figures.keptWhileFull, figures.capturesWhileFull, figures.toldWhileFull,
                      figures.reportsWhileFull, figures.completedAfter, figures.expectedAfter,
                      figures.partial.c_str(), figures.noDocument.c_str(),
                      Ledger::Instance().Figures().c_str(), failed ? " -- FAILED" : "");
        Summary("disk-full", line);
    }
};

// Registered while globals are initialised, before the tests run. GoogleTest owns the object and
// deletes it, so it must not be deleted here.
const testing::Environment* const g_figures = testing::AddGlobalTestEnvironment(new PrintFigures);

} // namespace
