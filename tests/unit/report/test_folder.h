#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "core/unique_handle.h"

// A scratch folder of its own under the Windows temp folder, emptied and
// removed when the test ends. path() ends in a backslash.
class TestFolder {
public:
    explicit TestFolder(const char* tag) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        m_path = std::string(temp) + "cdaudit-" + tag + "-" +
                 std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TestFolder() {
        WIN32_FIND_DATAA found;
        kw::UniqueFind find(FindFirstFileA((m_path + "*").c_str(), &found));
        if (find) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    DeleteFileA((m_path + found.cFileName).c_str());
                }
            } while (FindNextFileA(find.Get(), &found));
            find.Reset();
        }
        RemoveDirectoryA(m_path.c_str());
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

// Makes (or replaces) a file of the given size; large sizes stay sparse.
inline bool MakeFile(const std::string& path, uint64_t size) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    LARGE_INTEGER end;
    end.QuadPart = int64_t(size);
    bool ok = SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get());
    return ok;
}

inline bool MakeFileWithText(const std::string& path, const std::string& text) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file.Get(), text.data(), DWORD(text.size()), &written, nullptr) &&
              written == text.size();
    return ok;
}

// The whole content of a file; sets exists to false when it can't be opened.
inline std::string ReadWholeFile(const std::string& path, bool* exists = nullptr) {
    std::string content;
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (exists != nullptr) {
        *exists = file.IsValid();
    }
    if (!file) {
        return content;
    }
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got != 0) {
        content.append(chunk, got);
    }
    return content;
}

inline bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// Folder that the well-formedness check reads after the tests (CDAUDIT_XML_OUT,
// a Unix path), as a Windows path ending in a backslash; empty when not set.
inline std::string XmlOutputFolder() {
    char unixPath[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("CDAUDIT_XML_OUT", unixPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::string folder = "Z:";
    for (DWORD i = 0; i < length; ++i) {
        folder += unixPath[i] == '/' ? '\\' : unixPath[i];
    }
    if (folder.back() != '\\') {
        folder += '\\';
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}
