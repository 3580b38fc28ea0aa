#include "capture/decoder_launch.h"

#include "config/install_folder_access.h"
#include "config/settings.h"
#include "core/unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x2000D // ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

namespace {

constexpr uint32_t kInstallFolderSize = 1024;
// After TerminateProcess the decoder is gone within moments; this only keeps
// a wedged process from holding the sweep again.
constexpr DWORD kTerminationWaitMs = 10000;

DWORD TimeoutMs(uint32_t seconds) {
    // Never INFINITE: a huge setting still leaves the wait bounded.
    constexpr uint32_t kLongest = (INFINITE - 1) / 1000;
    return seconds > kLongest ? INFINITE - 1 : seconds * 1000;
}

SIZE_T MemoryLimitBytes(uint32_t mebibytes) {
    const uint64_t bytes = uint64_t{mebibytes} << 20;
    constexpr uint64_t kLargest = SIZE_MAX & ~uint64_t{0xFFFF};
    return static_cast<SIZE_T>(bytes > kLargest ? kLargest : bytes);
}

bool LimitJob(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = MemoryLimitBytes(ReadDecoderMemoryLimit());
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) != FALSE;
}

// The attribute list that creates a process inside a job (Windows 10 and
// later, and Wine); empty where the system refuses it.
class JobAttribute {
public:
    explicit JobAttribute(HANDLE job) : m_job(job) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) {
            return;
        }
        m_bytes.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_bytes.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            m_bytes.clear();
            return;
        }
        m_initialised = true;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &m_job,
                                       sizeof m_job, nullptr, nullptr)) {
            return;
        }
        m_list = list;
    }
    JobAttribute(const JobAttribute&) = delete;
    JobAttribute& operator=(const JobAttribute&) = delete;
    ~JobAttribute() {
        if (m_initialised) {
            DeleteProcThreadAttributeList(
                reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_bytes.data()));
        }
    }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return m_list; }

private:
    HANDLE m_job;
    std::vector<unsigned char> m_bytes;
    bool m_initialised = false;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Creates the decoder suspended, inside the job from its first moment where
// the system can: a library killed between creating and assigning it would
// otherwise leave it suspended for good, in no job.
bool CreateDecoderInJob(HANDLE job, const char* program, char* commandLine, const char* folder,
                        PROCESS_INFORMATION* info) {
    STARTUPINFOEXA startup = {};
    GetStartupInfoA(&startup.StartupInfo);
    const JobAttribute attribute(job);
    if (attribute.Get() != nullptr) {
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attribute.Get();
        if (CreateProcessA(program, commandLine, nullptr, nullptr, FALSE,
                           CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder,
                           &startup.StartupInfo, info)) {
            return true;
        }
        if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_NOT_SUPPORTED) {
            return false;
        }
    }
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    return CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          folder, &startup.StartupInfo, info) != FALSE;
}

bool IsInJob(HANDLE process, HANDLE job) {
    BOOL inJob = FALSE;
    return IsProcessInJob(process, job, &inJob) && inJob;
}

} // namespace

bool IsAbsoluteLocalPath(const char* path) {
    const char letter = path != nullptr ? path[0] : '\0';
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
           path[1] == ':' && path[2] == '\\';
}

DecoderRun LaunchImageDecoder(const char* folder, const char* imageName, const char* reportName,
                              const CKwString& drive) {
    char installFolder[kInstallFolderSize];
    // An unreadable setting leaves the buffer empty, which is no place to
    // start a program from (it would be the current drive's root).
    if (!ReadInstallFolder(installFolder, sizeof(installFolder)) ||
        !IsAbsoluteLocalPath(installFolder))
        return {DecoderOutcome::NotStarted, 0};

    CKwString program(installFolder);
    program.Append("\\MORVO.exe");
    // The service would run whatever a user put there.
    if (!DecoderIsProtected(installFolder, program))
        return {DecoderOutcome::NotStarted, 0};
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
    // Closing the job's last handle ends every process in it, so the decoder
    // never outlives the library's process.
    const kw::UniqueHandle job(CreateJobObjectA(nullptr, nullptr));
    if (!job || !LimitJob(job.Get()))
        return {DecoderOutcome::NotStarted, 0};

    kw::UniqueProcessInformation decoder;
    // CreateProcessA may write into the command line, so it gets a private copy.
    char* writableCommandLine = commandLine.GetBuffer(commandLine.GetLength());
    // Suspended until it is in the job: not one instruction runs unlimited.
    const bool created =
        CreateDecoderInJob(job.Get(), program, writableCommandLine, folder, decoder.Put());
    commandLine.ReleaseBuffer();
    if (!created)
        return {DecoderOutcome::NotStarted, 0};
    if ((!IsInJob(decoder.Process(), job.Get()) &&
         !AssignProcessToJobObject(job.Get(), decoder.Process())) ||
        ResumeThread(decoder.Thread()) == static_cast<DWORD>(-1)) {
        TerminateProcess(decoder.Process(), ERROR_NOT_SUPPORTED);
        WaitForSingleObject(decoder.Process(), kTerminationWaitMs);
        return {DecoderOutcome::NotStarted, 0};
    }

    if (WaitForSingleObject(decoder.Process(), timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (!GetExitCodeProcess(decoder.Process(), &code))
            code = STILL_ACTIVE; // unknown: no code that says a report was written
        return {DecoderOutcome::Ended, code};
    }
    TerminateProcess(decoder.Process(), ERROR_TIMEOUT);
    WaitForSingleObject(decoder.Process(), kTerminationWaitMs);
    return {DecoderOutcome::TimedOut, 0};
}
