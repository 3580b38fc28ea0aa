#pragma once
#include "decoder/image/byte_source.h"

#include <windows.h>

// A ByteSource over a file opened with the Win32 A functions: positioned
// reads with 64-bit offsets, no mapping, so images of many GiB fit a 32-bit
// process.
class Win32FileSource final : public ByteSource {
public:
    Win32FileSource() = default;
    Win32FileSource(const Win32FileSource&) = delete;
    Win32FileSource& operator=(const Win32FileSource&) = delete;
    ~Win32FileSource() override;

    bool Open(const char* path);
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    uint64_t m_size = 0;
};
