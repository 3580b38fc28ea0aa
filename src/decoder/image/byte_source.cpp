/*
 * Copies ranges out of a memory block it does not own.
 */
#include "decoder/image/byte_source.h"

#include <cstring>

bool MemoryByteSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    // Subtracting after the first test can't wrap, as offset + length could.
    if (offset > m_size || length > m_size - offset) {
        return false;
    }
    if (length != 0) {
        std::memcpy(out, m_data + offset, length);
    }
    return true;
}
