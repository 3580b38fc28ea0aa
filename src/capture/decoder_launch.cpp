#include "capture/decoder_launch.h"

#include "config/settings.h"

#include <windows.h>

namespace {

constexpr uint32_t kInstallFolderSize = 1024;
// After TerminateProcess the decoder is gone within moments; this only keeps
// a wedged process from holding the sweep again.
constexpr DWORD kTerminationWaitMs = 10000;

// Owns the two handles CreateProcessA hands back.
class ProcessHandles {
public:
    ProcessHandles() = default;
    ProcessHandles(const ProcessHandles&) = delete;
    ProcessHandles& operator=(const ProcessHandles&) = delete;
    ~ProcessHandles() {
        DWORD error = GetLastError();
        if (m_info.hThread)
            CloseHandle(m_info.hThread);
        if (m_info.hProcess)
            CloseHandle(m_info.hProcess);
        SetLastError(error);
    }
    PROCESS_INFORMATION* Out() { return &m_info; }
    HANDLE Process() const { return m_info.hProcess; }
    HANDLE Thread() const { return m_info.hThread; }

private:
    PROCESS_INFORMATION m_info = {};
};

DWORD TimeoutMs(uint32_t seconds) {
    // Never INFINITE: a huge setting still leaves the wait bounded.
    constexpr uint32_t kLongest = (INFINITE - 1) / 1000;
    return seconds > kLongest ? INFINITE - 1 : seconds * 1000;
}

} // namespace

DecoderOutcome LaunchImageDecoder(const char* folder, const char* imageName, const char* reportName,
                                  const CKwString& drive) {
    char installFolder[kInstallFolderSize];
    // An unreadable setting leaves the buffer empty: the program is then "\MORVO.exe".
    ReadInstallFolder(installFolder, sizeof(installFolder));

    CKwString program(installFolder);
    program.Append("\\MORVO.exe");
    CKwString commandLine(program);
    commandLine.Append(" ");
    commandLine.Append(imageName);
    commandLine.Append(",");
    commandLine.Append(reportName);
    if (drive.GetLength() != 0) {
        commandLine.Append(",");
        // A zero byte from the driver ends the text here, after the comma.
        commandLine.Append(drive.GetString());
    }

    const DWORD timeoutMs = TimeoutMs(ReadDecoderTimeout());
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    ProcessHandles decoder;
    // CreateProcessA may write into the command line, so it gets a private copy.
    char* writableCommandLine = commandLine.GetBuffer(commandLine.GetLength());
    BOOL created = CreateProcessA(program, writableCommandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                  folder, &startup, decoder.Out());
    commandLine.ReleaseBuffer();
    if (!created)
        return DecoderOutcome::NotStarted;

    if (WaitForSingleObject(decoder.Thread(), timeoutMs) == WAIT_OBJECT_0)
        return DecoderOutcome::Ended;
    TerminateProcess(decoder.Process(), ERROR_TIMEOUT);
    WaitForSingleObject(decoder.Process(), kTerminationWaitMs);
    return DecoderOutcome::TimedOut;
}
