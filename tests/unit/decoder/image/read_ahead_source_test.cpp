#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include "decoder/image/byte_source.h"
#include "decoder/image/read_ahead_source.h"
#include "../starting_source.h"

namespace {

// Counts the reads that reach it; reads ending past `readable` fail, as on a
// file that shrank after its size was taken.
class CountingSource final : public ByteSource {
public:
    // Keeps a reference to the bytes, which must outlive the source. Size still tells the full
    // size when less is readable, as with a size taken before the file shrank.
    CountingSource(const std::vector<uint8_t>& bytes, uint64_t readable)
        : m_bytes(bytes), m_readable(readable) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        // Counted before the range is checked, so failed reads count too. That is how two reads of
        // a shrunk file come to 4 source reads.
        ++reads;
        bytesRead += length;
        // Compares with what is left after the offset instead of adding offset and length, which
        // could wrap for an offset near UINT64_MAX.
        if (offset > m_readable || length > m_readable - offset) {
            return false;
        }
        std::memcpy(out, m_bytes.data() + offset, length);
        return true;
    }
    mutable int reads = 0;
    mutable uint64_t bytesRead = 0;

private:
    const std::vector<uint8_t>& m_bytes;
    uint64_t m_readable;
};

struct Read {
    uint64_t offset;
    size_t length;
    bool ok;
    bool told = false; // told ahead (WillRead), not read
};

// One list of reads with what it may cost. The byte count is checked only when it isn't negative,
// for cases where the number of reads alone wouldn't show a window filled too far.
struct ReadAheadCase {
    const char* what;
    uint64_t readable; // of the 1 MiB source
    std::vector<Read> reads;
    int sourceReads; // reads that reached the source in all
    size_t windows = 1;
    int64_t sourceBytes = -1; // bytes they asked for, when it matters
};

constexpr uint64_t kSize = 1 << 20;
constexpr size_t kWindow = 64 * 1024;

// kSize bytes that differ from their neighbours and from one block to the next.
std::vector<uint8_t> Pattern(unsigned step, unsigned shift) {
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The first term repeats every 256 bytes, so on its own it would look the same one block
        // further on. The shift adds one per block: with step 7 and shift 11, byte 0 is 0 and byte
        // 2048 is 1, and data taken from a neighbouring block is noticed.
        bytes[i] = static_cast<uint8_t>(i * step + (i >> shift));
    }
    return bytes;
}

// Tells and makes the reads in turn, each read checked against the source's
// bytes.
void Play(const ReadAheadSource& cached, const std::vector<Read>& reads,
          const std::vector<uint8_t>& bytes, const char* what) {
    for (const Read& r : reads) {
        if (r.told) {
            cached.WillRead(r.offset, r.length);
            continue;
        }
        std::vector<uint8_t> out(r.length + 1, 0xAB);
        ASSERT_EQ(cached.ReadAt(r.offset, out.data(), r.length), r.ok)
            << what << " at " << r.offset;
        if (r.ok) {
            EXPECT_EQ(std::memcmp(out.data(), bytes.data() + r.offset, r.length), 0)
                << what << " at " << r.offset;
            EXPECT_EQ(out[r.length], 0xAB) << what << ": wrote past the read";
        }
    }
}

TEST(ReadAheadSource, ServesReadsFromItsWindowWithTheSourceBytes) {
    const ReadAheadCase cases[] = {
        {"neighbouring records: one fill",
         kSize,
         {{0, 2048, true}, {2048, 2048, true}, {60000, 100, true}},
         1},
        {"a read past the window's end refills it",
         kSize,
         {{1000, 10, true}, {65530, 20, true}, {66000, 10, true}},
         2},
        {"a read before the window refills it", kSize, {{200000, 10, true}, {1000, 10, true}}, 2},
        {"large reads go straight to the source",
         kSize,
         {{0, 40000, true}, {10, 10, true}, {100000, 40000, true}},
         3},
        {"the window stops at the image's end",
         kSize,
         {{kSize - 100, 100, true}, {kSize - 5000, 10, true}},
         2},
        {"ranges outside the image fail without a read",
         kSize,
         {{kSize, 1, false}, {kSize - 1, 2, false}, {UINT64_MAX, 1, false}},
         0},
        {"an empty read at the end succeeds", kSize, {{kSize, 0, true}}, 0},
        {"a shrunk file: the bytes still there are read",
         kSize - 1000,
         {{kSize - 2000, 500, true}, {kSize - 900, 10, false}},
         4},
        {"hops between windows kept: each filled once",
         kSize,
         {{0, 10, true}, {200000, 10, true}, {100, 10, true}, {200100, 10, true}, {50, 10, true}},
         2,
         2},
        {"the window used longest ago gives way",
         kSize,
         {{0, 10, true}, {200000, 10, true}, {400000, 10, true}, {100, 10, true}},
         4,
         2},
        {"a window used again stays",
         kSize,
         {{0, 10, true}, {200000, 10, true}, {10, 10, true}, {400000, 10, true}, {20, 10, true}},
         3,
         2},
        {"a step back before a window reads only the gap up to it",
         kSize,
         {{200704, 10, true}, {199000, 10, true}, {199900, 10, true}, {200710, 10, true}},
         2,
         2,
         kWindow + 2048},
        {"a span told is read whole in one read when first read, then serves reads in any order",
         kSize,
         {{100000, 50000, true, true},
          {140000, 100, true},
          {100500, 100, true},
          {149900, 100, true},
          {120000, 100, true}},
         1,
         1,
         151552 - 98304},
        {"a span no window can hold is left to the reads",
         kSize,
         {{0, kWindow + 1, true, true}, {10, 10, true}},
         1,
         2,
         kWindow},
        {"what a window holds already is not read again",
         kSize,
         {{0, 10, true}, {1000, 80000, true, true}, {70000, 10, true}, {2000, 10, true}},
         2,
         2,
         kWindow + (81920 - kWindow)},
        {"a span over half the windows may take is read a window at a time",
         kSize,
         {{4096, 2 * kWindow - 4096, true, true},
          {kWindow + 10, 10, true},
          {5000, 10, true},
          {2 * kWindow - 10, 10, true}},
         2,
         4,
         2 * kWindow - 4096},
        {"a span that would take more than half the windows is left to the reads",
         kSize,
         {{0, 2 * kWindow + 1, true, true}},
         0,
         4},
        {"a span held whole reads nothing", kSize, {{0, 10, true}, {100, 1000, true, true}}, 1, 2},
        {"a span stops where another window begins",
         kSize,
         {{200704, 10, true}, {190000, 20000, true, true}, {195000, 10, true}, {205000, 10, true}},
         2,
         2,
         kWindow + (200704 - 188416)},
        {"a span past the image's end is cut at it, one outside is ignored",
         kSize,
         {{kSize - 1000, 5000, true, true},
          {kSize, 10, true, true},
          {UINT64_MAX, 1, true, true},
          {kSize - 10, 10, true}},
         1,
         2,
         2048},
        {"a span whose read fails leaves the reads to the source",
         kSize - 1000,
         {{kSize - 6000, 6000, true, true}, {kSize - 1500, 100, true}},
         3},
    };
    const std::vector<uint8_t> bytes = Pattern(7, 11);
    for (const ReadAheadCase& c : cases) {
        CountingSource source(bytes, c.readable);
        const ReadAheadSource cached(source, kWindow, c.windows);
        EXPECT_EQ(cached.Size(), kSize) << c.what;
        Play(cached, c.reads, bytes, c.what);
        EXPECT_EQ(source.reads, c.sourceReads) << c.what;
        if (c.sourceBytes >= 0) {
            EXPECT_EQ(source.bytesRead, static_cast<uint64_t>(c.sourceBytes)) << c.what;
        }
    }
}

TEST(ReadAheadSource, WhatIsNeededLaterIsStartedAndFinishedBeforeItIsServed) {
    struct Case {
        const char* what;
        bool starts;      // the source reads on another thread
        bool failStarted; // and those reads fail
        size_t windows;
        std::vector<Read> reads; // told here: read on another thread when it can
        int sourceReads, started;
    };
    const Case cases[] = {
        {"a span is started, then serves reads once finished",
         true,
         false,
         4,
         {{100000, 50000, true, true}, {140000, 100, true}, {100500, 100, true}},
         0,
         1},
        {"a span over two windows is started as two reads",
         true,
         false,
         4,
         {{0, kWindow + 100, true, true}, {kWindow + 50, 10, true}, {10, 10, true}},
         0,
         2},
        {"a started read that fails is read again when it is needed",
         true,
         true,
         4,
         {{100000, 5000, true, true}, {101000, 100, true}},
         1,
         1},
        {"the window a started read fills is finished before it takes other bytes",
         true,
         false,
         1,
         {{0, 5000, true, true}, {500000, 10, true}, {100, 10, true}},
         2,
         1},
        {"a source that can't start reads reads nothing ahead",
         false,
         false,
         4,
         {{100000, 5000, true, true}, {101000, 100, true}},
         1,
         0},
    };
    const std::vector<uint8_t> bytes = Pattern(11, 10);
    for (const Case& c : cases) {
        StartingSource source(bytes, c.starts);
        source.failStarted = c.failStarted;
        {
            const ReadAheadSource cached(source, kWindow, c.windows, &source);
            EXPECT_EQ(cached.StartsReads(), c.starts) << c.what;
            Play(cached, c.reads, bytes, c.what);
            EXPECT_EQ(source.reads, c.sourceReads) << c.what;
            EXPECT_EQ(source.started, c.started) << c.what;
        }
        // Gone, it has finished every read it started: none writes into its windows after.
        EXPECT_TRUE(source.pending.empty()) << c.what;
        EXPECT_EQ(source.finished, source.started) << c.what;
    }
}

// A large image made up as it is read: byte i is a function of i alone.
class MadeUpSource final : public ByteSource {
public:
    explicit MadeUpSource(uint64_t size) : m_size(size) {}
    // Static, so the test can work out the expected byte without keeping a 1 GiB image in memory.
    static uint8_t At(uint64_t i) { return static_cast<uint8_t>(i * 7 + (i >> 11)); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        // Returns before counting, unlike CountingSource: here only reads that succeed are
        // counted.
        if (offset > m_size || length > m_size - offset) {
            return false;
        }
        ++reads;
        bytesRead += length;
        auto* p = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < length; ++i) {
            p[i] = At(offset + i);
        }
        return true;
    }
    mutable int reads = 0;
    mutable uint64_t bytesRead = 0;

private:
    uint64_t m_size;
};

// Records scattered on purpose over an image many windows long, each read
// once: read-ahead must not make each cost a window.
TEST(ReadAheadSource, ScatteredReadsCostAFewTimesTheirBytes) {
    constexpr uint64_t kImage = 1ull << 30;
    // Sixteen windows of 256 KiB hold 4 MiB, 1/256 of the image, so a scattered read rarely finds
    // its bytes already there.
    constexpr size_t kLarge = 256 * 1024;
    MadeUpSource source(kImage);
    const ReadAheadSource cached(source, kLarge, 16);
    uint64_t asked = 0;
    // A fixed start value gives the same offsets on each run, so a failure can be repeated. It
    // must not be zero, because the shifts and XORs below would then give zero for ever.
    uint32_t state = 88172645u;
    std::vector<uint8_t> out(2048);
    for (int i = 0; i < 4000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Picks one of 524,288 records, so the offset is a multiple of 2048 and the whole record
        // lies inside the image.
        const uint64_t offset = (state % (kImage / 2048)) * 2048;
        ASSERT_TRUE(cached.ReadAt(offset, out.data(), out.size()));
        ASSERT_EQ(out[100], MadeUpSource::At(offset + 100)) << offset;
        // Comes to 8,192,000 bytes over the loop. The bound below is a multiple of this plus a
        // fixed allowance and one window, so the cost must follow what was asked and not the
        // number of reads.
        asked += out.size();
    }
    // Each read alone would have cost a window: 1,000 MiB.
    EXPECT_LE(source.bytesRead,
              ReadAheadSource::kWasteFactor * asked + ReadAheadSource::kWasteAllowance + kLarge)
        << "asked " << asked;

    // Reads onward from there are read a whole window at a time again, once
    // the bytes asked for have caught up with those read.
    const int before = source.reads;
    constexpr uint64_t kOnward = 32ull << 20;
    // Reads in order from the start of the image, 16,384 records in all.
    for (uint64_t offset = 0; offset < kOnward; offset += out.size()) {
        ASSERT_TRUE(cached.ReadAt(offset, out.data(), out.size()));
        ASSERT_EQ(out[7], MadeUpSource::At(offset + 7)) << offset;
    }
    // Whole windows would need 128 reads for 32 MiB. The 100 on top leave room for smaller reads
    // at the beginning, while a cache that stayed cautious would need thousands.
    EXPECT_LE(source.reads - before, static_cast<int>(kOnward / kLarge) + 100);
}

// Short ranges told ahead are read with their told neighbours when the first
// is read, then served once each; what is not told, or lies far from the
// rest, is read as it would be. Every read gives the source's bytes.
TEST(ReadAheadSource, ToldRangesAreReadTogetherAndServedOnce) {
    const std::vector<uint8_t> bytes = Pattern(13, 9);
    CountingSource source(bytes, kSize);
    const ReadAheadSource cached(source, 4096, 2);
    const uint64_t sector = 2048;
    // Three directories a few sectors apart, one of two sectors, one far off.
    for (const uint64_t s : {10u, 14u, 20u, 400u}) {
        cached.WillRead(s * sector, s == 14 ? 2 * sector : sector);
    }
    const auto read = [&](uint64_t offset, size_t length) {
        std::vector<uint8_t> out(length);
        ASSERT_TRUE(cached.ReadAt(offset, out.data(), length)) << offset;
        EXPECT_EQ(std::memcmp(out.data(), bytes.data() + offset, length), 0) << offset;
    };
    read(14 * sector, 2 * sector);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(source.bytesRead, 11 * sector); // sectors 10 to 20
    read(20 * sector + 100, 300);
    read(10 * sector, sector);
    EXPECT_EQ(source.reads, 1);
    // Served once: read again, a sector comes from the source.
    read(10 * sector, sector);
    EXPECT_EQ(source.reads, 2);
    read(400 * sector, sector);
    EXPECT_EQ(source.reads, 3);
}

// A source that ignores hints and one that honours them read the same, told
// truly or not.
TEST(ReadAheadSource, HintsChangeNoReadsResult) {
    const std::vector<uint8_t> bytes = Pattern(7, 11);
    const MemoryByteSource plain(bytes.data(), bytes.size());
    const ReadAheadSource cached(plain, 4096, 2);
    uint64_t state = 1;
    for (int i = 0; i < 2000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const uint64_t at = (state >> 20) % kSize;
        const size_t length = static_cast<size_t>((state >> 8) % 5000);
        if (i % 3 == 0) {
            cached.WillRead(at, length);
            continue;
        }
        std::vector<uint8_t> a(length), b(length);
        const bool ok = plain.ReadAt(at, a.data(), length);
        ASSERT_EQ(cached.ReadAt(at, b.data(), length), ok) << at;
        if (ok) {
            ASSERT_EQ(a, b) << at;
        }
    }
}

} // namespace
