#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include "support/registry_guard.h"
#include "support/test_files.h"

#include <string>

// The DLL as a host sees it: loaded by name, exports found by GetProcAddress.
struct RetrievalLibrary {
    using Startup = int(__cdecl*)(char*, int);
    using Load = int(__cdecl*)(const char*, int, char**, int*);
    using Delete = int(__cdecl*)(const char*);

    HMODULE module = LoadLibraryA("cdaudit.dll");
    Startup startup = Find<Startup>("MRVStartup");
    Load load = Find<Load>("MorvoLoadISOXML");
    Delete remove = Find<Delete>("MorvoDeleteISOXML");

    RetrievalLibrary() = default;
    RetrievalLibrary(const RetrievalLibrary&) = delete;
    RetrievalLibrary& operator=(const RetrievalLibrary&) = delete;
    ~RetrievalLibrary() {
        if (module)
            FreeLibrary(module);
    }
    bool Ready() const { return module && startup && load && remove; }

private:
    template <class F> F Find(const char* name) {
        return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                      : nullptr;
    }
};

using testfiles::Exists;
using testfiles::WriteBytes;

// A capture folder of its own under C:\, named into the registry and set by
// start-up; removed with whatever is left in it at the end.
class CaptureFolder {
public:
    explicit CaptureFolder(RetrievalLibrary& library, const char* leaf) {
        m_path = std::string("C:\\") + leaf + "-" + std::to_string(GetCurrentProcessId()) + "\\";
        ok = m_registry.SetString("System\\CurrentControlSet\\Services\\MORVO\\Parameters",
                                  "ISOStorage", m_path);
        char message[256] = {};
        ok = ok && library.startup(message, sizeof message) == 1;
        EXPECT_TRUE(ok) << "start-up refused: " << message;
    }
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;
    ~CaptureFolder() { testfiles::RemoveTree(m_path); }

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }
    bool ok = false;

private:
    RegistryGuard m_registry;
    std::string m_path;
};
