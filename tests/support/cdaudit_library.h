#pragma once
// cdaudit.dll as a host that doesn't link it sees it: loaded by name, its
// exports found with GetProcAddress.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace testlib {

using HostCallback = void(__cdecl*)(int status, const char* reportName);

struct CdauditLibrary {
    HMODULE module = nullptr;
    int(__cdecl* startup)(char*, int) = nullptr;
    int(__cdecl* startListener)(HostCallback) = nullptr;
    int(__cdecl* stopListener)() = nullptr;
    int(__cdecl* sweep)() = nullptr;
    int(__cdecl* load)(const char*, int, char**, int*) = nullptr;
    int(__cdecl* remove)(const char*) = nullptr;

    template <class Function> void Resolve(Function& function, const char* name) {
        function =
            reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    // A program that links the library in binds its functions instead.
    void BindLinked(decltype(startup) startupFunction, decltype(startListener) startFunction,
                    decltype(stopListener) stopFunction, decltype(sweep) sweepFunction,
                    decltype(load) loadFunction = nullptr,
                    decltype(remove) removeFunction = nullptr) {
        module = GetModuleHandleA(nullptr);
        startup = startupFunction;
        startListener = startFunction;
        stopListener = stopFunction;
        sweep = sweepFunction;
        load = loadFunction;
        remove = removeFunction;
    }

    // Done once; a program that bound the statically linked functions
    // instead keeps them.
    testing::AssertionResult Load() {
        if (module != nullptr || sweep != nullptr) {
            return testing::AssertionSuccess();
        }
        module = LoadLibraryA((testfiles::ProgramFolder() + "cdaudit.dll").c_str());
        if (module == nullptr) {
            return testing::AssertionFailure() << "LoadLibrary failed, error " << GetLastError();
        }
        Resolve(startup, "MRVStartup");
        Resolve(startListener, "MorvoStartListener");
        Resolve(stopListener, "MorvoStopListener");
        Resolve(sweep, "MorvoProcessNewISOImage");
        Resolve(load, "MorvoLoadISOXML");
        Resolve(remove, "MorvoDeleteISOXML");
        if (!startup || !startListener || !stopListener || !sweep || !load || !remove) {
            return testing::AssertionFailure() << "an export is missing";
        }
        return testing::AssertionSuccess();
    }
};

// Loaded once and never unloaded: a detached listener thread may still be
// finishing inside it.
inline CdauditLibrary& Dll() {
    static CdauditLibrary library;
    return library;
}

// A start retried until the old listener thread has ended.
inline bool StartWhenPossible(HostCallback callback, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 2) {
        if (Dll().startListener(callback) == 1) {
            return true;
        }
        if (waited >= timeoutMs) {
            return false;
        }
        Sleep(2);
    }
}

} // namespace testlib
