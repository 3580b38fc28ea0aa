#pragma once
// What the reliability programs share: cdaudit.dll loaded the way a host loads
// it, a ledger that holds every scenario to the two promises of the audit trail
// (no capture lost, no notification naming a report that isn't there and
// whole), file helpers, the test decoder's steering, resource probes and the
// one-line summaries.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include "core/unique_handle.h"
#include "fakes/fake_decoder.h"
#include "support/cdaudit_library.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace reliability {

constexpr const char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
constexpr const char kProductKey[] = "SOFTWARE\\Ostrel\\Harlune";
constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

using testfiles::Exists;
using testfiles::FreshHandleValue;
using testfiles::ListFiles;
using testfiles::ProgramFolder;
using testfiles::ReadBytes;
using testfiles::RemoveTree;
using testfiles::Sorted;
using testfiles::WriteBytes;
using testlib::Dll;
using testlib::HostCallback;
using testlib::StartWhenPossible;

// An empty folder under root (default: beside the build's bin folder) named
// for the running test; ends in '\'.
inline std::string FreshFolder(const std::string& tag, std::string root = {}) {
    if (root.empty()) {
        root = ProgramFolder() + "..\\reliability\\";
    }
    CreateDirectoryA(root.c_str(), nullptr);
    std::string base = root + tag + "\\";
    CreateDirectoryA(base.c_str(), nullptr);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
    std::replace(name.begin(), name.end(), '/', '_');
    std::string folder = base + name + "\\";
    RemoveTree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// A fresh root for the running test (its whole path, without "..", so that
// names can be planted through the \\?\ form) holding the capture folder
// root + "cap\" and a folder root + "Secret\" outside it.
inline testing::AssertionResult MakeFolderWithOutside(const std::string& tag, std::string& root,
                                                      std::string& folder, std::string& outside) {
    char full[MAX_PATH];
    if (GetFullPathNameA(FreshFolder(tag).c_str(), MAX_PATH, full, nullptr) == 0) {
        return testing::AssertionFailure() << "no full path for " << tag;
    }
    root = full;
    folder = root + "cap\\";
    outside = root + "Secret\\";
    if (!CreateDirectoryA(folder.c_str(), nullptr) || !CreateDirectoryA(outside.c_str(), nullptr)) {
        return testing::AssertionFailure() << "could not make the folders under " << root;
    }
    return testing::AssertionSuccess();
}

inline SIZE_T WorkingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

using testfiles::Signal;
using testfiles::WaitForListenerEnd;

// One line per family, on stdout and in the build's summary file, which the
// summary check reads once every family has run.
inline void Summary(const std::string& family, const std::string& figures) {
    std::string line = "reliability[" + family + "]: " + figures;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    const kw::UniqueFile file(CreateFileA((ProgramFolder() + "..\\reliability-summary.txt").c_str(),
                                          FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        line += "\n";
        DWORD written = 0;
        WriteFile(file.Get(), line.data(), DWORD(line.size()), &written, nullptr);
    }
}

// The test decoder, steered through its registry key.
class FakeDecoder {
public:
    std::string InstallFolder() const { return ProgramFolder() + kFakeDecoderFolder; }
    std::string LogPath() const { return ProgramFolder() + "..\\reliability-fake-decoder.log"; }
    bool Behave(RegistryGuard& registry, FakeDecoderBehaviour behaviour, DWORD sleepMs = 0) {
        return registry.SetDword(kFakeDecoderKey, kFakeDecoderBehaviourValue, DWORD(behaviour)) &&
               registry.SetDword(kFakeDecoderKey, kFakeDecoderSleepValue, sleepMs) &&
               registry.SetDword(kFakeDecoderKey, kFakeDecoderExitCodeValue, kFakeNoExitCode) &&
               registry.SetString(kFakeDecoderKey, kFakeDecoderLogValue, LogPath());
    }
    // After its behaviour, the decoder exits with code.
    bool ExitWith(RegistryGuard& registry, DWORD code) {
        return registry.SetDword(kFakeDecoderKey, kFakeDecoderExitCodeValue, code);
    }
    bool ClearLog() const {
        return DeleteFileA(LogPath().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    std::vector<FakeDecoderRun> Runs() const { return ReadFakeDecoderRuns(LogPath()); }
};

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A report file as a whole one looks: the declaration, then the document up to
// its closing element and final line feed.
inline bool IsWholeReport(const std::string& bytes) {
    return bytes.compare(0, sizeof kDeclaration - 1, kDeclaration) == 0 &&
           EndsWith(bytes, "</ISOXML>\n");
}

// The bad-image document's error mode, or -1 when the text is not one.
inline int ErrorModeOf(const std::string& text) {
    const std::string marker = "<file name=\"ErrorMode:\" size=\"";
    size_t at = text.find(marker);
    if (at == std::string::npos || text.find("BAD ISO FILE") == std::string::npos) {
        return -1;
    }
    return std::atoi(text.c_str() + at + marker.size());
}

inline size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

inline bool IsImageName(const std::string& name) {
    return name.size() >= 3 && _stricmp(name.c_str() + name.size() - 3, "ISO") == 0;
}
inline bool IsTrackName(const std::string& name) {
    return name.size() >= 3 && _stricmp(name.c_str() + name.size() - 3, "RAW") == 0;
}

// Holds scenarios to the audit trail's promises. The report callback checks,
// while it runs, that a status 0 or 2 names a whole report on disk; Settle
// checks afterwards that every capture laid down is either still there or has
// a report that names it.
class Ledger {
public:
    static Ledger& Instance() {
        static Ledger ledger;
        return ledger;
    }
    static void __cdecl Callback(int status, const char* name) {
        Instance().Notify(status, name ? name : "");
    }

    struct Notice {
        int status;
        std::string name;
    };

    // A new scenario over folder; captures laid down from now on are counted.
    void Begin(const std::string& folder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folder = folder;
        m_captures.clear();
        m_notices.clear();
        m_hook = nullptr;
    }
    void Put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(WriteBytes(m_folder + name, bytes)) << name;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_captures.push_back(name);
    }
    // Runs inside the callback, on the sweeping thread, after the checks.
    void OnNotice(std::function<void(const Notice&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    std::vector<Notice> Notices() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    size_t NoticeCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices.size();
    }
    bool WaitForNotices(size_t count, DWORD timeoutMs) const {
        for (DWORD waited = 0; NoticeCount() < count; waited += 5) {
            if (waited >= timeoutMs) {
                return false;
            }
            Sleep(5);
        }
        return true;
    }

    // Checks every capture of the scenario; decoderRuns maps images to the
    // report names the decoder was given. Adds failures for each lost capture.
    void Settle(const std::vector<FakeDecoderRun>& decoderRuns = {}) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, std::set<std::string>> reportsOf;
        for (const FakeDecoderRun& run : decoderRuns) {
            size_t blank = run.commandLine.find("MORVO.exe ");
            if (blank == std::string::npos) {
                continue;
            }
            std::string tail = run.commandLine.substr(blank + 10);
            size_t comma = tail.find(',');
            if (comma == std::string::npos) {
                continue;
            }
            std::string report = tail.substr(comma + 1);
            report = report.substr(0, report.find(','));
            reportsOf[tail.substr(0, comma)].insert(report);
        }
        std::set<std::string> told;
        size_t trackEntries = 0;
        for (const Notice& notice : m_notices) {
            if (notice.status != 0 && notice.status != 2) {
                continue;
            }
            told.insert(notice.name);
        }
        for (const std::string& name : told) {
            std::string text = ReadBytes(m_folder + name);
            if (IsWholeReport(text) &&
                text.find("<directory name=\"Audio or raw data\"") != std::string::npos) {
                trackEntries += CountOf(text, "<file name=\"Track");
            }
        }
        size_t deletedTracks = 0;
        for (const std::string& capture : m_captures) {
            ++totals.captures;
            // An image the decoder could not list is kept as NAME.undecoded,
            // one its listing misses data of as NAME.evidence.
            if (Exists(m_folder + capture) || Exists(m_folder + capture + ".undecoded") ||
                Exists(m_folder + capture + ".evidence")) {
                ++totals.kept;
                continue;
            }
            if (IsTrackName(capture)) {
                ++deletedTracks;
                continue;
            }
            std::set<std::string> candidates = reportsOf[capture];
            candidates.insert(capture + ".xml");
            bool named = false;
            for (const std::string& report : candidates) {
                if (!told.count(report)) {
                    continue;
                }
                std::string text = ReadBytes(m_folder + report);
                if (!IsWholeReport(text)) {
                    continue;
                }
                // The test decoder lists the image as the disc's one file: a
                // report that lists another image is not this capture's.
                if (text.find(kFakeVolumeIdentifier) != std::string::npos &&
                    text.find("name=\"" + capture + "\"") == std::string::npos) {
                    continue;
                }
                named = true;
            }
            if (named) {
                ++totals.reported;
            } else {
                ++totals.lost;
                ADD_FAILURE() << "capture " << capture << " is gone and no report names it";
            }
        }
        totals.reported += std::min(deletedTracks, trackEntries);
        if (deletedTracks > trackEntries) {
            totals.lost += deletedTracks - trackEntries;
            ADD_FAILURE() << deletedTracks << " tracks were deleted but the audio reports on disk "
                          << "hold only " << trackEntries << " track entries";
        }
        ++totals.scenarios;
    }

    struct Totals {
        size_t scenarios = 0, captures = 0, kept = 0, reported = 0, lost = 0;
        size_t noticesChecked = 0, untrue = 0;
    } totals;

    std::string Figures() const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "scenarios %zu, captures accounted %zu/%zu (kept %zu, reported %zu), "
                      "status 0/2 notices naming a whole report %zu/%zu",
                      totals.scenarios, totals.kept + totals.reported, totals.captures, totals.kept,
                      totals.reported, totals.noticesChecked - totals.untrue,
                      totals.noticesChecked);
        return text;
    }

private:
    void Notify(int status, const std::string& name) {
        std::function<void(const Notice&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back({status, name});
            if (status == 0 || status == 2) {
                ++totals.noticesChecked;
                std::string text = ReadBytes(m_folder + name);
                if (!IsWholeReport(text)) {
                    ++totals.untrue;
                    ADD_FAILURE() << "status " << status << " named " << name
                                  << ", which is not a whole report on disk: "
                                  << text.substr(0, 80);
                }
            } else if (status != 3) {
                ++totals.untrue;
                ADD_FAILURE() << "status " << status << " is not one the host knows";
            }
            hook = m_hook;
        }
        if (hook) {
            hook({status, name});
        }
    }

    mutable std::mutex m_mutex;
    std::string m_folder;
    std::vector<std::string> m_captures;
    std::vector<Notice> m_notices;
    std::function<void(const Notice&)> m_hook;
};

// Points the component at folder, with the test decoder writing whole reports,
// starts it and begins the ledger's scenario there. The callback slot is
// filled only by a listener start, so one listener runs and is stopped.
inline void StartCaptureWorld(RegistryGuard& registry, FakeDecoder& decoder,
                              const std::string& folder) {
    ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", folder));
    ASSERT_TRUE(registry.SetString(kProductKey, "Software", decoder.InstallFolder()));
    ASSERT_TRUE(registry.DeleteValue(kProductKey, "ISOSave"));
    ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", 30));
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoderBehaviour::WriteReport));
    ASSERT_TRUE(decoder.ClearLog());
    char message[256] = {};
    ASSERT_EQ(Dll().startup(message, sizeof message), 1) << message;
    Ledger::Instance().Begin(folder);
    ASSERT_TRUE(StartWhenPossible(&Ledger::Callback, 10000));
    Dll().stopListener();
    ASSERT_TRUE(WaitForListenerEnd(10000));
}

} // namespace reliability
