#pragma once
// Small Win32 helpers the scenario and reliability programs share: files of a
// capture folder, the handle-leak probe and the driver's signal.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/unique_handle.h"

namespace testfiles {

// The folder of the running test program, with its backslash: the build puts
// cdaudit.dll, MORVO.exe and the tools beside it.
inline std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    return program.substr(0, program.find_last_of('\\') + 1);
}

inline bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = bytes.empty() ||
                    WriteFile(file.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
    return ok && written == bytes.size();
}

// The file's bytes, or "<missing>" when it can't be opened.
inline std::string ReadBytes(const std::string& path) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return "<missing>";
    }
    std::string bytes(GetFileSize(file.Get(), nullptr), '\0');
    DWORD read = 0;
    if (!bytes.empty()) {
        ReadFile(file.Get(), bytes.data(), DWORD(bytes.size()), &read, nullptr);
    }
    bytes.resize(read);
    return bytes;
}

// Names in folder (files only) in the order the file system enumerates them.
inline std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const kw::UniqueFind find(FindFirstFileA((folder + "*.*").c_str(), &entry));
    if (!find) {
        return names;
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(entry.cFileName);
        }
    } while (FindNextFileA(find.Get(), &entry));
    return names;
}

inline std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The Unix path Wine gives a Windows path; empty outside Wine.
inline std::string UnixPathOf(const std::string& path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH * 2];
    if (toUnix == nullptr ||
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2) == 0) {
        return {};
    }
    char* unix = toUnix(wide);
    if (unix == nullptr) {
        return {};
    }
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Runs a Unix shell command (Wine starts ELF programs itself) and waits for
// it. Wine hands back no handle of a Unix process, so the command leaves its
// exit status in a marker file that is waited for. True when it exited 0.
inline bool RunUnix(const std::string& shellCommand) {
    static LONG sequence = 0;
    const std::string marker = "/tmp/cdaudit-unix-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(InterlockedIncrement(&sequence)) + ".done";
    std::string windowsMarker = "Z:" + marker;
    std::replace(windowsMarker.begin(), windowsMarker.end(), '/', '\\');
    DeleteFileA(windowsMarker.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string command = "Z:\\bin\\sh -c \"" + shellCommand + "; echo $? > '" + marker + "'\"";
    {
        kw::UniqueProcessInformation process;
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, process.Put())) {
            return false;
        }
    }
    for (int waited = 0; waited < 30000; waited += 10) {
        kw::UniqueFile file(CreateFileA(windowsMarker.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            char status[8] = {};
            DWORD got = 0;
            ReadFile(file.Get(), status, sizeof status - 1, &got, nullptr);
            // Closed before the marker is deleted.
            file.Reset();
            if (got > 0 && status[got - 1] == '\n') {
                DeleteFileA(windowsMarker.c_str());
                return status[0] == '0';
            }
        }
        Sleep(10);
    }
    return false;
}

// A Unix symbolic link at link to target (both Windows paths; the target
// need not exist): what a user of the machine can plant in a folder Wine shows.
inline bool MakeSymbolicLink(const std::string& target, const std::string& link) {
    const std::string from = UnixPathOf(target);
    const std::string to = UnixPathOf(link);
    return !from.empty() && !to.empty() && RunUnix("ln -s '" + from + "' '" + to + "'");
}

// Removes folder (ending in '\') and everything below it. Wide names, so a
// look-alike character is never taken for a separator, and a link is removed
// as itself, never walked into.
inline void RemoveTree(const std::string& folder) {
    wchar_t wide[MAX_PATH * 2];
    if (MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide, MAX_PATH * 2) == 0) {
        return;
    }
    const std::wstring root(wide);
    WIN32_FIND_DATAW entry;
    const kw::UniqueFind find(FindFirstFileW((root + L"*").c_str(), &entry));
    if (find) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = root + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                const std::string unixFolder = UnixPathOf(folder);
                char utf8[MAX_PATH * 4];
                if (!unixFolder.empty() && WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, utf8,
                                                               sizeof utf8, nullptr, nullptr) > 0) {
                    RunUnix("rm -f '" + unixFolder + "/" + utf8 + "'");
                }
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                char ansi[MAX_PATH * 2];
                BOOL lossy = FALSE;
                if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, ansi,
                                        sizeof ansi, nullptr, &lossy) > 0 &&
                    !lossy) {
                    RemoveTree(folder + ansi + "\\");
                }
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.Get(), &entry));
    }
    RemoveDirectoryA(folder.c_str());
}

// The value a fresh handle gets: Wine hands out the lowest free slot, so a
// leak shows as a higher value than before (its GetProcessHandleCount answers 0).
inline uintptr_t FreshHandleValue() {
    const kw::UniqueEvent event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    return reinterpret_cast<uintptr_t>(event.Get());
}

// The next fresh handle slots: a handle left open by a call takes one of them,
// so a list taken before and after the call differs.
inline std::vector<HANDLE> NextFreeHandleSlots() {
    std::vector<HANDLE> slots;
    std::vector<kw::UniqueEvent> probes;
    for (int i = 0; i < 8; ++i) {
        probes.emplace_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        slots.push_back(probes.back().Get());
    }
    return slots;
}

// Sets "MorvoISO" the way the capture driver does.
inline bool Signal() {
    const kw::UniqueEvent event(OpenEventA(EVENT_MODIFY_STATE, FALSE, "MorvoISO"));
    return event && SetEvent(event.Get());
}

// The listener thread closes the driver event as its last act; once nobody
// else holds it, the name is gone.
inline bool WaitForListenerEnd(DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 2) {
        if (!kw::UniqueEvent(OpenEventA(SYNCHRONIZE, FALSE, "MorvoISO"))) {
            return true;
        }
        if (waited >= timeoutMs) {
            return false;
        }
        Sleep(2);
    }
}

} // namespace testfiles
