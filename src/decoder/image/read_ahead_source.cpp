#include "decoder/image/read_ahead_source.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows start on a sector, where the next record read usually lies.
constexpr uint64_t kAlignment = 2048;

} // namespace

ReadAheadSource::ReadAheadSource(const ByteSource& source, size_t window, size_t windows,
                                 const BackgroundReads* background)
    : m_source(source), m_background(background),
      m_capacity(std::max<size_t>(window, 2 * kAlignment)), m_windows(std::max<size_t>(windows, 1)),
      m_told(*this, source.Size()) {}

ReadAheadSource::~ReadAheadSource() {
    // The source may still be writing into a window.
    for (Window& w : m_windows) {
        Settle(w);
    }
}

bool ReadAheadSource::Settle(Window& w) const {
    if (w.pending) {
        w.pending = false;
        if (!m_background->FinishRead(w.read)) {
            w.filled = 0;
            w.used = 0;
        }
    }
    return w.filled != 0;
}

const uint8_t* ReadAheadSource::View(uint64_t offset, size_t length) const {
    const uint64_t size = m_source.Size();
    if (offset > size || length > size - offset || length == 0) {
        return nullptr;
    }
    m_asked += length;
    const auto holds = [&](const Window& w) {
        return offset >= w.start && offset - w.start <= w.filled &&
               length <= w.filled - (offset - w.start) && w.filled != 0;
    };
    // Most reads fall where the last one did.
    if (Window& last = m_windows[m_last]; !last.pending && holds(last)) {
        last.used = ++m_clock;
        return last.bytes.data() + (offset - last.start);
    }
    for (Window& w : m_windows) {
        if (holds(w) && Settle(w)) {
            w.used = ++m_clock;
            m_last = static_cast<size_t>(&w - m_windows.data());
            return w.bytes.data() + (offset - w.start);
        }
    }
    // A long range told is read whole when a read first falls in it.
    for (auto told = m_toldLong.begin(); told != m_toldLong.end(); ++told) {
        if (offset >= told->first && offset < told->second) {
            const auto [first, end] = *told;
            m_toldLong.erase(told);
            Prefetch(first, static_cast<size_t>(end - first), Need::Next);
            m_asked -= length; // asked again below
            return View(offset, length);
        }
    }
    // Large reads gain nothing from a window and would only evict one.
    if (length > m_capacity / 2) {
        return nullptr;
    }
    const uint64_t start = offset - offset % kAlignment;
    const uint64_t needed =
        std::min<uint64_t>(size, (offset + length + kAlignment - 1) / kAlignment * kAlignment);
    // Reading ahead is a guess; once guesses have cost their share, only
    // what is needed is read.
    uint64_t end = m_read > kWasteFactor * m_asked + kWasteAllowance
                       ? needed
                       : std::min<uint64_t>(start + m_capacity, size);
    // What another window already holds is not read twice: a walk that steps
    // back just before a window it read would otherwise read most of it again.
    for (const Window& other : m_windows) {
        if (other.filled != 0 && other.start >= needed && other.start < end) {
            end = other.start;
        }
    }
    const uint8_t* window = Fill(start, end);
    return window ? window + (offset - start) : nullptr;
}

bool ReadAheadSource::WindowHolds(uint64_t offset, uint64_t length) const {
    for (const Window& w : m_windows) {
        if (w.filled != 0 && offset >= w.start && offset - w.start <= w.filled &&
            length <= w.filled - (offset - w.start)) {
            return true;
        }
    }
    return false;
}

void ReadAheadSource::WillRead(uint64_t offset, uint64_t length) const {
    const uint64_t size = m_source.Size();
    if (offset >= size || length == 0) {
        return;
    }
    length = std::min(length, size - offset);
    if (length <= ToldRuns::kLongestSectors * ToldRuns::kSector) {
        if (!WindowHolds(offset, length)) {
            m_told.Tell(offset, length);
        }
    } else if (StartsReads()) {
        Prefetch(offset, static_cast<size_t>(length), Need::Later);
    } else {
        if (m_toldLong.size() == kToldKept) {
            m_toldLong.erase(m_toldLong.begin());
        }
        m_toldLong.emplace_back(offset, offset + length);
    }
}

void ReadAheadSource::Prefetch(uint64_t offset, size_t length, Need need) const {
    const uint64_t size = m_source.Size();
    // Read now, what is needed later would only push out what is needed
    // before it; it is read when it is told again as needed next.
    if (offset >= size || length == 0 || (need == Need::Later && !StartsReads())) {
        return;
    }
    const uint64_t last = length > size - offset ? size : offset + length;
    const uint64_t end =
        std::min<uint64_t>(size, (last + kAlignment - 1) / kAlignment * kAlignment);
    // Walked once to count the reads it needs, then to make them: a span
    // that would take most windows would evict what it is read for.
    const auto walk = [&](bool read) {
        size_t fills = 0;
        uint64_t at = offset - offset % kAlignment;
        while (at < end) {
            // What a window holds already is not read again.
            const Window* holder = nullptr;
            uint64_t stop = std::min<uint64_t>(end, at + m_capacity);
            for (const Window& w : m_windows) {
                if (w.filled != 0 && at >= w.start && at - w.start < w.filled) {
                    holder = &w;
                    break;
                }
                if (w.filled != 0 && w.start > at && w.start < stop) {
                    stop = w.start;
                }
            }
            if (holder) {
                at = holder->start + holder->filled;
                continue;
            }
            ++fills;
            if (read && !Fill(at, stop, need == Need::Later)) {
                break;
            }
            at = stop;
        }
        return fills;
    };
    if (walk(false) <= std::max<size_t>(m_windows.size() / 2, 1)) {
        walk(true);
    }
}

const uint8_t* ReadAheadSource::Fill(uint64_t start, uint64_t end, bool ahead) const {
    Window* oldest = &m_windows.front();
    for (Window& w : m_windows) {
        if (w.used < oldest->used) {
            oldest = &w;
        }
    }
    Window& w = *oldest;
    Settle(w); // before its buffer takes other bytes
    w.bytes.resize(m_capacity);
    w.filled = 0;
    w.used = 0;
    m_read += end - start;
    if (ahead) {
        w.read.offset = start;
        w.read.out = w.bytes.data();
        w.read.length = static_cast<size_t>(end - start);
        if (m_background && m_background->StartRead(w.read)) {
            w.pending = true;
            w.start = start;
            w.filled = w.read.length;
            w.used = ++m_clock;
            return w.bytes.data();
        }
        m_startsReads = false;
    }
    // The window may reach where the file no longer goes; ReadAt then reads
    // the bytes asked for alone.
    if (!m_source.ReadAt(start, w.bytes.data(), static_cast<size_t>(end - start))) {
        return nullptr;
    }
    w.start = start;
    w.filled = static_cast<size_t>(end - start);
    w.used = ++m_clock;
    m_last = static_cast<size_t>(&w - m_windows.data());
    return w.bytes.data();
}

bool ReadAheadSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    const uint64_t size = m_source.Size();
    if (offset > size || length > size - offset) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    // What is kept is served once, and given up; what a window holds
    // already is served from it rather than read again with its neighbours.
    if (!m_told.Idle() && m_told.Serve(offset, out, length, !WindowHolds(offset, length))) {
        return true;
    }
    if (const uint8_t* held = View(offset, length)) {
        std::memcpy(out, held, length);
        return true;
    }
    m_read += length;
    return m_source.ReadAt(offset, out, length);
}
