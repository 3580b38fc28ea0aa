#include "cdaudit.h"
#include "core/unique_handle.h"
#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
const std::string kFolder = "C:\\cdaudit-export-test";

class StartupExportTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(guard.DeleteKey(kParametersKey)); }
    // RemoveDirectoryA removes only an empty folder; its result is ignored, since a test may end
    // before the folder exists.
    void TearDown() override { RemoveDirectoryA(kFolder.c_str()); }

    RegistryGuard guard;
};

TEST_F(StartupExportTest, AnswersThroughTheLoadedLibrary) {
    std::vector<char> message(256, 'z');
    EXPECT_EQ(0, MRVStartup(message.data(), 255));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::vector<char>(256, 'z'), message) << "too small a buffer is left alone";

    EXPECT_EQ(0, MRVStartup(message.data(), 256));
    EXPECT_EQ(DWORD(ERROR_NOT_READY), GetLastError());
    EXPECT_STREQ("A Required CD Audit Registry Key is Missing, please repair this installation (1)",
                 message.data());

    ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", kFolder));
    message.assign(256, 'z');
    EXPECT_EQ(1, MRVStartup(message.data(), 256));
    EXPECT_EQ(std::vector<char>(256, 'z'), message) << "success leaves the buffer as it was";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(kFolder.c_str()));
}

struct HostRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// Runs morvo-host.exe from this program's folder and collects what it prints.
HostRun RunHost(const std::string& arguments) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string command(path, length);
    command =
        "\"" + command.substr(0, command.find_last_of('\\') + 1) + "morvo-host.exe\" " + arguments;

    HostRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    kw::UniqueHandle readEnd;
    kw::UniqueHandle writeEnd;
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return run;
    }
    SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    kw::UniqueProcessInformation process;
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, process.Put());
    // Must come before the read loop: while this process holds a write end, ReadFile would go on
    // waiting after the host has exited.
    writeEnd.Reset();
    if (!started) {
        ADD_FAILURE() << "could not start " << command << ", error " << GetLastError();
        return run;
    }
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(readEnd.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        run.output.append(buffer, read);
    }
    // Waiting comes after the pipe is drained, since a host blocked on a full pipe would never
    // exit.
    WaitForSingleObject(process.Process(), INFINITE);
    GetExitCodeProcess(process.Process(), &run.exitCode);
    return run;
}

TEST_F(StartupExportTest, HostPrintsTheVerdictAndExitsByIt) {
    HostRun refused = RunHost("startup");
    EXPECT_EQ(1u, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.output.find("MRVStartup: 0")) << refused.output;
    EXPECT_NE(std::string::npos,
              refused.output.find("message: A Required CD Audit Registry Key is Missing, please "
                                  "repair this installation (1)"))
        << refused.output;

    ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", kFolder));
    HostRun ready = RunHost("startup");
    EXPECT_EQ(0u, ready.exitCode);
    EXPECT_NE(std::string::npos, ready.output.find("MRVStartup: 1")) << ready.output;
    EXPECT_EQ(std::string::npos, ready.output.find("message:")) << ready.output;

    // Exit code 2 sets a missing or unknown command apart from 1, a refused start-up.
    EXPECT_EQ(2u, RunHost("").exitCode) << "no command";
    EXPECT_EQ(2u, RunHost("no-such-command").exitCode);
}

} // namespace
