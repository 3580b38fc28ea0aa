#pragma once
#include "decoder/image/byte_source.h"

#include <vector>

// Serves small reads from a window read ahead of them, so that a walk over
// many neighbouring records costs one read of the underlying source per
// window instead of one per record. Not for use from two threads at once.
class ReadAheadSource final : public ByteSource {
public:
    ReadAheadSource(const ByteSource& source, size_t window);
    uint64_t Size() const override { return m_source.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    const ByteSource& m_source;
    size_t m_capacity;
    mutable std::vector<uint8_t> m_window;
    mutable uint64_t m_start = 0;
    mutable size_t m_filled = 0;
};
