#include "report/text_length.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// Its own target, so that the 32-bit library keeps running where SSE2 is not.
__attribute__((target("sse2"))) uint32_t TextLengthSse2(const char* area, uint32_t size) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t at = 0;
    // 64 bytes a step while none is zero; the step that holds one is searched
    // 16 bytes at a time below.
    for (; size - at >= 64; at += 64) {
        const __m128i* p = reinterpret_cast<const __m128i*>(area + at);
        const __m128i least =
            _mm_min_epu8(_mm_min_epu8(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                         _mm_min_epu8(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0)
            break;
    }
    for (; size - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + at));
        const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
        if (zeros != 0)
            return at + uint32_t(__builtin_ctz(unsigned(zeros)));
    }
    for (; at < size; ++at)
        if (area[at] == '\0')
            return at;
    return size;
}

bool Sse2Offered() {
#ifdef __x86_64__
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#endif
}

} // namespace

#endif

uint32_t TextLength(const char* area, uint32_t size) {
#if defined(__x86_64__) || defined(__i386__)
    if (Sse2Offered())
        return TextLengthSse2(area, size);
#endif
    const void* zero = std::memchr(area, 0, size);
    return zero ? uint32_t(static_cast<const char*>(zero) - area) : size;
}
