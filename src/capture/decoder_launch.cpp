#include "capture/decoder_launch.h"

#include "config/install_folder_access.h"
#include "config/settings.h"
#include "core/unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "decoder/image/decoder_handles.h"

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

// The attribute list that creates the decoder inside its job (Windows 10 and
// later, and Wine) and lets it inherit no handle but the ones listed.
class AttributeList {
public:
    AttributeList(HANDLE* job, HANDLE* handles, size_t handleCount) {
        const DWORD count = (job != nullptr ? 1 : 0) + (handleCount != 0 ? 1 : 0);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        if (count == 0 || size == 0) {
            return;
        }
        m_bytes.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_bytes.data());
        if (!InitializeProcThreadAttributeList(list, count, 0, &size)) {
            m_bytes.clear();
            return;
        }
        m_initialised = true;
        if ((job != nullptr && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                                          job, sizeof *job, nullptr, nullptr)) ||
            (handleCount != 0 &&
             !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        handleCount * sizeof(HANDLE), nullptr, nullptr))) {
            return;
        }
        m_list = list;
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (m_initialised) {
            DeleteProcThreadAttributeList(
                reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_bytes.data()));
        }
    }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return m_list; }

private:
    std::vector<unsigned char> m_bytes;
    bool m_initialised = false;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// The files the decoder works on. It inherits only a pipe; the files are
// handed to it as handles of its own, their numbers written into the pipe,
// once it is inside its job. A library ended while Wine or Windows still
// makes the process leaves that half-made process nothing but the pipe.
class InheritedFiles {
public:
    bool Prepare(HANDLE image, HANDLE report) {
        if (image == nullptr || report == nullptr) {
            return true; // names only
        }
        m_image = image;
        m_report = report;
        if (!CreatePipe(&m_handles[0], &m_write, nullptr, 0)) {
            m_handles[0] = m_write = nullptr;
            return false;
        }
        m_count = 1;
        if (!SetHandleInformation(m_handles[0], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            return false;
        }
        return BuildEnvironment(
            FormatDecoderHandlePipe(uint64_t(reinterpret_cast<uintptr_t>(m_handles[0]))));
    }
    // Copies both files into the decoder, which must be in its job by now,
    // and tells it their numbers. A copy made before a failure goes with the
    // process, which the caller then ends.
    bool Hand(HANDLE process) {
        if (m_count == 0) {
            return true;
        }
        HANDLE copies[2] = {nullptr, nullptr};
        const HANDLE sources[2] = {m_image, m_report};
        for (int i = 0; i < 2; ++i) {
            if (!DuplicateHandle(GetCurrentProcess(), sources[i], process, &copies[i], 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                return false;
            }
        }
        DecoderHandles named;
        named.image = uint64_t(reinterpret_cast<uintptr_t>(copies[0]));
        named.report = uint64_t(reinterpret_cast<uintptr_t>(copies[1]));
        const std::string text = FormatDecoderHandles(named);
        DWORD written = 0;
        const bool sent = WriteFile(m_write, text.data(), DWORD(text.size()), &written, nullptr) &&
                          written == text.size();
        CloseHandle(m_write); // the decoder's read ends here
        m_write = nullptr;
        return sent;
    }
    InheritedFiles() = default;
    InheritedFiles(const InheritedFiles&) = delete;
    InheritedFiles& operator=(const InheritedFiles&) = delete;
    ~InheritedFiles() {
        for (size_t i = 0; i < m_count; ++i) {
            CloseHandle(m_handles[i]);
        }
        if (m_write != nullptr) {
            CloseHandle(m_write);
        }
    }
    size_t Count() const { return m_count; }
    HANDLE* Handles() { return m_handles; }
    // Null (the library's own environment) when no handles are passed.
    void* Environment() { return m_environment.empty() ? nullptr : m_environment.data(); }

private:
    // The library's environment without any variable of that name, and the
    // variable naming the handles.
    bool BuildEnvironment(const std::string& value) {
        wchar_t* own = GetEnvironmentStringsW();
        if (own == nullptr) {
            return false;
        }
        std::wstring name;
        for (const char* c = kDecoderHandlesVariable; *c != '\0'; ++c) {
            name += wchar_t(*c);
        }
        name += L'=';
        for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (_wcsnicmp(entry, name.c_str(), name.size()) != 0) {
                m_environment.insert(m_environment.end(), entry, entry + std::wcslen(entry) + 1);
            }
        }
        FreeEnvironmentStringsW(own);
        m_environment.insert(m_environment.end(), name.begin(), name.end());
        m_environment.insert(m_environment.end(), value.begin(), value.end());
        m_environment.push_back(L'\0');
        m_environment.push_back(L'\0');
        return true;
    }

    HANDLE m_image = nullptr;
    HANDLE m_report = nullptr;
    HANDLE m_handles[1] = {nullptr}; // the pipe's end the decoder reads
    HANDLE m_write = nullptr;
    size_t m_count = 0;
    std::vector<wchar_t> m_environment;
};

// Creates the decoder suspended, inside the job from its first moment where
// the system can: a library killed between creating and assigning it would
// otherwise leave it suspended for good, in no job. Handles are inherited
// only through the list, never every inheritable handle of the host.
bool CreateDecoderInJob(HANDLE job, const char* program, char* commandLine, const char* folder,
                        InheritedFiles& files, PROCESS_INFORMATION* info) {
    STARTUPINFOEXA startup = {};
    GetStartupInfoA(&startup.StartupInfo);
    const bool inherits = files.Count() != 0;
    const DWORD flags = CREATE_SUSPENDED | (inherits ? CREATE_UNICODE_ENVIRONMENT : 0);
    HANDLE jobs[1] = {job};
    for (HANDLE* jobList : {jobs, static_cast<HANDLE*>(nullptr)}) {
        const AttributeList attributes(jobList, files.Handles(), files.Count());
        if (attributes.Get() == nullptr) {
            continue;
        }
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes.Get();
        if (CreateProcessA(program, commandLine, nullptr, nullptr, inherits ? TRUE : FALSE,
                           flags | EXTENDED_STARTUPINFO_PRESENT, files.Environment(), folder,
                           &startup.StartupInfo, info)) {
            return true;
        }
        if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_NOT_SUPPORTED) {
            return false;
        }
    }
    if (inherits) {
        return false; // no list to hold the inheritance to the pipe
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
                              const CKwString& drive, HANDLE image, HANDLE report) {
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

    InheritedFiles files;
    if (!files.Prepare(image, report))
        return {DecoderOutcome::NotStarted, 0};

    kw::UniqueProcessInformation decoder;
    // CreateProcessA may write into the command line, so it gets a private copy.
    char* writableCommandLine = commandLine.GetBuffer(commandLine.GetLength());
    // Suspended until it is in the job: not one instruction runs unlimited.
    const bool created =
        CreateDecoderInJob(job.Get(), program, writableCommandLine, folder, files, decoder.Put());
    commandLine.ReleaseBuffer();
    if (!created)
        return {DecoderOutcome::NotStarted, 0};
    if ((!IsInJob(decoder.Process(), job.Get()) &&
         !AssignProcessToJobObject(job.Get(), decoder.Process())) ||
        !files.Hand(decoder.Process()) ||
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
