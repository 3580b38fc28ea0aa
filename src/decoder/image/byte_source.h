#pragma once
#include <cstddef>
#include <cstdint>

// Bounds-checked, read-only view of a disc image with 64-bit offsets. Every
// read of the parsers goes through ReadAt; nothing maps the whole image.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly length bytes at offset into out; false (out unspecified) when
    // any of the range lies outside the image or the read fails.
    virtual bool ReadAt(uint64_t offset, void* out, size_t length) const = 0;
    // The length bytes at offset in memory the source keeps, valid until its
    // next ReadAt or View; null when it keeps no such memory or the range
    // can't be read (ReadAt then says which). Saves a copy on hot paths.
    virtual const uint8_t* View(uint64_t offset, size_t length) const {
        (void)offset;
        (void)length;
        return nullptr;
    }
    // The caller is about to read within the length bytes at offset, in an
    // order of its own: a source that reads ahead may fetch them in one read
    // rather than guess from the first. Changes no read's result.
    virtual void Prefetch(uint64_t offset, size_t length) const {
        (void)offset;
        (void)length;
    }
};

// A ByteSource over bytes in memory (fuzzing, tests).
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;
    const uint8_t* View(uint64_t offset, size_t length) const override;

private:
    const uint8_t* m_data;
    size_t m_size;
};
