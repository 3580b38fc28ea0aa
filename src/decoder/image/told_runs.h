#pragma once
#include "decoder/image/byte_source.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// Writers seldom lay directories out in the order a walk lists them: read
// one at a time, each costs a read of its own. A walk tells the short ranges
// it has still to read (WillRead); when it reads one of them, the told
// neighbours that lie within a short span of it are read in the same read
// and kept until their turn comes, then given up; the zeros that end a
// sector (a directory's padding) are not kept but served. What is served is
// the image's bytes: told or not, a reader reads the same. Only short ranges are
// kept so: a long one is a read's worth by itself.
class ToldRuns {
public:
    static constexpr uint64_t kSector = 2048;
    static constexpr uint64_t kLongestSectors = 2;

    // Runs are read through image, of size bytes (the read-ahead source
    // itself, whose windows then hold what the run read beside what is kept).
    ToldRuns(const ByteSource& image, uint64_t size) : m_image(image), m_size(size) {}

    // The caller will read the length bytes at offset.
    void Tell(uint64_t offset, uint64_t length);
    // Reads the length bytes at offset into out from what is kept, reading
    // the run they lie in first when they were told and readRun; false: the
    // caller reads them itself (out unspecified), and what was told of them
    // is given up.
    bool Serve(uint64_t offset, void* out, size_t length, bool readRun = true);
    bool Idle() const { return m_reading || (m_expected.empty() && m_held.empty()); }

private:
    void ReadAround(std::set<std::pair<uint64_t, uint64_t>>::iterator at);
    void Keep(uint64_t sector, const uint8_t* bytes);
    void Compact();
    bool Holds(uint64_t sector, bool readRun);

    const ByteSource& m_image;
    const uint64_t m_size;
    std::set<std::pair<uint64_t, uint64_t>> m_expected; // [first, end) sectors, not yet read
    // Kept sectors: where their bytes lie in m_kept, and how many before
    // the zeros that end them.
    std::unordered_map<uint64_t, std::pair<size_t, uint32_t>> m_held;
    // A run is read into it after what it holds, and each sector kept moves
    // down over those not kept before it: made once, never cleared.
    std::unique_ptr<uint8_t[]> m_kept;
    size_t m_keptSize = 0;
    size_t m_keptLive = 0; // bytes of m_kept not yet served
    uint64_t m_runBytes = 0;
    bool m_reading = false;                 // a run: its read is served as any other
    std::unordered_set<uint64_t> m_fetched; // first sectors of ranges read ahead
};
