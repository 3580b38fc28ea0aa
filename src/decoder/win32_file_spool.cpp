/*
 * Keeps bytes in one temporary file so that they can be written, rewound and read back. Writing
 * and reading share the file's single pointer, so Rewind belongs between the two. A failure sticks
 * in m_failed, and every later call then reports failure or reads nothing.
 */
#include "decoder/win32_file_spool.h"

#include "report/report_file.h"

bool Win32FileSpool::Write(const void* bytes, size_t count) {
    if (m_failed) {
        return false;
    }
    if (!m_file) {
        m_file = CreateTemporaryReportFile(m_folder.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE |
                                               FILE_FLAG_SEQUENTIAL_SCAN,
                                           m_path);
        if (!m_file) {
            m_failed = true;
            return false;
        }
    }
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const DWORD ask = count < 0x40000000u ? static_cast<DWORD>(count) : 0x40000000u;
        DWORD written = 0;
        if (!WriteFile(m_file.Get(), p, ask, &written, nullptr) || written == 0) {
            m_failed = true;
            return false;
        }
        // WriteFile may take less than was asked, so the loop goes on from what was really
        // written.
        p += written;
        count -= written;
    }
    return true;
}

bool Win32FileSpool::Rewind() {
    if (m_failed) {
        return false;
    }
    if (!m_file) {
        return true; // nothing was written: there is nothing to read
    }
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(m_file.Get(), start, nullptr, FILE_BEGIN)) {
        m_failed = true;
        return false;
    }
    return true;
}

// Gives at most 1 GiB a call, so a caller loops until it gets 0, which stands for the end, a
// failure or a spool never written.
size_t Win32FileSpool::Read(void* out, size_t count) {
    if (m_failed || !m_file) {
        return 0;
    }
    const DWORD ask = count < 0x40000000u ? static_cast<DWORD>(count) : 0x40000000u;
    DWORD got = 0;
    if (!ReadFile(m_file.Get(), out, ask, &got, nullptr)) {
        m_failed = true;
        return 0;
    }
    return got;
}
