#pragma once
#include "decoder/image/byte_source.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Writers seldom lay directories out in the order a walk lists them: read
// one at a time, each costs a read of its own. The walk tells which
// directories it has still to read; when it reads one of them, the
// neighbours that lie within a short span of it are read in the same read,
// and what their sectors hold up to the first empty record length (the rest
// is padding no walk reads) is kept until their turn comes. Only the bytes
// a walk reads are kept, so it sees what it would have read: the walk stays
// the same, and ignored, the read-ahead changes nothing but the reads.
class DirectoryReadAhead {
public:
    explicit DirectoryReadAhead(const ByteSource& image) : m_image(image), m_size(image.Size()) {}

    // A directory of sectors [first, first + count) the walk will read.
    void Expect(uint64_t first, uint64_t count);
    // The whole sector, in out (kSectorSize bytes) when it was read ahead or
    // is read now with its neighbours; false: the walk reads it itself.
    // Forgotten once taken.
    bool Take(uint64_t sector, uint8_t* out);
    // Reads made of the image: memory the image lent before them is gone.
    uint64_t Reads() const { return m_reads; }

private:
    void ReadAround(std::set<std::pair<uint64_t, uint64_t>>::iterator at);
    void Keep(uint64_t sector, const uint8_t* bytes);
    void Compact();

    const ByteSource& m_image;
    const uint64_t m_size;
    std::set<std::pair<uint64_t, uint64_t>> m_expected; // [first, end) sectors, not yet read
    // Kept sectors: where their bytes lie in m_kept, and how many.
    std::unordered_map<uint64_t, std::pair<size_t, uint32_t>> m_held;
    std::vector<uint8_t> m_kept;
    size_t m_keptLive = 0; // bytes of m_kept not yet taken
    std::vector<uint8_t> m_run;
    uint64_t m_reads = 0;
    uint64_t m_runBytes = 0;
    std::unordered_set<uint64_t> m_fetched; // first sectors of directories read ahead
};
