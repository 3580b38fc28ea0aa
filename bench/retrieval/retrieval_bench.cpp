// Loading a 10 MiB report through the DLL, as stored and in Base64, against a
// bare ReadFile of the same file. Points the capture folder at a folder of its
// own for the run and puts the registry value back afterwards.
#include "../bench_timing.h"
#include "core/unique_handle.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kReportSize = 10u << 20;
using bench::BestSeconds;
using bench::kRounds;
constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";

// Saves the capture-folder value and restores it (or its absence) on exit.
class SavedValue {
public:
    SavedValue() {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        m_key.Put(), nullptr);
        DWORD size = sizeof m_data;
        m_had = m_key && RegQueryValueExA(m_key.Get(), "ISOStorage", nullptr, &m_type, m_data,
                                          &size) == ERROR_SUCCESS;
        m_size = size;
    }
    ~SavedValue() {
        if (!m_key)
            return;
        if (m_had)
            RegSetValueExA(m_key.Get(), "ISOStorage", 0, m_type, m_data, m_size);
        else
            RegDeleteValueA(m_key.Get(), "ISOStorage");
    }
    bool Set(const std::string& folder) {
        return m_key && RegSetValueExA(m_key.Get(), "ISOStorage", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(folder.c_str()),
                                       DWORD(folder.size() + 1)) == ERROR_SUCCESS;
    }

private:
    kw::UniqueHkey m_key;
    bool m_had = false;
    DWORD m_type = 0;
    DWORD m_size = 0;
    BYTE m_data[1024] = {};
};

} // namespace

int main() {
    using Startup = int(__cdecl*)(char*, int);
    using Load = int(__cdecl*)(const char*, int, char**, int*);
    HMODULE module = LoadLibraryA("cdaudit.dll");
    if (!module) {
        std::printf("cdaudit.dll not found\n");
        return 1;
    }
    auto startup =
        reinterpret_cast<Startup>(reinterpret_cast<void*>(GetProcAddress(module, "MRVStartup")));
    auto load =
        reinterpret_cast<Load>(reinterpret_cast<void*>(GetProcAddress(module, "MorvoLoadISOXML")));
    if (!startup || !load) {
        std::printf("exports not found\n");
        return 1;
    }

    const std::string folder =
        "C:\\retrieval-bench-" + std::to_string(GetCurrentProcessId()) + "\\";
    const std::string path = folder + "bench.xml";
    int status = 1;
    {
        SavedValue saved;
        char message[256] = {};
        if (!saved.Set(folder) || startup(message, sizeof message) != 1) {
            std::printf("start-up failed: %s\n", message);
            return 1;
        }

        // Report-like text: element lines of varying length, no zero byte.
        std::string report = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ISOXML>\n";
        for (unsigned i = 0; report.size() < kReportSize; ++i)
            report += "<file name=\"FILE" + std::to_string(i) + ".TXT\" size=\"" +
                      std::to_string(i * 7919u % 100000u) + "\" time=\"2024-03-05 14:07:09\"/>\n";
        report.resize(kReportSize);
        kw::UniqueFile h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        const bool made = h && WriteFile(h.Get(), report.data(), kReportSize, &written, nullptr);
        h.Reset();

        if (made && written == kReportSize) {
            std::vector<char> area(kReportSize);
            const double bare = BestSeconds([&] {
                const kw::UniqueFile f(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!f)
                    return false;
                DWORD read = 0;
                const bool ok = ReadFile(f.Get(), area.data(), kReportSize, &read, nullptr) &&
                                read == kReportSize;
                return ok;
            });
            // The load reads into memory it has just obtained; so does this one.
            const double fresh = BestSeconds([&] {
                const kw::UniqueFile f(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!f)
                    return false;
                char* fresh = static_cast<char*>(std::malloc(kReportSize));
                DWORD read = 0;
                const bool ok = fresh && ReadFile(f.Get(), fresh, kReportSize, &read, nullptr) &&
                                read == kReportSize;
                std::free(fresh);
                return ok;
            });
            int lastLength[2] = {0, 0};
            double times[2];
            for (int mode = 0; mode < 2; ++mode)
                times[mode] = BestSeconds([&] {
                    char* text = nullptr;
                    if (load("bench.xml", mode, &text, &lastLength[mode]) != 1)
                        return false;
                    GlobalFree(text);
                    return true;
                });
            std::printf("report               %lu bytes, best of %d rounds\n", kReportSize,
                        kRounds);
            std::printf("ReadFile             %8.2f ms (into an area used before)\n", bare * 1e3);
            std::printf("ReadFile, new area   %8.2f ms (into memory just obtained)\n", fresh * 1e3);
            for (int mode = 0; mode < 2; ++mode)
                std::printf("MorvoLoadISOXML %s %8.2f ms  (%.2fx ReadFile, %.2fx with new area; "
                            "text %d)\n",
                            mode ? "b64  " : "plain", times[mode] * 1e3, times[mode] / bare,
                            times[mode] / fresh, lastLength[mode]);
            status = bare > 0 && fresh > 0 && times[0] > 0 && times[1] > 0 ? 0 : 1;
        } else {
            std::printf("could not write the report\n");
        }
        DeleteFileA(path.c_str());
        RemoveDirectoryA(folder.c_str());
    }
    FreeLibrary(module);
    return status;
}
