// A host process sweeping real captures with the real MORVO.exe is ended from
// outside at random moments. After each kill one sweep by a fresh process
// must leave the folder sound: every report whole, no temporary file, and
// every capture laid down either still there (kept as NAME.undecoded counts)
// or named by a whole report.
// The image comes from the calling script: CRASH_POINTS_IMAGE (Unix path).
#include "reliability/reliability_world.h"

#include <tlhelp32.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/unique_handle.h"

using namespace reliability;

namespace {

// One round per kill. The average at the end divides by this, so it must stay above zero.
constexpr int kKills = 200;
constexpr DWORD kSweepWaitMs = 60000;

// Wine shows the Unix root as drive Z:, so "/tmp/a.iso" becomes "Z:\tmp\a.iso".
std::string WindowsPathOfUnix(const std::string& unix) {
    std::string path = "Z:" + unix;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A report writer's temporary file: "~MRV...tmp".
bool IsTemporaryName(const std::string& name) {
    // More than 8 characters, so that the prefix and the ending cannot overlap: "~MRV.tmp" (8) is
    // refused, "~MRV1.tmp" (9) passes. Case is ignored.
    return name.size() > 8 && _strnicmp(name.c_str(), "~MRV", 4) == 0 &&
           _stricmp(name.c_str() + name.size() - 4, ".tmp") == 0;
}

// Decoders whose host was killed and that still exist: they must end with
// their host. Ended here, so they hold no test's output open.
size_t EndLeftoverDecoders(const std::set<DWORD>& killedHosts) {
    // Fails as INVALID_HANDLE_VALUE, as CreateFile does.
    const kw::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // The recorded failure keeps this 0 from passing as "no decoder left".
    if (!snapshot) {
        ADD_FAILURE() << "no process snapshot";
        return 0;
    }
    size_t left = 0;
    PROCESSENTRY32 entry = {};
    // Process32First refuses an entry whose dwSize is not set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.Get(), &entry); more;
         more = Process32Next(snapshot.Get(), &entry)) {
        // The snapshot keeps the id of the process that started an entry even after that parent
        // has ended, so a killed host's decoder can still be matched.
        if (_stricmp(entry.szExeFile, "MORVO.exe") != 0 ||
            killedHosts.count(entry.th32ParentProcessID) == 0) {
            continue;
        }
        // Counted before the attempt to end it, so a decoder that cannot be opened still counts as
        // left over.
        ++left;
        const kw::UniqueProcess process(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        // Empty when the process ended by itself after the snapshot was taken.
        if (process) {
            TerminateProcess(process.Get(), 9);
        }
    }
    return left;
}

// The process is empty when the start failed. The id is a plain number and stays usable after the
// handle is reset.
struct Child {
    kw::UniqueProcess process;
    DWORD id = 0;
};

// Starts one sweep and returns at once; the caller waits for it or kills it. The folder and
// settings are not on the command line but in the registry, where SetUp put them.
Child StartSweep() {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // This handle closes when the function returns; the child goes on with the copy it inherited.
    const kw::UniqueFile nul(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    startup.hStdOutput = nul.Get();
    startup.hStdError = nul.Get();
    // Opened without security attributes, the handle is not inheritable, and the child would get
    // no usable output without this flag.
    SetHandleInformation(nul.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION info = {};
    // Quoted because the program folder may hold spaces. The string is not const, as
    // CreateProcessA takes a writable command line.
    std::string command = "\"" + ProgramFolder() + "morvo-host.exe\" sweep";
    Child child;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
        // The thread handle is not needed, but it is ours to close.
        const kw::UniqueThread thread(info.hThread);
        child.process.Reset(info.hProcess);
        child.id = info.dwProcessId;
    }
    return child;
}

// Keeps the folder, the image bytes and the registry settings of one test. Sweeps run in processes
// of their own, so what the test knows of them comes from their process handles and the files they
// leave.
class CrashPoints : public testing::Test {
protected:
    void SetUp() override {
        const char* image = std::getenv("CRASH_POINTS_IMAGE");
        // Must stand before the path is built: a std::string cannot be made from a null pointer.
        ASSERT_NE(image, nullptr) << "the script names the image";
        imageBytes = ReadBytes(WindowsPathOfUnix(image));
        ASSERT_FALSE(imageBytes.empty());
        char full[MAX_PATH];
        const std::string fresh = FreshFolder("crash-points");
        // A full path, since it is stored in the registry and read there by other processes.
        ASSERT_GT(GetFullPathNameA(fresh.c_str(), MAX_PATH, full, nullptr), 0u);
        folder = full;
        ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", folder));
        const std::string programs = ProgramFolder();
        // ProgramFolder ends in a backslash, which is cut off for this value.
        ASSERT_TRUE(
            registry.SetString(kProductKey, "Software", programs.substr(0, programs.size() - 1)));
        ASSERT_TRUE(registry.DeleteValue(kProductKey, "ISOSave"));
        ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", 30));
    }

    // Runs one sweep to its end; false when it did not end in time.
    bool SweepToTheEnd() {
        // A sweep that outlasts kSweepWaitMs is ended here, so that it is not left working in the
        // folder during the next round.
        Child child = StartSweep();
        if (!child.process) {
            return false;
        }
        const bool ended = WaitForSingleObject(child.process.Get(), kSweepWaitMs) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(child.process.Get(), 9);
        }
        return ended;
    }

    // Ends in a backslash; file names are appended to it directly.
    std::string folder;
    std::string imageBytes;
    RegistryGuard registry;
};

// Times one undisturbed sweep, then repeats: lay one image and two tracks, start a sweep, kill it
// after a random delay, run a fresh sweep to its end. The folder is not emptied between rounds, so
// one check after the last round covers what all of them left.
TEST_F(CrashPoints, AfterAKillAtAnyMomentOneFreshSweepLeavesTheFolderSound) {
    // How long one sweep of a round's captures takes: kills fall within it.
    ASSERT_TRUE(WriteBytes(folder + "WARM.ISO", imageBytes));
    ASSERT_TRUE(WriteBytes(folder + "WARM.RAW", std::string(4096, 'p')));
    const DWORD start = GetTickCount();
    ASSERT_TRUE(SweepToTheEnd());
    // At least 20 ms, as GetTickCount moves in coarse steps and a very short sweep could measure
    // as 0.
    const DWORD sweepMs = std::max<DWORD>(GetTickCount() - start, 20);
    ASSERT_FALSE(Exists(folder + "WARM.ISO")) << "the sound sweep must dispose of its image";

    // A fixed seed gives the same series of delays in each run; where in the sweep a kill lands
    // still varies with the machine's load.
    std::mt19937 random(20241224);
    // Reaches half as far again as the measured sweep: 400 ms gives delays of 0 to 600 ms. About a
    // third fall past the measured time, so slower sweeps are hit near their end too.
    std::uniform_int_distribution<DWORD> moment(0, sweepMs + sweepMs / 2);
    std::vector<std::string> images, tracks;
    std::set<DWORD> killedHosts;
    DWORD freshMs = 0;
    size_t notWhole = 0, temporaries = 0, lost = 0, killedWhileRunning = 0, freshFailed = 0;
    for (int round = 0; round < kKills; ++round) {
        char name[32];
        std::snprintf(name, sizeof name, "CAP%04d.ISO", round);
        ASSERT_TRUE(WriteBytes(folder + name, imageBytes));
        images.push_back(name);
        for (int track = 0; track < 2; ++track) {
            std::snprintf(name, sizeof name, "T%04d-%d.RAW", round, track);
            ASSERT_TRUE(WriteBytes(folder + name, std::string(1000 + 100 * track, 'p')));
            tracks.push_back(name);
        }

        Child child = StartSweep();
        ASSERT_NE(child.process.Get(), nullptr);
        Sleep(moment(random));
        // A wait of 0 ms merely asks: WAIT_TIMEOUT means that the sweep was still running when its
        // moment came.
        if (WaitForSingleObject(child.process.Get(), 0) == WAIT_TIMEOUT) {
            ++killedWhileRunning;
        }
        TerminateProcess(child.process.Get(), 9);
        // TerminateProcess returns before the process is gone. Without this wait the fresh sweep
        // could overlap with the dying one.
        WaitForSingleObject(child.process.Get(), 10000);
        child.process.Reset();
        killedHosts.insert(child.id);

        const DWORD freshStart = GetTickCount();
        const bool ended = SweepToTheEnd();
        freshMs += GetTickCount() - freshStart;
        // Recorded without stopping the test, so the remaining rounds still run and count.
        if (!ended) {
            ++freshFailed;
            ADD_FAILURE() << "round " << round << ": the fresh sweep did not end";
        }
    }

    // Looked for once, after the last round, so even the last killed host's decoder had the length
    // of a fresh sweep in which to end.
    const size_t leftoverDecoders = EndLeftoverDecoders(killedHosts);
    EXPECT_EQ(leftoverDecoders, 0u) << "decoders outlived their killed host";

    // The folder as the last fresh sweep left it.
    size_t trackEntries = 0;
    std::set<std::string> names;
    for (const std::string& entry : ListFiles(folder)) {
        names.insert(entry);
        if (IsTemporaryName(entry)) {
            ++temporaries;
            ADD_FAILURE() << "temporary file left: " << entry;
        }
        if (EndsWith(entry, ".xml")) {
            const std::string text = ReadBytes(folder + entry);
            if (!IsWholeReport(text)) {
                ++notWhole;
                ADD_FAILURE() << "not a whole report: " << entry;
            } else if (text.find("<directory name=\"Audio or raw data\"") != std::string::npos) {
                trackEntries += CountOf(text, "<file name=\"Track");
            }
        }
    }
    size_t kept = 0, reported = 0, tracksGone = 0;
    for (const std::string& image : images) {
        // A capture still present counts as kept even if a report names it as well. For
        // CAP0007.ISO the names tried are CAP0007.ISO, CAP0007.ISO.undecoded and CAP0007.ISO.xml.
        if (names.count(image) || names.count(image + ".undecoded")) {
            ++kept;
        } else if (names.count(image + ".xml") &&
                   IsWholeReport(ReadBytes(folder + image + ".xml"))) {
            ++reported;
        } else {
            ++lost;
            ADD_FAILURE() << image << " is gone and no report names it";
        }
    }
    // One audio report can cover several tracks, so a track has no report name of its own to look
    // for. Tracks are therefore compared by totals.
    for (const std::string& track : tracks) {
        if (names.count(track)) {
            ++kept;
        } else {
            ++tracksGone;
        }
    }
    // A deleted track must be an entry of some whole audio report.
    if (tracksGone > trackEntries) {
        // With 390 tracks gone and 388 entries in whole reports, 2 count as lost.
        lost += tracksGone - trackEntries;
        ADD_FAILURE() << tracksGone << " tracks deleted, " << trackEntries
                      << " track entries in whole audio reports";
    }
    // The smaller of the two, so that reported, kept and lost add up to the number of captures
    // laid down.
    reported += std::min(tracksGone, trackEntries);

    char line[600];
    std::snprintf(line, sizeof line,
                  "%d kills of a sweeping morvo-host (real MORVO.exe) at random moments within "
                  "0-%lu ms (%zu while it ran), each followed by one sweep by a fresh process: "
                  "reports not whole %zu, temporary files left %zu, captures lost %zu of %zu "
                  "(reported %zu, kept %zu), decoders outliving their host %zu, fresh sweeps "
                  "that did not end %zu (%lu ms each on average)%s",
                  kKills, static_cast<unsigned long>(sweepMs + sweepMs / 2), killedWhileRunning,
                  notWhole, temporaries, lost, images.size() + tracks.size(), reported, kept,
                  leftoverDecoders, freshFailed, static_cast<unsigned long>(freshMs / kKills),
                  HasFailure() ? " -- FAILED" : "");
    // Reached after failed EXPECTs, but not after a failed ASSERT, which leaves the test at once.
    Summary("crash-points", line);
}

} // namespace
