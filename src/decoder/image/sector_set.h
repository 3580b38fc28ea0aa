#pragma once
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

// Sectors of an image already met (read as directory, reached as an entry),
// one bit each, in pages made when first touched: a walk that meets a few
// sectors of a big image holds a few pages. What a sector past the image's
// end means is the caller's, and named where the set is made.
class SectorSet {
public:
    enum class Outside {
        // New the first time it is met, then not: a walk that goes on to the
        // read finds it unreadable, and says so once.
        NewOnce,
        // Never new: nothing is read there.
        Refused,
    };
    SectorSet(uint64_t sectors, Outside outside) : m_outside(outside) { Reset(sectors); }
    void Reset(uint64_t sectors);
    // True when sector was not in the set before (see Outside).
    bool Insert(uint64_t sector);
    // Whether sector is in the set; one past the image's end never is.
    bool Contains(uint64_t sector) const;

private:
    static constexpr uint64_t kSectorsPerPage = 32768; // 4 KiB of bits
    uint64_t m_sectors = 0;
    Outside m_outside;
    std::vector<std::unique_ptr<uint64_t[]>> m_pages;
    std::unordered_set<uint64_t> m_beyond; // met past the end, for NewOnce
};
