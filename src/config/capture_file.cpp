#include "config/capture_file.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <cwchar>

namespace {

constexpr size_t kPathChars = MAX_PATH;

bool IsRoot(const wchar_t* path, size_t length) {
    return length == 0 || (length == 1 && path[0] == L'\\') ||
           (length == 3 && path[1] == L':' && path[2] == L'\\');
}

bool Concatenate(wchar_t* out, size_t outChars, std::initializer_list<const wchar_t*> parts) {
    size_t used = 0;
    for (const wchar_t* part : parts) {
        const size_t length = std::wcslen(part);
        if (used + length >= outChars) {
            return false;
        }
        std::wmemcpy(out + used, part, length);
        used += length;
    }
    out[used] = L'\0';
    return true;
}

// GetFinalPathNameByHandleW without its trailing backslash (a drive root has one).
bool FinalPathOf(HANDLE handle, wchar_t* out, DWORD outChars) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, out, outChars, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= outChars) {
        return false;
    }
    if (out[length - 1] == L'\\') {
        out[length - 1] = L'\0';
    }
    return true;
}

} // namespace

bool IsLinkedFolder(const wchar_t* path, HANDLE openedFolder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (openedFolder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(openedFolder, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    wchar_t name[kPathChars];
    size_t length = std::wcslen(path);
    if (length >= kPathChars) {
        return false;
    }
    std::wmemcpy(name, path, length + 1);
    while (length > 0 && name[length - 1] == L'\\' && !IsRoot(name, length)) {
        name[--length] = L'\0';
    }
    if (IsRoot(name, length)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool CaptureFolderHandle::Open(const char* folder) {
    m_handle.Reset();
    m_finalPath[0] = L'\0';
    if (folder == nullptr || folder[0] == '\0' ||
        MultiByteToWideChar(CP_ACP, 0, folder, -1, m_path, kPathChars) == 0) {
        m_path[0] = L'\0';
        return false;
    }
    // Without FILE_SHARE_DELETE: nobody renames or replaces it while held.
    kw::UniqueFile handle(CreateFileW(
        m_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.IsValid() || !GetFileInformationByHandle(handle.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        IsLinkedFolder(m_path, handle.Get()) ||
        !FinalPathOf(handle.Get(), m_finalPath, sizeof m_finalPath / sizeof m_finalPath[0])) {
        m_finalPath[0] = L'\0';
        return false;
    }
    m_handle = std::move(handle);
    return true;
}

bool CaptureFile::Open(const CaptureFolderHandle& folder, const wchar_t* name, DWORD access,
                       DWORD share) {
    m_handle.Reset();
    m_noFile = true;
    wchar_t path[kPathChars];
    if (!folder.m_handle.IsValid() || !IsAcceptableFileName(name) ||
        !Concatenate(path, kPathChars, {folder.m_path, name})) {
        return false;
    }
    kw::UniqueFile handle(CreateFileW(path, access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.IsValid()) {
        const DWORD error = GetLastError();
        m_noFile = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME || error == ERROR_CANT_RESOLVE_FILENAME;
        return false;
    }
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.Get(), &m_info) ||
        (m_info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    // A link the attributes don't reveal (a Unix symbolic link under Wine)
    // still ends somewhere else.
    wchar_t expected[kPathChars + 8];
    wchar_t final[kPathChars + 8];
    if (!Concatenate(expected, sizeof expected / sizeof expected[0],
                     {folder.m_finalPath, L"\\", name}) ||
        !FinalPathOf(handle.Get(), final, sizeof final / sizeof final[0]) ||
        CompareStringOrdinal(final, -1, expected, -1, TRUE) != CSTR_EQUAL) {
        return false;
    }
    // A plain file of the folder, but one whose bytes another name shares.
    m_noFile = false;
    if (m_info.nNumberOfLinks != 1) {
        return false;
    }
    m_handle = std::move(handle);
    return true;
}

uint64_t CaptureFile::Size() const noexcept {
    LARGE_INTEGER size;
    if (!m_handle.IsValid() || !GetFileSizeEx(m_handle.Get(), &size) || size.QuadPart < 0) {
        return 0;
    }
    return static_cast<uint64_t>(size.QuadPart);
}

bool CaptureFile::IsSameFileAs(const CaptureFile& other) const noexcept {
    return m_handle.IsValid() && other.m_handle.IsValid() &&
           m_info.dwVolumeSerialNumber == other.m_info.dwVolumeSerialNumber &&
           m_info.nFileIndexHigh == other.m_info.nFileIndexHigh &&
           m_info.nFileIndexLow == other.m_info.nFileIndexLow;
}

bool CaptureFile::Delete() noexcept {
    if (!m_handle.IsValid()) {
        return false;
    }
    FILE_DISPOSITION_INFO dispose = {TRUE};
    const bool marked = SetFileInformationByHandle(m_handle.Get(), FileDispositionInfo, &dispose,
                                                   sizeof dispose) != FALSE;
    m_handle.Reset();
    return marked;
}

bool CaptureFile::RenameTo(const CaptureFolderHandle& folder, const wchar_t* name) noexcept {
    // The target in the NT form ("\??\C:\..."), which both Windows and Wine
    // take unchanged; the final path begins with "\\?\".
    const wchar_t* finalPath = folder.m_finalPath;
    if (!m_handle.IsValid() || !IsAcceptableFileName(name) ||
        std::wcsncmp(finalPath, L"\\\\?\\", 4) != 0) {
        return false;
    }
    wchar_t target[kPathChars + 8];
    if (!Concatenate(target, sizeof target / sizeof target[0],
                     {L"\\??\\", finalPath + 4, L"\\", name})) {
        return false;
    }
    const size_t nameBytes = std::wcslen(target) * sizeof(wchar_t);
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof target];
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    std::memset(buffer, 0, sizeof buffer);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target, nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(m_handle.Get(), FileRenameInfo, rename,
                                      static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + nameBytes)) !=
           FALSE;
}
