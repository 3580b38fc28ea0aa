#pragma once
#include "decoder/image/byte_source.h"

#include <windows.h>

#include "core/unique_handle.h"

// A ByteSource over a file opened with the Win32 A functions: reads at 64-bit
// offsets, no mapping, so images of many GiB fit a 32-bit process. Not for
// use from two threads at once (it moves the handle's file pointer).
class Win32FileSource final : public ByteSource {
public:
    Win32FileSource() = default;
    Win32FileSource(const Win32FileSource&) = delete;
    Win32FileSource& operator=(const Win32FileSource&) = delete;

    bool Open(const char* path);
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    static constexpr uint64_t kUnknownPosition = UINT64_MAX;

    kw::UniqueFile m_file;
    uint64_t m_size = 0;
    mutable uint64_t m_position = kUnknownPosition; // the handle's file pointer
};
