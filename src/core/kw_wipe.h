#pragma once
#include <cstddef>
#include <cstring>

// Zeroes memory that is about to be freed. The empty asm with the pointer as
// input and a memory clobber keeps the compiler from treating the stores as
// dead, which it otherwise may do right before free or delete.
inline void KwWipe(void* p, size_t size) noexcept {
    if (p == nullptr || size == 0) {
        return;
    }
    std::memset(p, 0, size);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}
