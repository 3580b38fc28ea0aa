#include "decoder/win32_file_source.h"

#include <utility>

bool Win32FileSource::Open(const char* path) {
    // The library holds the image open for deletion while it waits, so
    // deletion is shared; writing is not, so the bytes can't change under the
    // reader. A link is opened as itself, which no image reader takes.
    kw::UniqueFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) {
        return false;
    }
    m_file = std::move(file);
    m_size = static_cast<uint64_t>(size.QuadPart);
    m_position = 0;
    return true;
}

bool Win32FileSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    if (!m_file || offset > m_size || length > m_size - offset) {
        return false;
    }
    // Positioned by the file pointer, not an OVERLAPPED offset: Wine turns a
    // synchronous read with OVERLAPPED into a server round trip each time.
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        if (offset != m_position) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(offset);
            if (!SetFilePointerEx(m_file.Get(), to, nullptr, FILE_BEGIN)) {
                m_position = kUnknownPosition;
                return false;
            }
            m_position = offset;
        }
        const DWORD ask = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(m_file.Get(), p, ask, &got, nullptr) || got == 0) {
            m_position = kUnknownPosition;
            return false;
        }
        p += got;
        offset += got;
        m_position = offset;
        length -= got;
    }
    return true;
}
