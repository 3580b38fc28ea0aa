#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Shuffles with a fixed xorshift generator (Fisher-Yates): the same order on
// every platform and library, so that shapes built with it are the same bytes
// wherever they are made.
template <class T> void FixedShuffle(std::vector<T>& items) {
    uint32_t state = 2463534242u;
    for (size_t i = items.size(); i > 1; --i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::swap(items[i - 1], items[state % i]);
    }
}
