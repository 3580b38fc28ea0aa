#pragma once
// The test decoder: a MORVO.exe (built as bin/fake-decoder/MORVO.exe, so an
// install folder setting can point at bin/fake-decoder) that records how it was
// started and then behaves as its registry key tells it.
//
// Every start first appends one record to its log, in a single write:
//   "command=" GetCommandLineA() "\n"
//   "directory=" GetCurrentDirectoryA() "\n"
//   "process=" GetCurrentProcessId(), in decimal, "\n"
//   "job=" in a job: 1 or 0, then the job's kill-on-close flag (1 or 0) and
//          its process memory limit in bytes (0: none), blank-separated, "\n"
// then reads the command line as the real decoder does (image name, report name,
// optional drive character; names may hold blanks and commas) and acts.
//
// Steering, under HKEY_LOCAL_MACHINE\SOFTWARE\CdAuditTests\FakeDecoder, read at
// every start:
//   "Behaviour"  REG_DWORD, a FakeDecoderBehaviour; absent: WriteReport
//   "SleepMs"    REG_DWORD, milliseconds for the sleeping behaviours; absent: 0
//   "LogPath"    REG_SZ, the log file; absent: fake-decoder.log beside MORVO.exe
//   "ProbeHandle" REG_DWORD, a handle value of an event in the starting process;
//                the record then says "probe=1" when that value is an event
//                this process can set (it was inherited), "probe=0" otherwise
//   "ExitCode"   REG_DWORD, the exit code after the behaviour (a crash aside);
//                absent: the behaviour's own
//
// When the library hands down the image and report files (decoder_handles.h),
// the image is read and the report written through those handles, as the real
// decoder does; the record then says "handles=1". Started by name, reports are
// created new in the current directory under the report name; an existing
// file is never overwritten (the run then ends with kFakeExitNotWritten).
// Every report lists the image's first bytes as "content: ...".

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_handle.h"

enum class FakeDecoderBehaviour : DWORD {
    WriteReport = 0,          // a complete, well-formed ISOXML report, exit 0
    WriteNothing = 1,         // no file at all, exit 0
    Crash = 2,                // an access violation: the process ends abnormally
    Sleep = 3,                // sleeps SleepMs, writes nothing, exit 0
    SleepThenWriteReport = 4, // sleeps SleepMs, then as WriteReport
    HalfReportThenSleep = 5,  // writes the first half of a report, sleeps SleepMs, exit 0
    WriteGarbage = 6,         // a report file that is not XML, exit 0
    CommitMemory = 7,         // commits and touches SleepMs MiB, then as WriteReport;
                              // exit kFakeExitOutOfMemory when the memory can't be had
};

constexpr const char kFakeDecoderKey[] = "SOFTWARE\\CdAuditTests\\FakeDecoder";
constexpr const char kFakeDecoderBehaviourValue[] = "Behaviour";
constexpr const char kFakeDecoderSleepValue[] = "SleepMs";
constexpr const char kFakeDecoderLogValue[] = "LogPath";
constexpr const char kFakeDecoderExitCodeValue[] = "ExitCode";
constexpr const char kFakeDecoderProbeHandleValue[] = "ProbeHandle";
constexpr DWORD kFakeNoExitCode = 0xFFFFFFFF;
// Folder of the test MORVO.exe relative to the folder of the test programs.
constexpr const char kFakeDecoderFolder[] = "fake-decoder";

constexpr int kFakeExitDone = 0;
constexpr int kFakeExitBadArguments = 1; // no "<image>,<report>" in the command line
constexpr int kFakeExitNotWritten = 5;   // the report file could not be created or written
constexpr int kFakeExitOutOfMemory = 6;

// The volume identifier every complete report carries, so tests can tell the
// test decoder's reports from the real decoder's.
constexpr const char kFakeVolumeIdentifier[] = "FAKE_DECODER";

struct FakeDecoderRun {
    std::string commandLine;
    std::string currentDirectory;
    DWORD processId = 0;
    bool inJob = false;
    bool killOnJobClose = false;
    unsigned long long jobMemoryLimit = 0; // bytes; 0 when no limit is set
    bool handedFiles = false;              // read and wrote through the library's handles
    bool probeInherited = false;           // the probe handle was an event it could set
};

// The runs recorded in a log, oldest first; empty when there is no log.
inline std::vector<FakeDecoderRun> ReadFakeDecoderRuns(const std::string& logPath) {
    std::vector<FakeDecoderRun> runs;
    kw::UniqueFile file(CreateFileA(logPath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return runs;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got != 0)
        text.append(chunk, got);
    file.Reset();

    static constexpr std::string_view kCommand = "command=";
    static constexpr std::string_view kDirectory = "directory=";
    static constexpr std::string_view kProcess = "process=";
    static constexpr std::string_view kJob = "job=";
    static constexpr std::string_view kHandles = "handles=";
    static constexpr std::string_view kProbe = "probe=";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a record still being written
        std::string_view line(text.data() + start, end - start);
        if (line.starts_with(kCommand))
            runs.push_back({std::string(line.substr(kCommand.size())), {}});
        else if (line.starts_with(kDirectory) && !runs.empty())
            runs.back().currentDirectory = std::string(line.substr(kDirectory.size()));
        else if (line.starts_with(kProcess) && !runs.empty())
            runs.back().processId = std::stoul(std::string(line.substr(kProcess.size())));
        else if (line.starts_with(kHandles) && !runs.empty())
            runs.back().handedFiles = line.substr(kHandles.size()) == "1";
        else if (line.starts_with(kProbe) && !runs.empty())
            runs.back().probeInherited = line.substr(kProbe.size()) == "1";
        else if (line.starts_with(kJob) && !runs.empty()) {
            unsigned inJob = 0, kill = 0;
            unsigned long long limit = 0;
            if (std::sscanf(std::string(line.substr(kJob.size())).c_str(), "%u %u %llu", &inJob,
                            &kill, &limit) == 3) {
                runs.back().inJob = inJob != 0;
                runs.back().killOnJobClose = kill != 0;
                runs.back().jobMemoryLimit = limit;
            }
        }
        start = end + 1;
    }
    return runs;
}
