// Captures under faults, load and start/stop churn, through the DLL's exports
// with the test decoder. Every scenario ends with the ledger's check that no
// capture was lost.
#include "core/unique_handle.h"
#include "reliability/reliability_world.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace reliability;

namespace {

using Clock = std::chrono::steady_clock;

// Working-set growth that counts as a leak: a few bytes kept per capture or
// per cycle add up past it over these runs; the noise stays far below.
constexpr SIZE_T kWorkingSetSlack = 8u << 20;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One decimal is printed, so 8u << 20 bytes reads as "8.0 MiB" and a change below about 0.05 MiB
// does not show.
std::string Mib(SIZE_T bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

// Figures gathered by the tests, printed once the program has run them all.
struct Figures {
    // One line per decoder fault case that got past its fatal checks, in the order the cases ran.
    std::vector<std::string> decoderOutcomes;
    // Each of these stays empty when its test is filtered out or returns early through an ASSERT,
    // and the printed summary then has a gap in that place.
    std::string load, burst, concurrent, cycles, stopDuringDecode;
};
// The static is built on first use and lives until the program ends. Tests fill it from separate
// fixture objects, and the environment at the end of the file can still read it after the last
// test.
Figures& Gathered() {
    static Figures figures;
    return figures;
}

// Gives each test a fresh capture folder, a guarded registry and a test decoder, then settles the
// ledger. gtest builds a new fixture object per test, so nothing in the members carries over; a
// figure that must outlive its test goes into Gathered().
class World : public testing::Test {
protected:
    // gtest runs this once per suite, and the two parameterised suites inherit it, so Load has to
    // accept being called again in one process.
    static void SetUpTestSuite() { ASSERT_TRUE(Dll().Load()); }

    void SetUp() override {
        folder = FreshFolder("capture");
        // A fatal failure inside a helper only returns from that helper. The wrapper makes SetUp
        // return too, and gtest then skips the test body but still runs TearDown.
        ASSERT_NO_FATAL_FAILURE(StartCaptureWorld(registry, decoder, folder));
    }

    void TearDown() override {
        // The order of these steps matters. A test's hook may refer to its local variables, which
        // are gone by now, while the listener can still be notifying, so the hook is replaced
        // before anything else.
        Ledger::Instance().OnNotice(nullptr);
        Dll().stopListener();
        // A stop does not cut a running sweep short, so the end has to be waited for. Until the
        // thread is gone, the folder, the notices and the list of decoder runs can still change
        // under the settlement below.
        EXPECT_TRUE(WaitForListenerEnd(60000));
        Ledger::Instance().Settle(decoder.Runs());
    }

    // Lays the file through the ledger, so that the settlement in TearDown can account for it.
    // Files meant as someone else's are written with WriteBytes instead.
    void Put(const std::string& name, const std::string& bytes = "capture") {
        Ledger::Instance().Put(name, bytes);
    }
    // No separator is added here: folder must end in a backslash.
    std::string Path(const std::string& name) const { return folder + name; }
    bool Has(const std::string& name) const { return Exists(Path(name)); }
    // The ASSERT returns from this helper only; a caller goes on with the old setting, though the
    // test is already marked as failed.
    void SetIsoSave(DWORD value) { ASSERT_TRUE(registry.SetDword(kProductKey, "ISOSave", value)); }
    // Points the install folder at an empty one instead of touching the decoder's files, so
    // writing decoder.InstallFolder() back brings the decoder back. The substr drops the trailing
    // backslash that FreshFolder returns.
    void RemoveDecoder() {
        std::string empty = FreshFolder("no-decoder");
        ASSERT_TRUE(registry.SetString(kProductKey, "Software", empty.substr(0, empty.size() - 1)));
    }

    std::string folder;
    RegistryGuard registry;
    FakeDecoder decoder;
};

// Mixed scenarios that each press on one way a capture could be lost.
class NothingLost;
// The class is declared ahead because the two types need each other: a case takes a NothingLost&,
// while NothingLost derives from an interface over the complete MixCase. The text in what becomes
// part of the test's name, so it must be unique and made of letters, digits and underscores.
struct MixCase {
    const char* what;
    std::function<void(NothingLost&)> run;
};

// gtest finds this overload through the argument's namespace and prints the case by name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.what;
}

// The case lambdas are not members of the fixture, so the using declarations lift the protected
// helpers they call to public, and Folder() does the same for the data member.
class NothingLost : public World, public testing::WithParamInterface<MixCase> {
public:
    using World::Has;
    using World::Path;
    using World::Put;
    using World::SetIsoSave;
    std::string& Folder() { return folder; }
};

// The body only plays the scenario. The claim in the test's name is checked by the ledger in
// TearDown, so a case needs expectations of its own only for what goes beyond that.
TEST_P(NothingLost, EveryCaptureStaysOrHasAReport) {
    GetParam().run(*this);
}

// Share mode 0 makes any other open of the file fail, deletion included, for as long as the handle
// lives. The sweep is still expected to return 1. The handle closes on return, so a later sweep in
// the same case finds the file free.
void HoldOpenDuringSweep(NothingLost& w, const std::string& name) {
    const kw::UniqueFile held(CreateFileA(w.Path(name).c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(held.Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Dll().sweep(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Mix, NothingLost,
    testing::Values(MixCase{"images_and_tracks",
                            [](NothingLost& w) {
                                w.Put("CAP0001F.ISO");
                                w.Put("Track01.RAW", std::string(100, 'a'));
                                w.Put("CAP0002F.ISO");
                                w.Put("Track02.RAW", std::string(300, 'b'));
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_EQ(ListFiles(w.Folder()).size(), 3u);
                            }},
                    MixCase{"iso_save_twice",
                            [](NothingLost& w) {
                                w.SetIsoSave(1);
                                w.Put("CAP0003F.ISO");
                                w.Put("Track01.RAW");
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_EQ(Ledger::Instance().NoticeCount(), 4u);
                            }},
                    MixCase{"image_held_open",
                            [](NothingLost& w) {
                                w.Put("LOCKED.ISO");
                                HoldOpenDuringSweep(w, "LOCKED.ISO");
                            }},
                    MixCase{"track_held_open",
                            [](NothingLost& w) {
                                w.Put("A.RAW", "first");
                                w.Put("B.RAW", "second");
                                HoldOpenDuringSweep(w, "B.RAW");
                                // The kept track joins the next sweep's report.
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_FALSE(w.Has("B.RAW"));
                            }},
                    MixCase{"audio_report_name_taken_meanwhile",
                            [](NothingLost& w) {
                                w.Put("A.RAW", "first");
                                w.Put("B.ISO");
                                w.Put("C.RAW", "second");
                                std::string path = w.Path("A.RAW.xml");
                                Ledger::Instance().OnNotice([path](const Ledger::Notice& notice) {
                                    if (notice.name == "B.ISO.xml") {
                                        WriteBytes(path, "someone else's");
                                    }
                                });
                                // The report moves to the next free name.
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_TRUE(w.Has("MRV00001.iso.xml"));
                                EXPECT_FALSE(w.Has("A.RAW"));
                                EXPECT_FALSE(w.Has("C.RAW"));
                            }},
                    MixCase{"report_name_taken_before",
                            [](NothingLost& w) {
                                w.Put("CAP0004F.ISO");
                                ASSERT_TRUE(
                                    WriteBytes(w.Path("CAP0004F.ISO.xml"), "an older report"));
                                w.Put("T.RAW");
                                ASSERT_TRUE(WriteBytes(w.Path("T.RAW.xml"), "an older report"));
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_EQ(ReadBytes(w.Path("CAP0004F.ISO.xml")), "an older report");
                            }},
                    MixCase{"captures_in_a_subfolder_and_other_files_stay",
                            [](NothingLost& w) {
                                ASSERT_TRUE(CreateDirectoryA(w.Path("SUB.ISO").c_str(), nullptr));
                                w.Put("notes.txt");
                                w.Put("E.RAW.xml.bak");
                                EXPECT_EQ(Dll().sweep(), 1);
                                EXPECT_TRUE(w.Has("SUB.ISO"));
                                EXPECT_TRUE(w.Has("notes.txt"));
                                EXPECT_EQ(Ledger::Instance().NoticeCount(), 0u);
                            }}),
    [](const testing::TestParamInfo<MixCase>& info) { return std::string(info.param.what); });

// What each way a decoder can fail leaves behind. What a failed decoder left
// in the file the library handed it is not its report: it is removed and the
// bad-image document takes the first free name. An image the decoder could not list is kept as
// NAME.undecoded; one whose decoder never started stays as it is.
struct FaultCase {
    // The cases below fill this by position, so a new field belongs at the end with a default, as
    // killedByAnother has.
    const char* what;
    FakeDecoderBehaviour behaviour;
    // How long the decoder sleeps. Together with killedByAnother it also decides which time limit
    // the test sets.
    DWORD sleepMs;
    bool missing;
    int status;
    const char* reportName;
    int errorMode;                // of the report notified; -1: the decoder's own report
    const char* keptAs;           // the image's name afterwards; null: deleted
    bool killedByAnother = false; // ended from outside while it runs
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.what;
}

class DecoderFault : public World, public testing::WithParamInterface<FaultCase> {};

TEST_P(DecoderFault, LeavesAWholeReportAndKeepsTheImageUntilOneExists) {
    const FaultCase& c = GetParam();
    // A short limit only where the decoder is meant to outlast it: a crash
    // under Wine may take a second to end.
    const bool outlasts = c.sleepMs > 0 && !c.killedByAnother;
    // The hanging case sleeps 60000 ms and gets a limit of 1 s, so the limit ends it. The case
    // killed from outside sleeps as long but gets 30 s, so the killer, which strikes about 0.3 s
    // after it sees the run, comes first.
    ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", outlasts ? 1 : 30));
    ASSERT_TRUE(decoder.Behave(registry, c.behaviour, c.sleepMs));
    if (c.missing) {
        RemoveDecoder();
    }
    Put("CAP0010A.ISO", "not really an image");

    std::thread killer;
    if (c.killedByAnother) {
        // The thread must exist before the sweep starts, because the sweep call does not return
        // while the decoder runs. It polls for the first recorded run for up to about 20 s.
        killer = std::thread([this] {
            for (int waited = 0; decoder.Runs().empty() && waited < 20000; waited += 5) {
                Sleep(5);
            }
            Sleep(300); // past its write
            // Reads the list again and passes a null handle when it is still empty. The
            // expectation below then fails, where calling front() on an empty vector would be
            // undefined.
            std::vector<FakeDecoderRun> runs = decoder.Runs();
            const kw::UniqueProcess process(
                runs.empty() ? nullptr
                             : OpenProcess(PROCESS_TERMINATE, FALSE, runs.front().processId));
            EXPECT_NE(process.Get(), nullptr);
            if (process) {
                TerminateProcess(process.Get(), 9);
            }
        });
    }
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Dll().sweep(), 1);
    double seconds = SecondsSince(start);
    // The join comes before the first ASSERT below. An early return with the thread still joinable
    // would destroy it and end the whole program through std::terminate.
    if (killer.joinable()) {
        killer.join();
    }

    std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].status, c.status);
    EXPECT_EQ(notices[0].name, c.reportName);
    std::string report = ReadBytes(Path(notices[0].name));
    EXPECT_TRUE(IsWholeReport(report)) << report.substr(0, 120);
    EXPECT_EQ(ErrorModeOf(report), c.errorMode) << report.substr(0, 120);
    // Both names are checked in each case, so an image that is missing, doubled or under the wrong
    // name fails. With keptAs null neither file may exist; the null test comes first because a
    // std::string cannot be built from a null pointer.
    for (const char* name : {"CAP0010A.ISO", "CAP0010A.ISO.undecoded"}) {
        EXPECT_EQ(Has(name), c.keptAs != nullptr && std::string(c.keptAs) == name) << name;
    }

    char line[160];
    // The temporary string behind c_str() lives until the end of this whole call, so its pointer
    // stays valid while snprintf reads it. A line longer than the buffer is cut, not overrun.
    std::snprintf(line, sizeof line, "%s: status %d, report %s, image %s (%.1f s)", c.what,
                  notices[0].status,
                  !IsWholeReport(report) ? "NOT WHOLE"
                  : ErrorModeOf(report) < 0
                      ? "decoder's"
                      : ("bad-image mode " + std::to_string(ErrorModeOf(report))).c_str(),
                  Has("CAP0010A.ISO")             ? "kept"
                  : Has("CAP0010A.ISO.undecoded") ? "kept as .undecoded"
                                                  : "deleted",
                  seconds);
    Gathered().decoderOutcomes.push_back(line);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DecoderFault,
    testing::Values(FaultCase{"sound", FakeDecoderBehaviour::WriteReport, 0, false, 0,
                              "CAP0010A.ISO.xml", -1, nullptr},
                    // Kept so that a later sweep decodes it once the decoder is back.
                    FaultCase{"missing", FakeDecoderBehaviour::WriteReport, 0, true, 2,
                              "CAP0010A.ISO.xml", 2, "CAP0010A.ISO"},
                    FaultCase{"crashing", FakeDecoderBehaviour::Crash, 0, false, 2,
                              "CAP0010A.ISO.xml", 3, "CAP0010A.ISO.undecoded"},
                    FaultCase{"writing_nothing", FakeDecoderBehaviour::WriteNothing, 0, false, 2,
                              "CAP0010A.ISO.xml", 3, "CAP0010A.ISO.undecoded"},
                    FaultCase{"hanging", FakeDecoderBehaviour::Sleep, 60000, false, 2,
                              "CAP0010A.ISO.xml", 4, "CAP0010A.ISO.undecoded"},
                    FaultCase{"half_report_then_killed", FakeDecoderBehaviour::HalfReportThenSleep,
                              60000, false, 2, "CAP0010A.ISO.xml", 4, "CAP0010A.ISO.undecoded"},
                    // Killed by someone else before the limit: what it left is no report.
                    FaultCase{"half_report_then_killed_by_another",
                              FakeDecoderBehaviour::HalfReportThenSleep, 60000, false, 2,
                              "CAP0010A.ISO.xml", 3, "CAP0010A.ISO.undecoded", true},
                    // Garbage under the report name is no report of the image.
                    FaultCase{"garbage", FakeDecoderBehaviour::WriteGarbage, 0, false, 2,
                              "CAP0010A.ISO.xml", 3, "CAP0010A.ISO.undecoded"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.what); });

// Follows one image through two sweeps: the first can only report that the decoder did not start
// and must keep the image, the second decodes and deletes it. Both reports are read after the
// second sweep, which also shows that the first was not overwritten.
TEST_F(World, AMissingDecoderLeavesTheImageForTheSweepAfterItsReturn) {
    RemoveDecoder();
    Put("CAP0011A.ISO");
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_TRUE(Has("CAP0011A.ISO"));
    ASSERT_TRUE(registry.SetString(kProductKey, "Software", decoder.InstallFolder()));
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_FALSE(Has("CAP0011A.ISO"));
    std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
    ASSERT_EQ(notices.size(), 2u);
    // The first report says the decoder could not start; the second is its own.
    EXPECT_EQ(ErrorModeOf(ReadBytes(Path(notices[0].name))), 2);
    EXPECT_EQ(ErrorModeOf(ReadBytes(Path(notices[1].name))), -1);
}

// The load figures. Counts are scaled to keep the whole suite within its
// budget on two cores: each image costs one decoder process under Wine.
constexpr int kLoadImages = 150;
// Together with the images this makes 1000 captures; the spacing of the images in the test below
// is worked out from both counts.
constexpr int kLoadTracks = 850;

TEST_F(World, AThousandCapturesInOneSweep) {
    const int total = kLoadImages + kLoadTracks;
    for (int n = 0, images = 0; n < total; ++n) {
        char name[32];
        // Spread out, so images and tracks alternate in the enumeration.
        if (n % (total / kLoadImages) == 0 && images < kLoadImages) {
            std::snprintf(name, sizeof name, "CAP%05X.ISO", n);
            ++images;
        } else {
            std::snprintf(name, sizeof name, "T%05d.RAW", n);
        }
        // Sizes run from 0 to 600 bytes, so empty captures are part of the load.
        Put(name, std::string(size_t(n % 7) * 100, 't'));
    }
    // Counted from the folder before the sweep, so the expectations below rest on what is really
    // there.
    size_t images = 0;
    for (const std::string& name : ListFiles(folder)) {
        images += IsImageName(name);
    }
    // The value of a newly made handle serves as the leak gauge: handles left open take up the low
    // slots and push the next value up. Both readings are taken right around the sweep, after the
    // captures have been laid.
    uintptr_t handleBefore = FreshHandleValue();
    SIZE_T setBefore = WorkingSetBytes();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Dll().sweep(), 1);
    double seconds = SecondsSince(start);
    uintptr_t handleAfter = FreshHandleValue();
    SIZE_T setAfter = WorkingSetBytes();

    // One notice per image, one for the audio report.
    EXPECT_EQ(Ledger::Instance().NoticeCount(), images + 1);
    EXPECT_EQ(decoder.Runs().size(), images);
    EXPECT_EQ(handleAfter, handleBefore);
    std::vector<std::string> left = ListFiles(folder);
    // With 150 images, 151 files remain, because the 850 tracks share one report.
    EXPECT_EQ(left.size(), images + 1); // the reports alone
    EXPECT_LT(setAfter, setBefore + kWorkingSetSlack);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu captures (%zu images, %zu tracks) in one sweep in %.1f s: %.0f captures/s; "
                  "fresh handle 0x%lx before, 0x%lx after; working set %s before, %s after",
                  size_t(total), images, total - images, seconds, double(total) / seconds,
                  static_cast<unsigned long>(handleBefore), static_cast<unsigned long>(handleAfter),
                  Mib(setBefore).c_str(), Mib(setAfter).c_str());
    Gathered().load = line;
}

// With ISOSave set one kept track makes every sweep notify once, so the
// notices count the sweeps.
TEST_F(World, SignalsDuringASweepCollapseIntoOneFurtherSweep) {
    SetIsoSave(1);
    Put("K.RAW", "kept track");
    constexpr int kBursts = 20;
    constexpr int kSignalsPerBurst = 500;

    // Both events are manual-reset and start unset. The hook sets held once a sweep is stopped
    // inside its notice, and the test sets release to let it go on. They stay set until reset,
    // hence the two resets at the top of each burst.
    const kw::UniqueEvent held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const kw::UniqueEvent release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> hold{false};
    Ledger::Instance().OnNotice([&](const Ledger::Notice&) {
        // The exchange lets just one notice per burst block; the further sweep's notice finds
        // false and passes. The wait has a limit, so a test that gave up early cannot hold the
        // sweep for good.
        if (hold.exchange(false)) {
            SetEvent(held.Get());
            WaitForSingleObject(release.Get(), 60000);
        }
    });
    ASSERT_TRUE(StartWhenPossible(&Ledger::Callback, 10000));
    // Opened once and kept, so that the 20 x 500 = 10000 signals of the bursts are bare SetEvent
    // calls.
    kw::UniqueEvent driverEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, "MorvoISO"));
    ASSERT_NE(driverEvent.Get(), nullptr);

    std::vector<size_t> sweepsPerBurst;
    for (int burst = 0; burst < kBursts; ++burst) {
        size_t before = Ledger::Instance().NoticeCount();
        ResetEvent(held.Get());
        ResetEvent(release.Get());
        // Must be set before the signal, or the sweep could notify before the hook was told to
        // stop it.
        hold = true;
        ASSERT_TRUE(SetEvent(driverEvent.Get()));
        // The burst may start only once the sweep is known to be held; signals sent earlier could
        // start the sweep themselves instead of falling into it.
        ASSERT_EQ(WaitForSingleObject(held.Get(), 30000), WAIT_OBJECT_0);
        for (int n = 0; n < kSignalsPerBurst; ++n) {
            SetEvent(driverEvent.Get());
        }
        SetEvent(release.Get());
        // Two notices per burst: the held sweep's own and that of the one sweep into which the 500
        // signals collapse.
        ASSERT_TRUE(Ledger::Instance().WaitForNotices(before + 2, 30000));
        // Long enough for a third sweep to have begun and notified.
        Sleep(150);
        sweepsPerBurst.push_back(Ledger::Instance().NoticeCount() - before);
    }
    driverEvent.Reset();
    SetEvent(release.Get());

    size_t further = 0;
    for (size_t sweeps : sweepsPerBurst) {
        EXPECT_EQ(sweeps, 2u) << "the held sweep and exactly one further sweep";
        // The held sweep is taken off, so 20 bursts of two sweeps give 20 further sweeps and an
        // average of 1.
        further += sweeps - 1;
    }
    std::ostringstream line;
    line << kBursts * kSignalsPerBurst << " signals in " << kBursts
         << " bursts during held sweeps: further sweeps per burst "
         << double(further) / double(kBursts) << " (expected 1)";
    Gathered().burst = line.str();
    // TearDown would stop the listener too, but the hook refers to this function's events and
    // flag, so the thread should have ended before they go out of scope.
    Dll().stopListener();
    EXPECT_TRUE(WaitForListenerEnd(30000));
}

// The listener and host threads sweep one folder while captures keep coming.
TEST_F(World, ListenerAndHostThreadsSweepAtOnce) {
    constexpr double kSeconds = 20;
    // Read before the listener and the host threads exist and again once they have gone, so their
    // own handles do not count as leaks.
    uintptr_t handleBefore = FreshHandleValue();
    SIZE_T setBefore = WorkingSetBytes();
    ASSERT_TRUE(StartWhenPossible(&Ledger::Callback, 10000));

    std::atomic<bool> stop{false};
    std::atomic<int> hostSweeps{0};
    std::vector<std::thread> hosts;
    for (int n = 0; n < 2; ++n) {
        // The threads use stop and hostSweeps by reference. No ASSERT may stand between here and
        // the joins, because returning with joinable threads would end the program.
        hosts.emplace_back([&] {
            while (!stop) {
                Dll().sweep();
                ++hostSweeps;
                Sleep(3);
            }
        });
    }
    // One counter numbers images and tracks alike, so no name repeats. A round uses four numbers,
    // the first for the image: CAP00000.ISO, T00001.RAW to T00003.RAW, then CAP00004.ISO.
    int laid = 0;
    Clock::time_point start = Clock::now();
    while (SecondsSince(start) < kSeconds) {
        // About what the decoders keep up with: each image costs a process.
        char name[32];
        std::snprintf(name, sizeof name, "CAP%05X.ISO", laid++);
        Put(name);
        for (int track = 0; track < 3; ++track) {
            std::snprintf(name, sizeof name, "T%05d.RAW", laid++);
            // The counter has already moved on here, so the first round's tracks hold 128, 192 and
            // 256 bytes; over the rounds the sizes range from 0 to 256.
            Put(name, std::string(size_t(laid % 5) * 64, 'x'));
        }
        Signal();
        Sleep(100);
    }
    stop = true;
    for (std::thread& host : hosts) {
        host.join();
    }
    Dll().stopListener();
    ASSERT_TRUE(WaitForListenerEnd(60000));
    // Runs after the other sweepers have ended, so captures laid too late for them are handled
    // before the exact counts below.
    EXPECT_EQ(Dll().sweep(), 1); // whatever came after the last sweep
    double seconds = SecondsSince(start);
    uintptr_t handleAfter = FreshHandleValue();
    SIZE_T setAfter = WorkingSetBytes();

    // Serialised sweeps decode every image exactly once.
    std::map<std::string, int> decodes;
    for (const FakeDecoderRun& run : decoder.Runs()) {
        size_t at = run.commandLine.find("MORVO.exe ");
        // The key is the text between "MORVO.exe ", which is ten characters long, and the first
        // comma of the whole command line. The path before the program's name must therefore hold
        // no comma.
        ++decodes[run.commandLine.substr(at + 10, run.commandLine.find(',') - at - 10)];
    }
    // laid is a multiple of four after whole rounds, so the division gives the exact number of
    // images.
    size_t images = 0, twice = 0, laidImages = size_t(laid) / 4;
    for (const auto& [image, count] : decodes) {
        ++images;
        // Counts images that were decoded more than once, not the extra runs.
        twice += count > 1;
        EXPECT_EQ(count, 1) << image;
    }
    EXPECT_EQ(images, laidImages);
    EXPECT_EQ(handleAfter, handleBefore);
    EXPECT_LT(setAfter, setBefore + kWorkingSetSlack);
    char line[320];
    std::snprintf(line, sizeof line,
                  "listener + 2 host threads for %.0f s: %d captures handled, %.0f captures/s, "
                  "%d host sweeps, images decoded twice %zu; fresh handle 0x%lx before, 0x%lx "
                  "after; working set %s before, %s after",
                  kSeconds, laid, double(laid) / seconds, hostSweeps.load(), twice,
                  static_cast<unsigned long>(handleBefore), static_cast<unsigned long>(handleAfter),
                  Mib(setBefore).c_str(), Mib(setAfter).c_str());
    Gathered().concurrent = line;
}

TEST_F(World, StartStopCyclesWithSignalsLeakNoHandle) {
    constexpr int kCycles = 10000;
    // These two give the early cycles something to sweep. Once a sweep has taken them, the
    // remaining cycles measure little but starting, signalling and stopping.
    Put("CAP0020A.ISO");
    Put("T1.RAW");
    uintptr_t before = FreshHandleValue();
    SIZE_T setBefore = WorkingSetBytes();
    Clock::time_point start = Clock::now();
    int started = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // A failure breaks out instead of asserting, so the time and the leak figures are still
        // taken and printed for the cycles that did run.
        if (!StartWhenPossible(&Ledger::Callback, 10000)) {
            break;
        }
        ++started;
        Signal();
        // Even cycles signal twice, so the stop meets both a single signal and a repeated one.
        if (cycle % 2 == 0) {
            Signal();
        }
        Dll().stopListener();
        if (!WaitForListenerEnd(10000)) {
            break;
        }
    }
    double seconds = SecondsSince(start);
    uintptr_t after = FreshHandleValue();
    SIZE_T setAfter = WorkingSetBytes();
    EXPECT_EQ(started, kCycles);
    EXPECT_EQ(after, before);
    EXPECT_LT(setAfter, setBefore + kWorkingSetSlack);
    char line[256];
    // Windows handle values are multiples of 4, so the distance divided by 4 is a number of
    // handles: from 0x1A0 to 0x1A8 means two. The values are converted to signed first, so a drop
    // prints as a negative number.
    std::snprintf(line, sizeof line,
                  "%d start/stop cycles with signals between in %.1f s, handles leaked %ld; "
                  "working set %s before, %s after",
                  started, seconds, (long(after) - long(before)) / 4, Mib(setBefore).c_str(),
                  Mib(setAfter).c_str());
    Gathered().cycles = line;
}

TEST_F(World, AStopDuringADecoderRunTakesEffectAfterTheSweep) {
    // The sleep of 1500 ms leaves room for the stop and the 200 ms wait below while the decoder is
    // still running.
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoderBehaviour::SleepThenWriteReport, 1500));
    Put("CAP0021A.ISO");
    ASSERT_TRUE(StartWhenPossible(&Ledger::Callback, 10000));
    ASSERT_TRUE(Signal());
    // The stop must fall inside a decoder run, so it waits until the run has been recorded, for up
    // to about 20 s.
    for (int waited = 0; decoder.Runs().empty() && waited < 20000; waited += 5) {
        Sleep(5);
    }
    ASSERT_EQ(decoder.Runs().size(), 1u);
    EXPECT_EQ(Dll().stopListener(), 0);
    // The decoder still sleeps: the thread is in its sweep, not ended.
    EXPECT_FALSE(WaitForListenerEnd(200));
    // The decoder writes its report only after its sleep, so a notice at this point would mean the
    // sweep had not waited for it.
    EXPECT_EQ(Ledger::Instance().NoticeCount(), 0u);
    ASSERT_TRUE(WaitForListenerEnd(30000));
    std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].status, 0);
    EXPECT_FALSE(Has("CAP0021A.ISO"));
    Gathered().stopDuringDecode = "stop during a decoder run: listener ended after the sweep, "
                                  "report whole, image " +
                                  std::string(Has("CAP0021A.ISO") ? "kept" : "deleted");
}

// " -- FAILED" when a test whose full name begins with one of the prefixes failed.
std::string Verdict(std::initializer_list<const char*> prefixes) {
    const testing::UnitTest* unit = testing::UnitTest::GetInstance();
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
        const testing::TestSuite* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const testing::TestInfo* test = suite->GetTestInfo(t);
            std::string name = std::string(suite->name()) + "." + test->name();
            for (const char* prefix : prefixes) {
                // rfind with position 0 matches at the start of the name only, so "Mix/" picks the
                // instantiated cases and "World.AThousand" a single test. Tests left out by a
                // filter do not count as failed.
                if (name.rfind(prefix, 0) == 0 && test->result()->Failed()) {
                    return " -- FAILED";
                }
            }
        }
    }
    return "";
}

// gtest calls an environment's TearDown after the last test, so the results are final when Verdict
// reads them.
class PrintFigures : public testing::Environment {
public:
    void TearDown() override {
        const Figures& f = Gathered();
        const Ledger::Totals& totals = Ledger::Instance().totals;
        // The ledger's totals gather over the whole run, so a capture lost in any World test marks
        // this line, even when the Mix cases passed.
        std::string lost = totals.lost || totals.untrue ? " -- FAILED" : Verdict({"Mix/"});
        Summary("nothing-lost", Ledger::Instance().Figures() + lost);
        std::string outcomes;
        for (const std::string& outcome : f.decoderOutcomes) {
            outcomes += (outcomes.empty() ? "" : "; ") + outcome;
        }
        Summary("decoder-faults", outcomes + Verdict({"Faults/", "World.AMissingDecoder"}));
        Summary("load", f.load + "; " + f.burst + "; " + f.concurrent +
                            Verdict({"World.AThousand", "World.Signals", "World.ListenerAndHost"}));
        Summary("start-stop", f.cycles + "; " + f.stopDuringDecode +
                                  Verdict({"World.StartStop", "World.AStopDuring"}));
    }
};

// The initialiser runs before main, which registers the environment ahead of the test run without
// main knowing of it. gtest owns the object and deletes it.
const testing::Environment* const g_figures = testing::AddGlobalTestEnvironment(new PrintFigures);

} // namespace
