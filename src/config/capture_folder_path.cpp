#include "config/capture_folder_path.h"

#include <windows.h>

#include <cstring>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the component starting at text (up to a separator or the end).
size_t ComponentLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0' && !IsSeparator(text[length])) {
        ++length;
    }
    return length;
}

// Length of the root at the start of path, 0 when it has none of the forms.
size_t RootLength(const char* path) {
    size_t prefix = 0;
    bool unc = false;
    if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '?' || path[2] == '.') &&
        IsSeparator(path[3])) {
        prefix = 4;
        if (_strnicmp(path + prefix, "UNC", 3) == 0 && IsSeparator(path[prefix + 3])) {
            prefix += 4;
            unc = true;
        }
    } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        prefix = 2;
        unc = true;
    }
    const char* rest = path + prefix;
    if (!unc) {
        return IsLetter(rest[0]) && rest[1] == ':' && IsSeparator(rest[2]) ? prefix + 3 : 0;
    }
    const size_t server = ComponentLength(rest);
    if (server == 0 || !IsSeparator(rest[server])) {
        return 0;
    }
    const size_t share = ComponentLength(rest + server + 1);
    if (share == 0 || !IsSeparator(rest[server + 1 + share])) {
        return 0;
    }
    return prefix + server + 1 + share + 1;
}

bool OnlySeparators(const char* text) {
    return text[std::strspn(text, "\\/")] == '\0';
}

} // namespace

CaptureFolderForm JudgeCaptureFolder(const char* folder, size_t* rootLength) {
    *rootLength = 0;
    const size_t root = RootLength(folder);
    if (root == 0) {
        return CaptureFolderForm::Relative;
    }
    // Win32 drops "." and ".." components, empty ones and trailing dots and
    // blanks: C:\cap\..\ and C:\...\ are the drive's root under another name.
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(folder, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        return CaptureFolderForm::TooLong;
    }
    const size_t fullRoot = RootLength(full);
    if (fullRoot == 0) {
        return CaptureFolderForm::Relative;
    }
    if (OnlySeparators(folder + root) || OnlySeparators(full + fullRoot)) {
        return CaptureFolderForm::DriveRoot;
    }
    if (std::strlen(folder) > kLongestCaptureFolder) {
        return CaptureFolderForm::TooLong;
    }
    *rootLength = root;
    return CaptureFolderForm::Usable;
}
