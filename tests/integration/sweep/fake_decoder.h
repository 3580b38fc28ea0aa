#pragma once
// The test decoder (a MORVO.exe that behaves as a registry value says and logs
// each run) as the scenarios steer it.
#include <windows.h>

#include <string>
#include <vector>

#include "support/registry_guard.h"

namespace scenario {

class FakeDecoder {
public:
    enum class Behaviour {
        WriteReport,
        WriteNothing,
        Crash,
        Sleep,                // sleeps, writes nothing
        SleepThenWriteReport, // a slow but successful decode
        HalfReportThenSleep,  // leaves a partial report and hangs
    };
    struct Run {
        std::string commandLine;
        std::string currentDirectory;
    };

    // The folder holding the test MORVO.exe, without a trailing backslash.
    std::string InstallFolder() const;
    // Back to writing a report, with an empty log.
    bool Reset(RegistryGuard& registry);
    bool Behave(RegistryGuard& registry, Behaviour behaviour, DWORD sleepMs = 0);
    std::vector<Run> Runs() const;
    bool WaitForRuns(size_t count, DWORD timeoutMs) const {
        for (DWORD waited = 0; Runs().size() < count; waited += 20) {
            if (waited >= timeoutMs) {
                return false;
            }
            Sleep(20);
        }
        return true;
    }
};

} // namespace scenario
