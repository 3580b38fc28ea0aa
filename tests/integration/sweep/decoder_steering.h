#pragma once
// The test decoder (bin/fake-decoder/MORVO.exe) as the scenarios steer it:
// its behaviour through its registry key, its runs through a log of its own
// for every test.
#include <windows.h>

#include <string>
#include <vector>

#include "fakes/fake_decoder.h"
#include "integration/sweep/capture_scenario.h"
#include "support/registry_guard.h"

namespace scenario {

class FakeDecoder {
public:
    using Behaviour = FakeDecoderBehaviour;
    using Run = FakeDecoderRun;

    // The install folder setting that finds the test MORVO.exe.
    std::string InstallFolder() const { return ProgramFolder() + kFakeDecoderFolder; }

    // Back to writing a report, with a fresh log.
    bool Reset(RegistryGuard& registry) {
        m_log = FreshFolder("decoder-log") + "runs.log";
        return Behave(registry, Behaviour::WriteReport, 0) &&
               registry.SetString(kFakeDecoderKey, kFakeDecoderLogValue, m_log);
    }

    bool Behave(RegistryGuard& registry, Behaviour behaviour, DWORD sleepMs = 0) {
        return registry.SetDword(kFakeDecoderKey, kFakeDecoderBehaviourValue,
                                 static_cast<DWORD>(behaviour)) &&
               registry.SetDword(kFakeDecoderKey, kFakeDecoderSleepValue, sleepMs) &&
               registry.SetDword(kFakeDecoderKey, kFakeDecoderExitCodeValue, kFakeNoExitCode);
    }
    // After its behaviour, the decoder exits with code.
    bool ExitWith(RegistryGuard& registry, DWORD code) {
        return registry.SetDword(kFakeDecoderKey, kFakeDecoderExitCodeValue, code);
    }

    std::vector<Run> Runs() const { return ReadFakeDecoderRuns(m_log); }
    const std::string& LogPath() const { return m_log; }

    bool WaitForRuns(size_t count, DWORD timeoutMs) const {
        for (DWORD waited = 0; Runs().size() < count; waited += 20) {
            if (waited >= timeoutMs) {
                return false;
            }
            Sleep(20);
        }
        return true;
    }

private:
    std::string m_log;
};

} // namespace scenario
