/*
 * An in-memory byte source for tests that sends direct and started reads through one
 * bounds-checked copy. Its counters, event list and pending set are mutable because the read calls
 * that update them are const.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>
#include "decoder/image/background_reads.h"
#include "decoder/image/byte_source.h"

// Starts reads and makes them only when they are finished, as a source
// reading on another thread may: until then the buffer holds junk. Keeps
// what it was asked in order, and fails started reads when told to.
class StartingSource final : public ByteSource, public BackgroundReads {
public:
    enum class Kind { Read, Start, Finish };
    struct Event {
        Kind kind;
        uint64_t offset;
        size_t length;
    };

    // The bytes are held by reference, so the vector must outlive this object.
    StartingSource(const std::vector<uint8_t>& bytes, bool starts)
        : m_bytes(bytes), m_starts(starts) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        ++reads;
        events.push_back({Kind::Read, offset, length});
        return Copy(offset, out, length);
    }
    bool StartsReads() const override { return m_starts; }
    bool StartRead(PendingRead& read) const override {
        // A refused start leaves no event, count or pending entry.
        if (!m_starts) {
            return false;
        }
        // A null destination checks the range without copying anything.
        EXPECT_TRUE(Copy(read.offset, nullptr, read.length)) << "started outside the image";
        ++started;
        events.push_back({Kind::Start, read.offset, read.length});
        // Reads are known by address, so the same PendingRead object must be passed to FinishRead.
        pending.insert(&read);
        std::memset(read.out, 0xEE, read.length);
        return true;
    }
    bool FinishRead(PendingRead& read) const override {
        // erase returns 0 for a read that was never started or is already finished.
        EXPECT_EQ(pending.erase(&read), 1u) << "finished a read not started";
        ++finished;
        events.push_back({Kind::Finish, read.offset, read.length});
        // A forced failure comes after the bookkeeping and leaves the fill bytes in the buffer.
        return !failStarted && Copy(read.offset, read.out, read.length);
    }

    bool failStarted = false;
    mutable int reads = 0, started = 0, finished = 0;
    mutable std::set<const PendingRead*> pending;
    mutable std::vector<Event> events;

private:
    bool Copy(uint64_t offset, void* out, size_t length) const {
        // Subtracting avoids an overflow in offset + length. With 100 bytes, offset 90 and length
        // 20 fail because 20 exceeds the 10 left.
        if (offset > m_bytes.size() || length > m_bytes.size() - offset) {
            return false;
        }
        if (out) {
            std::memcpy(out, m_bytes.data() + offset, length);
        }
        return true;
    }
    const std::vector<uint8_t>& m_bytes;
    bool m_starts;
};
