#pragma once
#include <windows.h>

// Owner of one file handle (invalid value INVALID_HANDLE_VALUE). Closing keeps
// GetLastError as it was, so a caller can still read why an operation failed.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : m_handle(other.m_handle) {
        other.m_handle = INVALID_HANDLE_VALUE;
    }
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_handle = other.m_handle;
            other.m_handle = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    ~FileHandle() { Close(); }

    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }
    void Close() noexcept {
        if (IsValid()) {
            DWORD error = GetLastError();
            CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
            SetLastError(error);
        }
    }

private:
    HANDLE m_handle;
};
