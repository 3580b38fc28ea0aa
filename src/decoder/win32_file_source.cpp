#include "decoder/win32_file_source.h"

Win32FileSource::~Win32FileSource() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
    }
}

bool Win32FileSource::Open(const char* path) {
    // Readers may share it; the capture driver is done writing by now.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        CloseHandle(file);
        return false;
    }
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
    }
    m_file = file;
    m_size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool Win32FileSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    if (m_file == INVALID_HANDLE_VALUE || offset > m_size || length > m_size - offset) {
        return false;
    }
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(m_file, p, ask, &got, &at) || got == 0) {
            return false;
        }
        p += got;
        offset += got;
        length -= got;
    }
    return true;
}
