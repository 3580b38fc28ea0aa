#pragma once
// Small Win32 helpers the scenario and reliability programs share: files of a
// capture folder, the handle-leak probe and the driver's signal.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok =
        bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// The file's bytes, or "<missing>" when it can't be opened.
inline std::string ReadBytes(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<missing>";
    }
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    if (!bytes.empty()) {
        ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr);
    }
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// Names in folder (files only) in the order the file system enumerates them.
inline std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(entry.cFileName);
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
}

inline std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Removes folder (ending in '\') and everything below it.
inline void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(folder + name + "\\");
            } else {
                SetFileAttributesA((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA((folder + name).c_str());
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

// The value a fresh handle gets: Wine hands out the lowest free slot, so a
// leak shows as a higher value than before (its GetProcessHandleCount answers 0).
inline uintptr_t FreshHandleValue() {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uintptr_t value = reinterpret_cast<uintptr_t>(event);
    CloseHandle(event);
    return value;
}

// The next fresh handle slots: a handle left open by a call takes one of them,
// so a list taken before and after the call differs.
inline std::vector<HANDLE> NextFreeHandleSlots() {
    std::vector<HANDLE> probes;
    for (int i = 0; i < 8; ++i) {
        probes.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    for (HANDLE probe : probes) {
        CloseHandle(probe);
    }
    return probes;
}

// Sets "MorvoISO" the way the capture driver does.
inline bool Signal() {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, "MorvoISO");
    if (event == nullptr) {
        return false;
    }
    BOOL ok = SetEvent(event);
    CloseHandle(event);
    return ok != FALSE;
}

// The listener thread closes the driver event as its last act; once nobody
// else holds it, the name is gone.
inline bool WaitForListenerEnd(DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 2) {
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, "MorvoISO");
        if (event == nullptr) {
            return true;
        }
        CloseHandle(event);
        if (waited >= timeoutMs) {
            return false;
        }
        Sleep(2);
    }
}

} // namespace testfiles
