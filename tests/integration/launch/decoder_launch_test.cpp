// The decoder launch against the test decoder (bin/fake-decoder/MORVO.exe),
// which logs how it was started and then behaves as its registry key says.
#include "capture/decoder_launch.h"

#include "config/settings.h"
#include "fakes/fake_decoder.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadWholeFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got != 0)
        text.append(chunk, got);
    CloseHandle(file);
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

TEST_F(LaunchImageDecoderTest, CountsADecoderThatCrashesOrWritesNothingAsEnded) {
    const FakeDecoderBehaviour behaviours[] = {FakeDecoderBehaviour::Crash,
                                               FakeDecoderBehaviour::WriteNothing};
    for (FakeDecoderBehaviour behaviour : behaviours) {
        SCOPED_TRACE(static_cast<int>(behaviour));
        ASSERT_TRUE(Behave(behaviour, 0));
        DeleteFileA(log.c_str());
        EXPECT_EQ(Launch(), DecoderOutcome::Ended);
        EXPECT_EQ(Runs().size(), 1u);
        EXPECT_FALSE(Exists(capture + report));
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

TEST_F(LaunchImageDecoderTest, TerminatesADecoderThatOutlastsTheTimeout) {
    ASSERT_TRUE(registry.SetDword(kProductKey, kDecoderTimeoutValue, 1));
    ASSERT_TRUE(Behave(FakeDecoderBehaviour::HalfReportThenSleep, 120000));
    const std::vector<HANDLE> slots = NextFreeHandleSlots();

    EXPECT_EQ(Launch(), DecoderOutcome::TimedOut);

    EXPECT_EQ(NextFreeHandleSlots(), slots);
    const std::vector<FakeDecoderRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, runs[0].processId);
    if (process != nullptr) {
        // Still known to the system only because something holds it: it must have ended.
        EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "decoder still running";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_TIMEOUT));
        CloseHandle(process);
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
