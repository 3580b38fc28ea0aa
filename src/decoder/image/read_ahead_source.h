#pragma once
#include "decoder/image/background_reads.h"
#include "decoder/image/byte_source.h"
#include "decoder/image/told_runs.h"

#include <vector>

// Serves small reads from windows read ahead of them, so that a walk over
// many neighbouring records costs one read of the underlying source per
// window instead of one per record. Several windows serve a walk that hops
// among neighbouring places (writers don't lay directories out in the order
// they are listed); the one used longest ago gives way. A long range told
// (WillRead) is read while the caller goes on when the file can be read on
// another thread (BackgroundReads), else whole in one read when the first
// read falls in it; short ones are read with their neighbours (ToldRuns). It
// reads
// ahead on a guess only while the bytes it has read are at most kWasteFactor
// times those asked of it, past a first kWasteAllowance; beyond that a window
// holds only what its read needs until the bytes asked for catch up, so that
// records scattered on purpose cost a few times their bytes, not a window
// each. Not for use from two threads at once.
class ReadAheadSource final : public ByteSource {
public:
    static constexpr uint64_t kWasteFactor = 4;
    static constexpr uint64_t kWasteAllowance = 16u << 20;

    // background: reads of source's bytes on another thread, if it has them.
    ReadAheadSource(const ByteSource& source, size_t window, size_t windows = 1,
                    const BackgroundReads* background = nullptr);
    // Waits for the reads still filling its windows.
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;
    uint64_t Size() const override { return m_source.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;
    void WillRead(uint64_t offset, uint64_t length) const override;
    bool StartsReads() const {
        return m_startsReads && m_background != nullptr && m_background->StartsReads();
    }
    uint64_t OwnSectorsFrom() const override { return m_source.OwnSectorsFrom(); }
    bool HoldsNothing(uint64_t offset) const override { return m_source.HoldsNothing(offset); }

private:
    struct Window {
        std::vector<uint8_t> bytes;
        uint64_t start = 0;
        size_t filled = 0; // as it will be, while pending
        uint64_t used = 0; // when it last served a read
        PendingRead read;
        bool pending = false; // the source is filling it
    };

    // When a caller reads what it told: next, or after other reads.
    enum class Need { Next, Later };
    // Served from a window, read into one first when none holds the range.
    const uint8_t* View(uint64_t offset, size_t length) const;
    // Reads into windows what no window holds yet of the range, unless that
    // would take more than half of them; what is needed later only while the
    // caller goes on, when the file can be read so.
    void Prefetch(uint64_t offset, size_t length, Need need) const;
    // Whether a window holds the range, or will once its read is finished.
    bool WindowHolds(uint64_t offset, uint64_t length) const;
    // Reads [start, end) into the window used longest ago; ahead: started
    // only, when the source can (the bytes are not there yet then).
    const uint8_t* Fill(uint64_t start, uint64_t end, bool ahead = false) const;
    // Ends the window's read, if it has one; false when it holds nothing.
    bool Settle(Window& w) const;

    const ByteSource& m_source;
    const BackgroundReads* m_background;
    size_t m_capacity;
    mutable std::vector<Window> m_windows;
    mutable uint64_t m_clock = 0;
    mutable size_t m_last = 0;         // the window that served the last read
    mutable uint64_t m_asked = 0;      // bytes of the reads asked of it
    mutable uint64_t m_read = 0;       // bytes it asked of the source
    mutable bool m_startsReads = true; // until the source says it can't
    mutable ToldRuns m_told;
    // Long ranges told and not read yet, the oldest first: read whole when
    // a read first falls in one.
    static constexpr size_t kToldKept = 4;
    mutable std::vector<std::pair<uint64_t, uint64_t>> m_toldLong; // [offset, end)
};
