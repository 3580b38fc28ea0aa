#include "decoder/image/read_ahead_source.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows start on a sector, where the next record read usually lies.
constexpr uint64_t kAlignment = 2048;

} // namespace

ReadAheadSource::ReadAheadSource(const ByteSource& source, size_t window, size_t windows)
    : m_source(source), m_capacity(std::max<size_t>(window, 2 * kAlignment)),
      m_windows(std::max<size_t>(windows, 1)) {}

bool ReadAheadSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    const uint64_t size = m_source.Size();
    if (offset > size || length > size - offset) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    Window* oldest = &m_windows.front();
    for (Window& w : m_windows) {
        if (offset >= w.start && offset - w.start <= w.filled &&
            length <= w.filled - (offset - w.start) && w.filled != 0) {
            w.used = ++m_clock;
            std::memcpy(out, w.bytes.data() + (offset - w.start), length);
            return true;
        }
        if (w.used < oldest->used) {
            oldest = &w;
        }
    }
    // Large reads gain nothing from a window and would only evict one.
    if (length > m_capacity / 2) {
        return m_source.ReadAt(offset, out, length);
    }
    Window& w = *oldest;
    const uint64_t start = offset - offset % kAlignment;
    const size_t fill = static_cast<size_t>(std::min<uint64_t>(m_capacity, size - start));
    w.bytes.resize(m_capacity);
    w.filled = 0;
    w.used = 0;
    if (!m_source.ReadAt(start, w.bytes.data(), fill)) {
        // The window may reach where the file no longer goes; the bytes asked
        // for may still be there.
        return m_source.ReadAt(offset, out, length);
    }
    w.start = start;
    w.filled = fill;
    w.used = ++m_clock;
    std::memcpy(out, w.bytes.data() + (offset - start), length);
    return true;
}
