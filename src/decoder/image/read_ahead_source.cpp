#include "decoder/image/read_ahead_source.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows start on a sector, where the next record read usually lies.
constexpr uint64_t kAlignment = 2048;

} // namespace

ReadAheadSource::ReadAheadSource(const ByteSource& source, size_t window)
    : m_source(source), m_capacity(std::max<size_t>(window, 2 * kAlignment)) {}

bool ReadAheadSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    const uint64_t size = m_source.Size();
    if (offset > size || length > size - offset) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    if (offset >= m_start && offset - m_start <= m_filled &&
        length <= m_filled - (offset - m_start)) {
        std::memcpy(out, m_window.data() + (offset - m_start), length);
        return true;
    }
    // Large reads gain nothing from the window and would only evict it.
    if (length > m_capacity / 2) {
        return m_source.ReadAt(offset, out, length);
    }
    const uint64_t start = offset - offset % kAlignment;
    const size_t fill = static_cast<size_t>(std::min<uint64_t>(m_capacity, size - start));
    m_window.resize(m_capacity);
    m_filled = 0;
    if (!m_source.ReadAt(start, m_window.data(), fill)) {
        // The window may reach where the file no longer goes; the bytes asked
        // for may still be there.
        return m_source.ReadAt(offset, out, length);
    }
    m_start = start;
    m_filled = fill;
    std::memcpy(out, m_window.data() + (offset - start), length);
    return true;
}
