// The decoder launch against the test decoder (bin/fake-decoder/MORVO.exe),
// which logs how it was started and then behaves as its registry key says.
#include "capture/decoder_launch.h"

#include "config/settings.h"
#include "core/unique_handle.h"
#include "fakes/fake_decoder.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testfiles::NextFreeHandleSlots;
using testfiles::ProgramFolder;
using testfiles::RemoveTree;

std::string FakeDecoderFolder() {
    return ProgramFolder() + kFakeDecoderFolder;
}

// A folder of the test's own under the temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        m_root =
            std::string(temp) + "cdaudit-launch-" + std::to_string(GetCurrentProcessId()) + "\\";
        RemoveTree(m_root);
        CreateDirectoryA(m_root.c_str(), nullptr);
    }
    ~ScratchFolder() { RemoveTree(m_root); }
    // A new subfolder, with its trailing backslash.
    std::string Make(const std::string& name) const {
        const std::string folder = m_root + name + "\\";
        CreateDirectoryA(folder.c_str(), nullptr);
        return folder;
    }
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

bool WriteFile(const std::string& path, const std::string& bytes) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                &written, nullptr) &&
                    written == bytes.size();
    return ok;
}

std::string ReadWholeFile(const std::string& path) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got != 0)
        text.append(chunk, got);
    return text;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

CKwString DriveString(int length, const char* chars) {
    CKwString drive;
    drive.Assign(length, chars);
    return drive;
}

class LaunchImageDecoderTest : public testing::Test {
protected:
    void SetUp() override {
        capture = scratch.Make("capture");
        log = scratch.Root() + "runs.log";
        ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, FakeDecoderFolder()));
        ASSERT_TRUE(registry.DeleteValue(kProductKey, kDecoderTimeoutValue));
        ASSERT_TRUE(Behave(FakeDecoderBehaviour::WriteReport, 0));
        ASSERT_TRUE(registry.SetString(kFakeDecoderKey, kFakeDecoderLogValue, log));
        ASSERT_TRUE(WriteFile(capture + image, "not really a disc image"));
    }

    bool Behave(FakeDecoderBehaviour behaviour, DWORD sleepMs) {
        return registry.SetDword(kFakeDecoderKey, kFakeDecoderBehaviourValue,
                                 static_cast<DWORD>(behaviour)) &&
               registry.SetDword(kFakeDecoderKey, kFakeDecoderSleepValue, sleepMs);
    }

    DecoderOutcome Launch(const CKwString& drive = CKwString()) {
        return LaunchWithCode(drive).outcome;
    }
    DecoderRun LaunchWithCode(const CKwString& drive = CKwString()) {
        return LaunchImageDecoder(capture.c_str(), image.c_str(), report.c_str(), drive);
    }

    std::vector<FakeDecoderRun> Runs() const { return ReadFakeDecoderRuns(log); }

    RegistryGuard registry;
    ScratchFolder scratch;
    std::string capture;
    std::string log;
    std::string image = "CAP0001F.ISO";
    std::string report = "CAP0001F.ISO.xml";
};

struct CommandLineCase {
    const char* name;
    const char* installFolder; // under the scratch folder; null: the built test decoder's folder
    const char* image;
    const char* report;
    CKwString drive;
    const char* expectedArguments; // after "<install folder>\MORVO.exe "
};

TEST_F(LaunchImageDecoderTest, PassesTheNamesUnquotedWithTheCaptureFolderAsCurrentDirectory) {
    const CommandLineCase cases[] = {
        {"empty drive string", nullptr, "CAP0001F.ISO", "CAP0001F.ISO.xml", CKwString(),
         "CAP0001F.ISO,CAP0001F.ISO.xml"},
        {"one-character drive string", nullptr, "CAP0001F.ISO", "CAP0001F.ISO.xml",
         DriveString(1, "E"), "CAP0001F.ISO,CAP0001F.ISO.xml,E"},
        // The driver answered with a zero byte: it ends the text after the comma.
        {"zero-byte drive string", nullptr, "CAP0001F.ISO", "CAP0001F.ISO.xml",
         DriveString(1, "\0"), "CAP0001F.ISO,CAP0001F.ISO.xml,"},
        {"blanks and commas in the install folder and the names", "Audit Tools, v2",
         "my disc, 1.ISO", "my disc, 1.ISO.xml", DriveString(1, "F"),
         "my disc, 1.ISO,my disc, 1.ISO.xml,F"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string install = FakeDecoderFolder();
        if (c.installFolder) {
            install = scratch.Make(c.installFolder);
            install.pop_back();
            ASSERT_TRUE(CopyFileA((FakeDecoderFolder() + "\\MORVO.exe").c_str(),
                                  (install + "\\MORVO.exe").c_str(), FALSE));
            ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, install));
        }
        image = c.image;
        report = c.report;
        ASSERT_TRUE(WriteFile(capture + image, "image bytes"));
        DeleteFileA(log.c_str());

        EXPECT_EQ(Launch(c.drive), DecoderOutcome::Ended);

        const std::vector<FakeDecoderRun> runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].commandLine, install + "\\MORVO.exe " + c.expectedArguments);
        // The folder goes in with its backslash; the platform reports it without.
        EXPECT_EQ(runs[0].currentDirectory + "\\", capture);
        EXPECT_TRUE(Exists(capture + report)) << "report written into the capture folder";
    }
}

// Given the held image and a report file, the decoder works on exactly those
// through inherited copies of the two handles, whatever the command line's
// names say, and inherits no other handle of the host, inheritable or not.
TEST_F(LaunchImageDecoderTest, HandsDownTheTwoFilesAndNoOtherHandle) {
    ASSERT_TRUE(WriteFile(capture + "decoy.ISO", "decoy bytes"));
    image = "decoy.ISO"; // what the command line says
    const kw::UniqueFile held(CreateFileA((capture + "CAP0001F.ISO").c_str(), GENERIC_READ,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const kw::UniqueFile draft(CreateFileA((capture + "draft.tmp").c_str(),
                                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const kw::UniqueHandle stray(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(held && draft && stray);
    ASSERT_TRUE(registry.SetDword(kFakeDecoderKey, kFakeDecoderProbeHandleValue,
                                  DWORD(reinterpret_cast<uintptr_t>(stray.Get()))));

    const DecoderRun run = LaunchImageDecoder(capture.c_str(), image.c_str(), report.c_str(),
                                              CKwString(), held.Get(), draft.Get());

    EXPECT_EQ(run.outcome, DecoderOutcome::Ended);
    const std::vector<FakeDecoderRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].handedFiles);
    EXPECT_FALSE(runs[0].probeInherited) << "an inheritable handle of the host reached the decoder";
    EXPECT_EQ(WaitForSingleObject(stray.Get(), 0), DWORD(WAIT_TIMEOUT));
    std::string written(4096, '\0');
    DWORD got = 0;
    LARGE_INTEGER start = {};
    ASSERT_TRUE(SetFilePointerEx(draft.Get(), start, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(draft.Get(), written.data(), DWORD(written.size()), &got, nullptr));
    written.resize(got);
    EXPECT_NE(written.find("content: not really a disc image"), std::string::npos) << written;
    EXPECT_FALSE(Exists(capture + report)) << "the decoder wrote by name";
    // Without the two files the decoder goes by the names, as by hand.
    DeleteFileA(log.c_str());
    image = "CAP0001F.ISO";
    EXPECT_EQ(Launch(), DecoderOutcome::Ended);
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_FALSE(Runs()[0].handedFiles);
}

TEST_F(LaunchImageDecoderTest, ReturnsOnlyAfterTheDecoderHasEnded) {
    ASSERT_TRUE(Behave(FakeDecoderBehaviour::SleepThenWriteReport, 1500));
    const std::vector<HANDLE> slots = NextFreeHandleSlots();

    EXPECT_EQ(Launch(DriveString(1, "E")), DecoderOutcome::Ended);

    // The decoder writes its report just before it ends.
    const std::string text = ReadWholeFile(capture + report);
    EXPECT_NE(text.find(kFakeVolumeIdentifier), std::string::npos);
    EXPECT_TRUE(text.ends_with("</ISOXML>\n"));
    EXPECT_EQ(NextFreeHandleSlots(), slots) << "process and thread handles closed";
}

// The exit code is the decoder's word on the report; a crash or a refusal
// must come through as the code it is.
TEST_F(LaunchImageDecoderTest, HandsOnTheDecodersExitCode) {
    struct Case {
        const char* name;
        FakeDecoderBehaviour behaviour;
        bool nameTaken; // a file already holds the report name
        DWORD exitCode;
        bool reportWritten;
    };
    const Case cases[] = {
        {"report written", FakeDecoderBehaviour::WriteReport, false, 0, true},
        {"nothing written", FakeDecoderBehaviour::WriteNothing, false, 0, false},
        {"crash", FakeDecoderBehaviour::Crash, false, 0xC0000005, false},
        {"report name taken", FakeDecoderBehaviour::WriteReport, true, kFakeExitNotWritten, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Behave(c.behaviour, 0));
        DeleteFileA((capture + report).c_str());
        if (c.nameTaken) {
            ASSERT_TRUE(WriteFile(capture + report, "planted"));
        }
        DeleteFileA(log.c_str());
        const DecoderRun run = LaunchWithCode();
        EXPECT_EQ(run.outcome, DecoderOutcome::Ended);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(Runs().size(), 1u);
        EXPECT_EQ(ReadWholeFile(capture + report).find(kFakeVolumeIdentifier) != std::string::npos,
                  c.reportWritten);
    }
}

TEST_F(LaunchImageDecoderTest, ReportsADecoderThatCannotBeStartedAndKeepsNoHandles) {
    struct Case {
        const char* name;
        bool removeSetting; // else the setting names a folder without MORVO.exe
    };
    const Case cases[] = {{"no MORVO.exe in the install folder", false},
                          {"no install folder setting", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeSetting) {
            ASSERT_TRUE(registry.DeleteValue(kProductKey, kInstallFolderValue));
        } else {
            std::string empty = scratch.Make("empty install");
            empty.pop_back();
            ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, empty));
        }
        const std::vector<HANDLE> slots = NextFreeHandleSlots();
        EXPECT_EQ(Launch(), DecoderOutcome::NotStarted);
        EXPECT_EQ(NextFreeHandleSlots(), slots);
        EXPECT_TRUE(Runs().empty());
    }
}

// Only an absolute local folder: an empty or relative one would start a
// program from the current drive's root or folder, a UNC one from elsewhere.
TEST_F(LaunchImageDecoderTest, StartsNoDecoderFromAFolderThatIsNotAbsoluteAndLocal) {
    const char* folders[] = {
        "",          "bin",        "\\",        "\\server\\share", "\\\\?\\C:\\Windows",
        "\\\\.\\C:", "C:relative", "1:\\digits"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, folder));
        DeleteFileA(log.c_str());
        EXPECT_EQ(Launch(), DecoderOutcome::NotStarted);
        EXPECT_TRUE(Runs().empty());
    }
    for (const char* path : {"C:\\x", "z:\\", "Q:\\a b\\c"}) {
        EXPECT_TRUE(IsAbsoluteLocalPath(path)) << path;
    }
}

bool RunningUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The decoder runs in a job that ends it with the library's process and caps
// its memory at "DecoderMemoryLimit" MiB (absent or 0: 1024). Wine 8 puts the
// process in the job but answers a query of the job's limits with none set,
// and does not enforce the memory limit: there only the job itself is checked.
TEST_F(LaunchImageDecoderTest, RunsTheDecoderInAJobWithTheMemoryLimit) {
    struct Case {
        const char* name;
        bool set;
        DWORD mebibytes;
        unsigned long long expectedBytes;
    };
    const Case cases[] = {{"absent", false, 0, 1024ull << 20},
                          {"zero", true, 0, 1024ull << 20},
                          {"set", true, 64, 64ull << 20},
                          {"beyond 4 GiB", true, 8192, 8192ull << 20}};
    const bool wine = RunningUnderWine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            ASSERT_TRUE(registry.SetDword(kProductKey, kDecoderMemoryLimitValue, c.mebibytes));
        } else {
            ASSERT_TRUE(registry.DeleteValue(kProductKey, kDecoderMemoryLimitValue));
        }
        DeleteFileA((capture + report).c_str());
        DeleteFileA(log.c_str());
        ASSERT_EQ(Launch(), DecoderOutcome::Ended);
        const std::vector<FakeDecoderRun> runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].inJob);
        if (wine) {
            continue;
        }
        EXPECT_TRUE(runs[0].killOnJobClose);
        // A 32-bit process's limit is a SIZE_T: beyond 4 GiB it is the
        // largest one the job takes.
        const unsigned long long expected = sizeof(SIZE_T) == 4 && c.expectedBytes > 0xFFFF0000ull
                                                ? 0xFFFF0000ull
                                                : c.expectedBytes;
        EXPECT_EQ(runs[0].jobMemoryLimit, expected);
    }

    // Four times the limit: refused where the limit is enforced.
    ASSERT_TRUE(registry.SetDword(kProductKey, kDecoderMemoryLimitValue, 64));
    ASSERT_TRUE(Behave(FakeDecoderBehaviour::CommitMemory, 256));
    DeleteFileA((capture + report).c_str());
    const DecoderRun greedy = LaunchWithCode();
    ASSERT_EQ(greedy.outcome, DecoderOutcome::Ended);
    std::printf("a decoder committing 256 MiB under a 64 MiB limit: exit %lu (%s)\n",
                static_cast<unsigned long>(greedy.exitCode),
                greedy.exitCode == DWORD(kFakeExitOutOfMemory) ? "refused" : "not refused");
    if (!wine) {
        EXPECT_EQ(greedy.exitCode, DWORD(kFakeExitOutOfMemory));
    }
}

TEST_F(LaunchImageDecoderTest, TheDecoderEndsWithTheLibrarysProcess) {
    ASSERT_TRUE(Behave(FakeDecoderBehaviour::Sleep, 120000));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    kw::UniqueProcessInformation child;
    // The folder's trailing backslash is doubled, or it would escape the quote.
    std::string command =
        "\"" + ProgramFolder() + "launch_child.exe\" \"" + capture + "\\\" " + image + " " + report;
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, child.Put()));
    std::vector<FakeDecoderRun> runs;
    for (int i = 0; i < 400 && runs.empty(); ++i) {
        Sleep(50);
        runs = Runs();
    }
    ASSERT_EQ(runs.size(), 1u) << "the decoder never started";
    const kw::UniqueProcess decoder(OpenProcess(SYNCHRONIZE, FALSE, runs[0].processId));
    ASSERT_NE(decoder.Get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(decoder.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    TerminateProcess(child.Process(), 9);
    WaitForSingleObject(child.Process(), 10000);
    EXPECT_EQ(WaitForSingleObject(decoder.Get(), 10000), WAIT_OBJECT_0)
        << "the decoder outlived its host";
    TerminateProcess(decoder.Get(), 1); // leave nothing behind if it did
}

TEST_F(LaunchImageDecoderTest, TerminatesADecoderThatOutlastsTheTimeout) {
    ASSERT_TRUE(registry.SetDword(kProductKey, kDecoderTimeoutValue, 1));
    ASSERT_TRUE(Behave(FakeDecoderBehaviour::HalfReportThenSleep, 120000));
    const std::vector<HANDLE> slots = NextFreeHandleSlots();

    EXPECT_EQ(Launch(), DecoderOutcome::TimedOut);

    EXPECT_EQ(NextFreeHandleSlots(), slots);
    const std::vector<FakeDecoderRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const kw::UniqueProcess process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, runs[0].processId));
    if (process) {
        // Still known to the system only because something holds it: it must have ended.
        EXPECT_EQ(WaitForSingleObject(process.Get(), 0), WAIT_OBJECT_0) << "decoder still running";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process.Get(), &code));
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_TIMEOUT));
    }
}

TEST_F(LaunchImageDecoderTest, ReadsTheTimeoutAfreshAndTakesZeroAsTheDefault) {
    ASSERT_TRUE(registry.SetDword(kProductKey, kDecoderTimeoutValue, 1));
    ASSERT_TRUE(Behave(FakeDecoderBehaviour::SleepThenWriteReport, 2500));
    EXPECT_EQ(Launch(), DecoderOutcome::TimedOut);
    EXPECT_FALSE(Exists(capture + report));

    // 0 is not "no wait": the default holds.
    ASSERT_TRUE(registry.SetDword(kProductKey, kDecoderTimeoutValue, 0));
    EXPECT_EQ(Launch(), DecoderOutcome::Ended);
    EXPECT_TRUE(Exists(capture + report));
}

} // namespace
