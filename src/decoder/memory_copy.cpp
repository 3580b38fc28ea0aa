// memcpy and memmove for MORVO.exe, in place of the C runtime's. The
// decoder's copies are mostly names of a few dozen bytes, and under Wine
// each call into msvcrt goes through an import thunk and a size dispatch
// that cost more than the copy: near a tenth of a large listing's time.
#include <cstddef>
#include <cstdint>

namespace {

using Unaligned16 = uint16_t __attribute__((may_alias, aligned(1)));
using Unaligned32 = uint32_t __attribute__((may_alias, aligned(1)));
using Unaligned64 = uint64_t __attribute__((may_alias, aligned(1)));

template <typename Word> Word Load(const uint8_t* p) {
    return *reinterpret_cast<const Word*>(p);
}

template <typename Word> void Store(uint8_t* p, Word w) {
    *reinterpret_cast<Word*>(p) = w;
}

// Up to 32 bytes: everything is loaded before anything is stored, so the
// ranges may overlap either way.
inline __attribute__((always_inline)) void CopyShort(uint8_t* d, const uint8_t* s, size_t n) {
    if (n >= 16) {
        const uint64_t a = Load<Unaligned64>(s), b = Load<Unaligned64>(s + 8);
        const uint64_t c = Load<Unaligned64>(s + n - 16), e = Load<Unaligned64>(s + n - 8);
        Store<Unaligned64>(d, a);
        Store<Unaligned64>(d + 8, b);
        Store<Unaligned64>(d + n - 16, c);
        Store<Unaligned64>(d + n - 8, e);
    } else if (n >= 8) {
        const uint64_t a = Load<Unaligned64>(s), b = Load<Unaligned64>(s + n - 8);
        Store<Unaligned64>(d, a);
        Store<Unaligned64>(d + n - 8, b);
    } else if (n >= 4) {
        const uint32_t a = Load<Unaligned32>(s), b = Load<Unaligned32>(s + n - 4);
        Store<Unaligned32>(d, a);
        Store<Unaligned32>(d + n - 4, b);
    } else if (n >= 2) {
        const uint16_t a = Load<Unaligned16>(s), b = Load<Unaligned16>(s + n - 2);
        Store<Unaligned16>(d, a);
        Store<Unaligned16>(d + n - 2, b);
    } else if (n == 1) {
        *d = *s;
    }
}

constexpr size_t kShort = 32;

// A forward string move is defined byte by byte, so it is right for any
// destination not inside the source's tail.
void CopyForward(uint8_t* d, const uint8_t* s, size_t n) {
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// The direction flag is set only here and cleared before return, as the
// calling convention requires.
void CopyBackward(uint8_t* d, const uint8_t* s, size_t n) {
    d += n - 1;
    s += n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

} // namespace

extern "C" void* memcpy(void* destination, const void* source, size_t n) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    if (n <= kShort) {
        CopyShort(d, s, n);
    } else {
        CopyForward(d, s, n);
    }
    return destination;
}

extern "C" void* memmove(void* destination, const void* source, size_t n) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    if (n <= kShort) {
        CopyShort(d, s, n);
    } else if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
        // d before s, or past its end
        CopyForward(d, s, n);
    } else {
        CopyBackward(d, s, n);
    }
    return destination;
}
