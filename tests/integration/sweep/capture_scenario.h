#pragma once
// What the sweep and listener scenarios share: cdaudit.dll loaded the way a
// host loads it, a recording report callback, a fresh capture folder per test
// and small file helpers.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/cdaudit_library.h"
#include "core/unique_handle.h"
#include "support/test_files.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace scenario {

using testfiles::ProgramFolder;
using testlib::Dll;
using testlib::HostCallback;

inline testing::AssertionResult EnsureLoaded() {
    return Dll().Load();
}

struct Notice {
    int status;
    std::string name;
    DWORD thread;
    bool operator==(const Notice& other) const {
        return status == other.status && name == other.name;
    }
};

inline void PrintTo(const Notice& notice, std::ostream* os) {
    *os << "{" << notice.status << ", \"" << notice.name << "\"}";
}

// Everything the report callback was called with, in order.
class Notices {
public:
    static Notices& Instance() {
        static Notices notices;
        return notices;
    }
    static void __cdecl Record(int status, const char* name) { Instance().Add(status, name); }
    // Runs inside the callback, on the sweeping thread, after the notice is recorded.
    void OnNotice(std::function<void(const Notice&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.clear();
        m_hook = nullptr;
    }
    std::vector<Notice> Take() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices.size();
    }
    // Polls until at least count notices have arrived or timeoutMs passed.
    bool WaitFor(size_t count, DWORD timeoutMs) const {
        for (DWORD waited = 0; Count() < count; waited += 20) {
            if (waited >= timeoutMs) {
                return false;
            }
            Sleep(20);
        }
        return true;
    }

private:
    void Add(int status, const char* name) {
        std::function<void(const Notice&)> hook;
        Notice notice{status, name ? name : "<null>", GetCurrentThreadId()};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(notice);
            hook = m_hook;
        }
        if (hook) {
            hook(notice);
        }
    }
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
    std::function<void(const Notice&)> m_hook;
};

using testfiles::Exists;
using testfiles::FreshHandleValue;
using testfiles::ListFiles;
using testfiles::ReadBytes;
using testfiles::RemoveTree;
using testfiles::Sorted;
using testfiles::WriteBytes;

// An empty folder below the build folder, named for the running test; ends in '\'.
inline std::string FreshFolder(const std::string& tag) {
    char full[MAX_PATH] = {};
    GetFullPathNameA((ProgramFolder() + "..\\scenarios\\").c_str(), MAX_PATH, full, nullptr);
    std::string root = full;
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

// Runs a program of the build's bin folder and waits for it; its exit code,
// or ~0u when it could not be started.
inline DWORD RunProgram(const std::string& commandLine, DWORD timeoutMs = 60000) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    kw::UniqueProcessInformation process;
    std::string line = ProgramFolder() + commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, process.Put())) {
        return ~0u;
    }
    DWORD code = ~0u;
    if (WaitForSingleObject(process.Process(), timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.Process(), &code);
    }
    return code;
}

} // namespace scenario
