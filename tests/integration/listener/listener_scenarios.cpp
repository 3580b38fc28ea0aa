// The listener thread through the DLL's exports: the driver's named event,
// signalled from this process or from another one, and the stop.
#include "core/unique_handle.h"
#include "integration/listener/listener_support.h"

#include <atomic>
#include <regex>
#include <thread>

using namespace scenario;

namespace {

int g_otherCalls = 0;
void __cdecl OtherCallback(int, const char*) {
    ++g_otherCalls;
}

std::string TimeText(const FILETIME& time) {
    SYSTEMTIME calendar;
    FileTimeToSystemTime(&time, &calendar);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", calendar.wYear,
                  calendar.wMonth, calendar.wDay, calendar.wHour, calendar.wMinute,
                  calendar.wSecond);
    return text;
}

FILETIME CreationTime(const std::string& path) {
    FILETIME creation = {};
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    GetFileTime(file.Get(), &creation, nullptr, nullptr);
    return creation;
}

TEST_F(Listener, OneCaptureEventFromSignalToReports) {
    Put("CAP0001F.ISO", "image bytes");
    Put("Track01.RAW", std::string(31752, 'a'));
    Put("Track02.RAW", std::string(59976, 'b'));
    std::string created1 = TimeText(CreationTime(Path("Track01.RAW")));
    std::string created2 = TimeText(CreationTime(Path("Track02.RAW")));
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);

    // The driver's part, played by another process.
    ASSERT_EQ(RunProgram("morvo-burn.exe signal"), 0u);
    ASSERT_TRUE(Notices::Instance().WaitFor(2, 60000));

    // The image's notice comes during the walk, the audio report's after it,
    // both on the listener's thread.
    std::vector<Notice> notices = Notices::Instance().Take();
    std::vector<Notice> expected = {{0, "CAP0001F.ISO.xml", 0}, {0, "Track01.RAW.xml", 0}};
    EXPECT_EQ(notices, expected);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].thread, GetCurrentThreadId());
    EXPECT_EQ(notices[0].thread, notices[1].thread);

    std::vector<FakeDecoder::Run> runs = decoder.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].commandLine,
              decoder.InstallFolder() + "\\MORVO.exe CAP0001F.ISO,CAP0001F.ISO.xml,E");
    EXPECT_EQ(runs[0].currentDirectory + "\\", folder);

    std::string report = Read("Track01.RAW.xml");
    std::smatch start;
    ASSERT_TRUE(std::regex_search(report, start, std::regex("param=\"([-0-9: ]{19})\""))) << report;
    const std::string started = start[1];
    EXPECT_EQ(report, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                      "<ISOXML>\n"
                      "<ISOHeader>\n"
                      "<VolumeCreationDateAndTime param=\"" +
                          started +
                          "\" />\n"
                          "<VolumeModificationDateAndTime param=\"" +
                          started +
                          "\" />\n"
                          "</ISOHeader>\n"
                          "<dir>\n"
                          "<directory name=\"Audio or raw data\" time=\"" +
                          started +
                          "\">\n"
                          "<file name=\"Track01\" size=\"31752\" time=\"" +
                          created1 +
                          "\"/>\n"
                          "<file name=\"Track02\" size=\"28224\" time=\"" +
                          created2 + "\"/>\n" + AudioTail("E", true));
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted({"CAP0001F.ISO.xml", "Track01.RAW.xml"}));
}

TEST_F(Listener, ASecondStartReturnsZeroAndKeepsTheFirstCallback) {
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    g_otherCalls = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Dll().startListener(&OtherCallback), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));

    Put("Track01.RAW");
    ASSERT_TRUE(Signal());
    ASSERT_TRUE(Notices::Instance().WaitFor(1, 30000));
    EXPECT_EQ(g_otherCalls, 0);
}

TEST_F(Listener, AStopWithoutAListenerChangesNothing) {
    EXPECT_EQ(Dll().stopListener(), 0);
    EXPECT_EQ(Dll().stopListener(), 0);
    // The next start works as a first one.
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    Put("Track01.RAW");
    ASSERT_TRUE(Signal());
    EXPECT_TRUE(Notices::Instance().WaitFor(1, 30000));
}

TEST_F(Listener, AStopAndASignalTogetherEndTheThreadWithoutASweep) {
    Gate gate;
    Put("CAP0008A.ISO");
    Notices::Instance().OnNotice([&](const Notice&) { gate.Hold(); });
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    ASSERT_TRUE(Signal());
    ASSERT_TRUE(gate.WaitUntilHeld(30000));

    // Both arrive while the thread is busy; at its next wait both are set.
    ASSERT_TRUE(Signal());
    EXPECT_EQ(Dll().stopListener(), 0);
    DWORD requests = Service().Requests();
    gate.Release();

    ASSERT_TRUE(WaitForListenerEnd(30000));
    EXPECT_EQ(Service().Requests(), requests);
    EXPECT_EQ(Notices::Instance().Count(), 1u);
}

TEST_F(Listener, SignalsDuringOneSweepCauseExactlyOneFurtherSweep) {
    SetIsoSave(1); // the track stays, so every sweep reports it
    Gate gate;
    Put("Track01.RAW");
    Notices::Instance().OnNotice([&](const Notice&) {
        if (Notices::Instance().Count() == 1) {
            gate.Hold();
        }
    });
    DWORD requests = Service().Requests();
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    ASSERT_TRUE(Signal());
    ASSERT_TRUE(gate.WaitUntilHeld(30000));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Signal());
    }
    gate.Release();

    ASSERT_TRUE(Notices::Instance().WaitFor(2, 30000));
    Dll().stopListener();
    ASSERT_TRUE(WaitForListenerEnd(30000));
    EXPECT_EQ(Notices::Instance().Count(), 2u);
    EXPECT_EQ(Service().Requests(), requests + 2);
}

TEST_F(Listener, AStopDuringADecoderRunTakesEffectAfterTheSweep) {
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoder::Behaviour::SleepThenWriteReport, 2000));
    Put("CAP0009B.ISO");
    bool stopped = false;
    std::vector<bool> stoppedAtNotice;
    Notices::Instance().OnNotice([&](const Notice&) { stoppedAtNotice.push_back(stopped); });
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    ASSERT_TRUE(Signal());
    ASSERT_TRUE(decoder.WaitForRuns(1, 30000));

    EXPECT_EQ(Dll().stopListener(), 0);
    stopped = true;
    // The old listener still exists until its sweep is over.
    EXPECT_EQ(Dll().startListener(&Notices::Record), 0);

    ASSERT_TRUE(Notices::Instance().WaitFor(1, 30000));
    EXPECT_EQ(stoppedAtNotice, std::vector<bool>{true});
    EXPECT_TRUE(Has("CAP0009B.ISO.xml"));
    EXPECT_FALSE(Has("CAP0009B.ISO"));
    // Once it has ended, a start works again.
    EXPECT_TRUE(StartWhenPossible(&Notices::Record, 30000));
}

TEST_F(Listener, StartStopCyclesLeakNoHandle) {
    // Measured each time with one listener running, so that a start that
    // returns 1 is the proof that the thread before it has ended.
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    uintptr_t before = FreshHandleValue();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_EQ(Dll().stopListener(), 0);
        ASSERT_TRUE(StartWhenPossible(&Notices::Record, 10000)) << "cycle " << cycle;
    }
    EXPECT_EQ(FreshHandleValue(), before);
}

TEST_F(Listener, StopsRacingTheThreadsEndNeverSignalSomeoneElsesHandle) {
    // A stop that read the stop handle before the thread closed it would
    // signal whatever object gets that handle value next: here, an event of a
    // bystander that nobody else knows.
    std::atomic<bool> done{false};
    std::atomic<int> strays{0};
    std::thread stopper([&] {
        while (!done) {
            Dll().stopListener();
            SwitchToThread();
        }
    });
    std::thread bystander([&] {
        while (!done) {
            const kw::UniqueEvent event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            SwitchToThread();
            if (WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0) {
                ++strays;
            }
        }
    });
    int cycles = 0;
    for (; cycles < 1000 && strays == 0; ++cycles) {
        if (!StartWhenPossible(&Notices::Record, 10000)) {
            break;
        }
    }
    done = true;
    stopper.join();
    bystander.join();
    EXPECT_EQ(cycles, 1000);
    EXPECT_EQ(strays, 0);
}

TEST_F(Listener, AWaitThatFailsEndsTheThreadInsteadOfSpinning) {
    // A mutex under the event's name: opening the driver event fails, and so
    // does every wait on it.
    kw::UniqueHandle squatter(CreateMutexA(nullptr, FALSE, "MorvoISO"));
    ASSERT_NE(squatter.Get(), nullptr);
    Put("Track01.RAW");
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    // The thread ends by itself and empties the stop handle.
    bool ended = StartWhenPossible(&Notices::Record, 10000);
    squatter.Reset();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(StartWhenPossible(&Notices::Record, 10000));

    EXPECT_TRUE(Notices::Instance().Take().empty());
    EXPECT_TRUE(Has("Track01.RAW"));
}

TEST_F(Listener, AThreadThatCannotStartLeavesTheListenerStartable) {
    uintptr_t before = FreshHandleValue();
    int started = -1;
    {
        AddressSpaceHog hog; // no room left for a thread's stack
        started = Dll().startListener(&Notices::Record);
    }
    ASSERT_EQ(started, 0);
    EXPECT_EQ(FreshHandleValue(), before);
    EXPECT_EQ(Dll().startListener(&Notices::Record), 1);
}

} // namespace
