#pragma once
#include "decoder/image/byte_source.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// Writers seldom lay directories out in the order a walk lists them: read
// one at a time, each costs a read of its own. The walk tells which
// directories it has still to read; when it reads one of them, the
// neighbours that lie within a short span of it are read in the same read,
// and what their sectors hold up to the first empty record length (the rest
// is padding no walk reads) is kept until their turn comes. Only the bytes
// a walk reads are kept, so it sees what it would have read: the walk stays
// the same, and ignored, the read-ahead changes nothing but the reads. Only
// short directories are read so: a long one is a read's worth by itself.
class DirectoryReadAhead {
public:
    explicit DirectoryReadAhead(const ByteSource& image) : m_image(image), m_size(image.Size()) {}

    // A directory of sectors [first, first + count) the walk will read.
    void Expect(uint64_t first, uint64_t count);
    // The sector's first length bytes (all a walk reads of it) when it was
    // read ahead or is read now with its neighbours; false: the walk reads it
    // itself. Lent, not copied: valid until the next Take.
    bool Take(uint64_t sector, const uint8_t*& bytes, size_t& length);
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
    // A run is read into it after what it holds, and each sector kept moves
    // down over the padding before it: made once, never cleared.
    std::unique_ptr<uint8_t[]> m_kept;
    size_t m_keptSize = 0;
    size_t m_keptLive = 0; // bytes of m_kept not yet taken
    uint64_t m_reads = 0;
    uint64_t m_runBytes = 0;
    std::unordered_set<uint64_t> m_fetched; // first sectors of directories read ahead
};
