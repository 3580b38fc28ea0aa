// The decoder's own memcpy and memmove, linked into this test as into
// MORVO.exe: every length class, alignment and overlap against a byte loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Copy = void* (*)(void*, const void*, size_t);
// Called through pointers the compiler can't see through, so that no call is
// expanded inline and each one reaches the linked function.
Copy volatile g_memcpy = &memcpy;
Copy volatile g_memmove = &memmove;

constexpr size_t kBuffer = 16384;
constexpr size_t kBase = 4096; // where the source starts, before its alignment

std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> bytes(kBuffer);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
    }
    return bytes;
}

// What a byte-at-a-time memmove leaves in the buffer.
std::vector<uint8_t> Expected(std::vector<uint8_t> bytes, size_t to, size_t from, size_t n) {
    const std::vector<uint8_t> source(bytes.begin() + from, bytes.begin() + from + n);
    for (size_t i = 0; i < n; ++i) {
        bytes[to + i] = source[i];
    }
    return bytes;
}

const size_t kLengths[] = {0,  1,  2,  3,  4,  5,  7,  8,   9,   15,  16,   17,
                           24, 31, 32, 33, 63, 64, 65, 100, 255, 256, 1000, 4097};
// The destination's place from the source's: overlapping ahead and behind by
// every small amount, and apart.
const ptrdiff_t kShifts[] = {-2000, -33, -17, -16, -9, -8, -5, -4, -3, -2, -1,  0,
                             1,     2,   3,   4,   5,  8,  9,  16, 17, 33, 2000};

TEST(MemoryCopy, MemmoveIsTheByteLoopForEveryLengthAlignmentAndOverlap) {
    const std::vector<uint8_t> pattern = Pattern();
    for (size_t n : kLengths) {
        for (ptrdiff_t shift : kShifts) {
            for (size_t align = 0; align < 4; ++align) {
                const size_t from = kBase + align;
                const size_t to = static_cast<size_t>(static_cast<ptrdiff_t>(from) + shift);
                std::vector<uint8_t> bytes = pattern;
                void* back = g_memmove(bytes.data() + to, bytes.data() + from, n);
                EXPECT_EQ(back, bytes.data() + to);
                EXPECT_EQ(bytes, Expected(pattern, to, from, n))
                    << "length " << n << ", shift " << shift << ", alignment " << align;
            }
        }
    }
}

TEST(MemoryCopy, MemcpyCopiesApartRangesAndNothingElse) {
    const std::vector<uint8_t> pattern = Pattern();
    for (size_t n : kLengths) {
        for (size_t align = 0; align < 8; ++align) {
            const size_t from = 16 + align, to = kBuffer / 2 + (7 - align);
            std::vector<uint8_t> bytes = pattern;
            void* back = g_memcpy(bytes.data() + to, bytes.data() + from, n);
            EXPECT_EQ(back, bytes.data() + to);
            EXPECT_EQ(bytes, Expected(pattern, to, from, n))
                << "length " << n << ", alignment " << align;
        }
    }
}

TEST(MemoryCopy, LeavesTheDirectionFlagClear) {
    std::vector<uint8_t> bytes = Pattern();
    g_memmove(bytes.data() + 100, bytes.data() + 50, 1000); // copied backwards
    uint32_t flags = 0;
#if defined(__x86_64__)
    uint64_t wide = 0;
    asm volatile("pushfq\n\tpopq %0" : "=r"(wide));
    flags = static_cast<uint32_t>(wide);
#else
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
#endif
    EXPECT_EQ(flags & 0x400u, 0u); // DF
}

} // namespace
