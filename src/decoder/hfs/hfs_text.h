#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace hfs {

// An HFS Plus name (big-endian UTF-16, in Apple's decomposed form) as UTF-8
// in composed form (NFC), as the other file systems' names are written. A '/'
// stored on disk is written ':', as POSIX tools show it (the Finder's "a/b"
// is "a:b" there); a lone surrogate becomes U+FFFD.
std::string DecodePlusName(const uint8_t* utf16, size_t units);
// The same into out, whose room is kept from name to name.
void DecodePlusName(const uint8_t* utf16, size_t units, std::string& out);

// A classic HFS name (Mac Roman) as UTF-8, written as hfsutils shows it.
std::string DecodeMacRoman(const uint8_t* text, size_t length);

// The composition data (hfs_compose_table.cpp, generated).
struct ComposePair {
    uint32_t first, second, composed;
};
struct CombiningRange {
    uint32_t first, last;
    uint8_t combiningClass;
};
extern const ComposePair kComposePairs[];
extern const size_t kComposePairCount;
extern const CombiningRange kCombiningRanges[];
extern const size_t kCombiningRangeCount;

} // namespace hfs
