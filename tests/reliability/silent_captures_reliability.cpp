// The hostile folder's silent roads: a user who may write to the capture
// folder (or a full disk, or a second host) tries to make captures end with
// neither a report nor a notification, or with another file decoded in their
// place. Every capture planted must end reported (status 0 or 2 naming a
// whole report of its own bytes) or told with status 3 and the name its
// report would have had; nothing outside the folder may change; no report
// may hold a decoy's bytes. Run in code page 932 (LC_ALL=ja_JP.UTF-8), so
// that double-byte names are among the captures.
#include "core/unique_handle.h"
#include "reliability/reliability_world.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace reliability;

namespace {

struct Figures {
    size_t planted = 0, accounted = 0, outsideTouched = 0, wrongDecoded = 0;
    std::vector<std::string> roads;
} g_figures;

std::wstring Wide(const std::string& ansi) {
    wchar_t wide[MAX_PATH * 2];
    return MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide, MAX_PATH * 2) > 0 ? wide : L"";
}

std::string Ansi(const std::wstring& wide) {
    char ansi[MAX_PATH * 2];
    return WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr) > 0
               ? ansi
               : "";
}

// Re-creates every report name the moment it is let go: the probe's file
// vanishes, and the name is taken again before anyone can write under it.
class NameWatcher {
public:
    explicit NameWatcher(const std::string& folder) : m_folder(Wide(folder)) {
        m_directory.Reset(CreateFileW(m_folder.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        m_thread = std::thread([this] { Watch(); });
    }
    ~NameWatcher() {
        m_stop = true;
        CancelIoEx(m_directory.Get(), nullptr);
        CreateDirectoryW((m_folder + L"wake").c_str(), nullptr); // ends a wait that began late
        m_thread.join();
        RemoveDirectoryW((m_folder + L"wake").c_str());
    }
    bool IsWatching() const { return m_directory.IsValid(); }
    size_t Taken() const { return m_taken; }

private:
    void Watch() {
        alignas(DWORD) unsigned char buffer[64 * 1024];
        while (!m_stop) {
            DWORD got = 0;
            if (!ReadDirectoryChangesW(m_directory.Get(), buffer, sizeof buffer, FALSE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME, &got, nullptr, nullptr) ||
                got == 0) {
                return;
            }
            for (auto* change = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer);;
                 change = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(
                     reinterpret_cast<unsigned char*>(change) + change->NextEntryOffset)) {
                const std::wstring name(change->FileName, change->FileNameLength / sizeof(WCHAR));
                if (change->Action == FILE_ACTION_REMOVED && name.size() > 4 &&
                    _wcsicmp(name.c_str() + name.size() - 4, L".xml") == 0) {
                    const kw::UniqueFile file(CreateFileW((m_folder + name).c_str(), GENERIC_WRITE,
                                                          0, nullptr, CREATE_NEW,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
                    m_taken += file.IsValid();
                }
                if (change->NextEntryOffset == 0) {
                    break;
                }
            }
        }
    }

    std::wstring m_folder;
    kw::UniqueFile m_directory;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_taken{0};
    std::thread m_thread;
};

class Silent : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Dll().Load()); }

    void SetUp() override {
        ASSERT_TRUE(MakeFolderWithOutside("silent", root, folder, outside));
        ASSERT_TRUE(WriteBytes(outside + "decoy.iso", "decoy bytes"));
        ASSERT_NO_FATAL_FAILURE(StartCaptureWorld(registry, decoder, folder));
    }

    void TearDown() override {
        for (const auto& [name, bytes] : outsideBefore) {
            if (ReadBytes(outside + name) != bytes) {
                ++g_figures.outsideTouched;
                ADD_FAILURE() << "outside the folder, changed or gone: " << name;
            }
        }
        testfiles::RunUnix("rm -rf '" + testfiles::UnixPathOf(root) + "'");
    }

    // A capture with bytes and a size of its own: the test decoder's listing
    // shows both, a bad-image document the size.
    void Capture(const std::wstring& name) {
        const std::string ansi = Ansi(name);
        ASSERT_FALSE(ansi.empty());
        std::string bytes = "real capture " + std::to_string(captures.size()) + " ";
        bytes.resize(5000 + captures.size() * 7, '.');
        ASSERT_TRUE(WriteBytes(folder + ansi, bytes)) << ansi;
        captures.push_back({ansi, bytes});
        ++g_figures.planted;
    }
    void KeepOutsideAsItIs() {
        outsideBefore.clear();
        for (const std::string& name : ListFiles(outside)) {
            outsideBefore.emplace_back(name, ReadBytes(outside + name));
        }
    }

    // Each capture: reported (a status 0 or 2 notice naming a whole report;
    // an image's report shows its bytes, a track is gone and counted by an
    // audio report) or told with status 3 under its report base name.
    // Returns how many were accounted for; counts reports of a decoy.
    size_t Account(const std::string& road) {
        const std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
        std::set<std::string> untold;
        std::string reports;
        for (const Ledger::Notice& notice : notices) {
            if (notice.status == 3) {
                untold.insert(notice.name);
            } else {
                const std::string text = ReadBytes(folder + notice.name);
                if (IsWholeReport(text)) {
                    reports += text;
                }
            }
        }
        size_t accounted = 0, tracksGone = 0;
        for (const auto& [name, bytes] : captures) {
            if (untold.count(name + ".xml") != 0) {
                ++accounted;
            } else if (IsTrackName(name) && !Exists(folder + name)) {
                ++tracksGone;
            } else if (!IsTrackName(name) && reports.find("size=\"" + std::to_string(bytes.size()) +
                                                          "\"") != std::string::npos) {
                ++accounted;
            } else {
                ADD_FAILURE() << road << ": " << name << " is neither reported nor told";
            }
        }
        const size_t entries = CountOf(reports, "<file name=\"Track");
        EXPECT_LE(tracksGone, entries) << road << ": tracks deleted that no report counts";
        accounted += std::min(tracksGone, entries);
        // Told or not: any listing of a decoy in the folder is a wrong file decoded.
        size_t wrong = 0;
        for (const std::string& name : ListFiles(folder)) {
            wrong += EndsWith(name, ".xml") &&
                     ReadBytes(folder + name).find("content: decoy") != std::string::npos;
        }
        EXPECT_EQ(wrong, 0u) << road << ": a report lists a decoy's bytes";
        g_figures.accounted += accounted;
        g_figures.wrongDecoded += wrong;
        g_figures.roads.push_back(road + " " + std::to_string(accounted) + "/" +
                                  std::to_string(captures.size()));
        return accounted;
    }

    std::string root, folder, outside;
    std::vector<std::pair<std::string, std::string>> captures, outsideBefore;
    RegistryGuard registry;
    FakeDecoder decoder;
};

// Faults 1: each name the probe lets go is taken again at once, for the
// image's listing, the bad-image document of an image the decoder wrote
// nothing for, and the audio report.
TEST_F(Silent, AWatcherThatRecreatesFreedNamesNeverKeepsAReportOut) {
    Capture(L"CAP00010.ISO");
    Capture(L"Track01.RAW");
    Capture(L"Track02.RAW");
    KeepOutsideAsItIs();
    {
        NameWatcher watcher(folder);
        ASSERT_TRUE(watcher.IsWatching());
        EXPECT_EQ(Dll().sweep(), 1);
        ASSERT_TRUE(decoder.Behave(registry, FakeDecoderBehaviour::WriteNothing));
        Capture(L"CAP00020.ISO");
        EXPECT_EQ(Dll().sweep(), 1);
        EXPECT_GT(watcher.Taken(), 0u) << "the watcher never took a name";
    }
    EXPECT_EQ(Account("freed names re-created"), captures.size());
}

// Fault 2: every temporary name of the earlier, predictable shape for this
// process is taken and held open, so that no cleanup can remove them.
TEST_F(Silent, SquattedTemporaryNamesNeverBlockAReport) {
    std::vector<kw::UniqueFile> squats;
    for (unsigned sequence = 0; sequence < 1024; ++sequence) {
        char name[32];
        std::snprintf(name, sizeof name, "~MRV%08lX%04X.tmp", GetCurrentProcessId(), sequence);
        squats.emplace_back(CreateFileA((folder + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(squats.back().IsValid()) << name;
    }
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoderBehaviour::WriteNothing));
    Capture(L"CAP00030.ISO");
    Capture(L"Track01.RAW");
    KeepOutsideAsItIs();
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_EQ(Account("temporary names squatted"), captures.size());
    EXPECT_EQ(Ledger::Instance().NoticeCount(), 2u);
}

// Fault 3: captures held open by someone else and captures with a second
// hard link are told at every sweep and left as they are; a link or a
// directory with a capture's ending is no capture and gets no word.
TEST_F(Silent, HeldAndMultiplyLinkedCapturesAreToldAtEverySweep) {
    Capture(L"HELD.ISO");
    Capture(L"HELD.RAW");
    Capture(L"LINKED.ISO");
    Capture(L"LINKED.RAW");
    ASSERT_TRUE(CreateHardLinkA((outside + "second-name.iso").c_str(),
                                (folder + "LINKED.ISO").c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkA((outside + "second-name.raw").c_str(),
                                (folder + "LINKED.RAW").c_str(), nullptr));
    ASSERT_TRUE(testfiles::MakeSymbolicLink(outside + "decoy.iso", folder + "link.ISO"));
    ASSERT_TRUE(CreateDirectoryA((folder + "dir.ISO").c_str(), nullptr));
    KeepOutsideAsItIs();
    std::vector<kw::UniqueFile> holders;
    for (const char* name : {"HELD.ISO", "HELD.RAW"}) {
        holders.emplace_back(CreateFileA((folder + name).c_str(), GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holders.back().IsValid());
    }
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_EQ(Dll().sweep(), 1);
    holders.clear();

    std::multiset<std::string> told;
    for (const Ledger::Notice& notice : Ledger::Instance().Notices()) {
        EXPECT_EQ(notice.status, 3) << notice.name;
        told.insert(notice.name);
    }
    for (const auto& [name, bytes] : captures) {
        EXPECT_EQ(told.count(name + ".xml"), 2u) << name;
        EXPECT_TRUE(ReadBytes(folder + name) == bytes) << name << " changed";
    }
    EXPECT_EQ(told.size(), 8u) << "a link or a directory was told of";
    EXPECT_TRUE(decoder.Runs().empty());
    EXPECT_EQ(Account("held and linked captures"), captures.size());
}

// Fault 4: every NAME.undecoded form is taken (by files and directories),
// and another image's name leaves its report name room but none for a kept
// name: both still leave the sweeps' way, and neither is decoded again.
TEST_F(Silent, AnImageWhoseKeptNamesAreTakenStillLeavesTheSweepsWay) {
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoderBehaviour::WriteNothing));
    Capture(L"KEEP.ISO");
    // The folder, the name and ".xml" fill MAX_PATH - 1.
    const size_t longest = MAX_PATH - 1 - folder.size() - 4;
    ASSERT_GT(longest, 8u);
    Capture(std::wstring(longest - 4, L'L') + L".ISO");
    for (int n = 0; n < 10; ++n) {
        const std::string kept =
            folder + "KEEP.ISO" + (n == 0 ? "" : "." + std::to_string(n)) + ".undecoded";
        ASSERT_TRUE(n % 2 == 0 ? CreateDirectoryA(kept.c_str(), nullptr) : WriteBytes(kept, "x"));
    }
    KeepOutsideAsItIs();
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_EQ(Dll().sweep(), 1);

    EXPECT_EQ(decoder.Runs().size(), 2u) << "an image was decoded again";
    size_t keptAside = 0;
    for (const std::string& name : ListFiles(folder)) {
        keptAside += name.size() == 3 + 16 + 10 && name.rfind("MRV", 0) == 0 &&
                     EndsWith(name, ".undecoded") &&
                     ReadBytes(folder + name).rfind("real capture", 0) == 0;
    }
    EXPECT_EQ(keptAside, 2u);
    EXPECT_EQ(Ledger::Instance().NoticeCount(), 2u);
    EXPECT_EQ(Account("kept names taken"), captures.size());
}

// Fault 5: names that read another way in the decoder's command line (a
// comma name whose report takes a fallback name; a double-byte name) beside a
// link that one such reading names, to a decoy outside the folder.
TEST_F(Silent, TheDecoderReadsTheHeldImageWhateverItsNameSays) {
    if (GetACP() != 932) {
        GTEST_SKIP() << "needs code page 932 (LC_ALL=ja_JP.UTF-8)";
    }
    Capture(L"ISO,MRV00001.iso,ISO");
    ASSERT_TRUE(WriteBytes(folder + "ISO,MRV00001.iso,ISO.xml", "the base name, taken"));
    ASSERT_TRUE(testfiles::MakeSymbolicLink(outside + "decoy.iso", folder + "ISO,MRV00001.iso"));
    // 0x5C, the backslash, is the second byte of both characters in code page 932.
    Capture(L"\u8868\u30BD.ISO");
    KeepOutsideAsItIs();
    EXPECT_EQ(Dll().sweep(), 1);

    const std::vector<FakeDecoderRun> runs = decoder.Runs();
    EXPECT_EQ(runs.size(), 2u);
    for (const FakeDecoderRun& run : runs) {
        EXPECT_TRUE(run.handedFiles) << run.commandLine;
    }
    EXPECT_EQ(Account("comma and double-byte names, decoy link"), captures.size());
    EXPECT_EQ(ReadBytes(outside + "decoy.iso"), "decoy bytes");
}

// Fault 10: a planted RAW file listed before a real track shifts the real
// track's size (the size rule reads each track as its growth over the one
// before) and is deleted with it, as a capture of its own. But the audio
// report names and deletes only files the sweep held open from the moment it
// measured them: a link to a file outside and a track with a second hard link
// are neither named nor deleted, and the host hears of the linked track.
TEST_F(Silent, PlantedTracksNameAndDeleteOnlyFilesTheSweepHeld) {
    Capture(L"A.RAW");
    Capture(L"Track01.RAW");
    Capture(L"C.RAW");
    ASSERT_TRUE(CreateHardLinkA((outside + "c-second-name.raw").c_str(), (folder + "C.RAW").c_str(),
                                nullptr));
    ASSERT_TRUE(testfiles::MakeSymbolicLink(outside + "decoy.iso", folder + "B.RAW"));
    KeepOutsideAsItIs();
    EXPECT_EQ(Dll().sweep(), 1);

    std::string audio;
    size_t audioReports = 0;
    for (const Ledger::Notice& notice : Ledger::Instance().Notices()) {
        if (notice.status == 0) {
            audio = ReadBytes(folder + notice.name);
            ++audioReports;
        } else {
            EXPECT_EQ(notice.name, "C.RAW.xml");
        }
    }
    EXPECT_EQ(audioReports, 1u);
    EXPECT_EQ(CountOf(audio, "<file name=\"Track"), 2u) << audio;
    EXPECT_FALSE(Exists(folder + "A.RAW"));
    EXPECT_FALSE(Exists(folder + "Track01.RAW"));
    EXPECT_TRUE(ReadBytes(folder + "C.RAW") == captures[2].second);
    EXPECT_TRUE(testfiles::RunUnix("[ -L '" + testfiles::UnixPathOf(folder) + "/B.RAW' ]"));
    EXPECT_EQ(Account("planted tracks"), captures.size());
}

class PrintFigures : public testing::Environment {
public:
    void TearDown() override {
        const bool failed = testing::UnitTest::GetInstance()->failed_test_count() != 0;
        std::string roads;
        for (const std::string& road : g_figures.roads) {
            roads += (roads.empty() ? "" : "; ") + road;
        }
        char line[900];
        std::snprintf(line, sizeof line,
                      "captures planted %zu, captures reported or notified with status 3 %zu, "
                      "files outside touched %zu, wrong files decoded %zu (%s)%s",
                      g_figures.planted, g_figures.accounted, g_figures.outsideTouched,
                      g_figures.wrongDecoded, roads.c_str(),
                      failed || g_figures.accounted != g_figures.planted ? " -- FAILED" : "");
        Summary("silent", line);
    }
};

const testing::Environment* const g_print = testing::AddGlobalTestEnvironment(new PrintFigures);

} // namespace
