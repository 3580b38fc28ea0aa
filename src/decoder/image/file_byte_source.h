#pragma once
#include "decoder/image/byte_source.h"

// A ByteSource over a file of the native (POSIX) build: positioned reads, no
// mapping, 64-bit offsets.
class FileByteSource final : public ByteSource {
public:
    FileByteSource() = default;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    ~FileByteSource() override;

    bool Open(const char* path);
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};
