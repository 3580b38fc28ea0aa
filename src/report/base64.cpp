#include "report/base64.h"

#include "report/base64_paths.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CDAUDIT_BASE64_VECTOR 1
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kGroupsPerLine = 16;
constexpr uint32_t kBytesPerLine = 3 * kGroupsPerLine;

// Two characters per 12-bit value: a group of three bytes costs two lookups.
struct PairTable {
    uint16_t pairs[4096];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i)
            pairs[i] = uint16_t(uint8_t(kAlphabet[i >> 6]) | (uint8_t(kAlphabet[i & 63]) << 8));
    }
};
constexpr PairTable kPairs;

inline char* StoreGroup(uint32_t bits, char* out) {
    const uint32_t chars =
        kPairs.pairs[(bits >> 12) & 0xFFF] | (uint32_t(kPairs.pairs[bits & 0xFFF]) << 16);
    std::memcpy(out, &chars, 4);
    return out + 4;
}

inline char* EncodeGroup(const uint8_t* in, char* out) {
    return StoreGroup((uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2], out);
}

// Reads four bytes of which the group uses the first three; only for groups
// that have a byte after them in the input.
inline char* EncodeGroupWide(const uint8_t* in, char* out) {
    uint32_t word;
    std::memcpy(&word, in, 4);
    return StoreGroup(__builtin_bswap32(word) >> 8, out);
}

inline char* LineEnd(char* out) {
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

} // namespace

bool Base64RequiredCapacity(uint32_t inputLength, uint32_t* capacity) {
    const uint64_t b = (uint64_t(inputLength) + 2) / 3;
    const uint64_t required = 4 * b + b / 8 + 2;
    if (required > uint64_t(INT32_MAX))
        return false;
    *capacity = uint32_t(required);
    return true;
}

namespace {

bool Refused(const uint8_t* input, uint32_t inputLength, const char* output, uint32_t capacity,
             const int32_t* outputLength) {
    uint32_t required = 0;
    return input == nullptr || output == nullptr || outputLength == nullptr ||
           !Base64RequiredCapacity(inputLength, &required) || capacity < required;
}

// Out of line on purpose: inlined into the dispatcher, GCC's x64 code for this
// loop ran at 60% of its speed.
__attribute__((noinline)) char* EncodeLinesScalar(const uint8_t* in, uint32_t lines, char* out) {
    for (; lines != 0; --lines) {
        for (uint32_t g = 0; g < kGroupsPerLine - 1; ++g, in += 3)
            out = EncodeGroupWide(in, out);
        out = EncodeGroup(in, out);
        out = LineEnd(out);
        in += 3;
    }
    return out;
}

// What follows the last full line: its full groups, the tail and the zero.
// Returns the text's length.
int32_t EncodeRest(const uint8_t* in, uint32_t rest, char* out, char* output) {
    for (uint32_t g = rest / 3; g != 0; --g, in += 3)
        out = EncodeGroup(in, out);

    // The tail never starts a new line, even when it fills one up to 64.
    switch (rest % 3) {
    case 1:
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[(in[0] & 0x03) << 4];
        *out++ = '=';
        *out++ = '=';
        break;
    case 2:
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        *out++ = kAlphabet[(in[1] & 0x0F) << 2];
        *out++ = '=';
        break;
    default:
        break;
    }
    out = LineEnd(out);
    *out = '\0';
    return int32_t(out - output);
}

#ifdef CDAUDIT_BASE64_VECTOR

// Each function carries its own target so that the rest of the library keeps
// the baseline instruction set; nothing here runs unless the CPU offers it.
#define CDAUDIT_SSSE3 __attribute__((target("ssse3")))
#define CDAUDIT_AVX2 __attribute__((target("avx2")))

// Both vector paths encode a whole line of 48 bytes at a time and never read
// outside it: the last 12 bytes are taken from a load that ends with the line,
// through a shuffle shifted by 4.

// Spreads 12 bytes (at offset 0, or 4 with `shifted`) into four 32-bit lanes of
// three bytes each, in the order the two multiplications below want them.
CDAUDIT_SSSE3 inline __m128i GroupShuffle(bool shifted) {
    return shifted ? _mm_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14)
                   : _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
}

// The 6-bit values, one per byte, from lanes of three bytes.
CDAUDIT_SSSE3 inline __m128i SixBitValues(__m128i spread) {
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)),
                                        _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

// The alphabet as offsets added to the value, per range: A-Z, a-z, 0-9, + and /.
CDAUDIT_SSSE3 inline __m128i Characters(__m128i values) {
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i capital = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(capital, _mm_set1_epi8(13)));
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
}

CDAUDIT_SSSE3 inline __m128i Encode12(const uint8_t* in, bool shifted) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    return Characters(SixBitValues(_mm_shuffle_epi8(bytes, GroupShuffle(shifted))));
}

CDAUDIT_SSSE3 char* EncodeLinesSsse3(const uint8_t* in, uint32_t lines, char* out) {
    for (; lines != 0; --lines, in += kBytesPerLine) {
        __m128i* o = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(o, Encode12(in, false));
        _mm_storeu_si128(o + 1, Encode12(in + 12, false));
        _mm_storeu_si128(o + 2, Encode12(in + 24, false));
        _mm_storeu_si128(o + 3, Encode12(in + 32, true));
        out = LineEnd(out + 64);
    }
    return out;
}

CDAUDIT_AVX2 inline __m256i Load24(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

CDAUDIT_AVX2 inline __m256i Encode24(__m256i bytes, __m256i shuffle) {
    const __m256i spread = _mm256_shuffle_epi8(bytes, shuffle);
    const __m256i values =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                           _mm256_set1_epi32(0x04000040)),
                        _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010)));
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i capital = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(capital, _mm256_set1_epi8(13)));
    const __m256i offsets =
        _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

CDAUDIT_AVX2 char* EncodeLinesAvx2(const uint8_t* in, uint32_t lines, char* out) {
    const __m256i plain = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                           2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i lastShifted =
        _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 5, 4, 6, 5, 8, 7, 9, 8,
                         11, 10, 12, 11, 14, 13, 15, 14);
    for (; lines != 0; --lines, in += kBytesPerLine) {
        __m256i* o = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(o, Encode24(Load24(in, in + 12), plain));
        _mm256_storeu_si256(o + 1, Encode24(Load24(in + 24, in + 32), lastShifted));
        out = LineEnd(out + 64);
    }
    return out;
}

bool CpuOffers(Base64Path path) {
    __builtin_cpu_init();
    switch (path) {
    case Base64Path::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case Base64Path::Avx2:
        return __builtin_cpu_supports("avx2");
    default:
        return true;
    }
}

#else

bool CpuOffers(Base64Path path) {
    return path == Base64Path::Scalar;
}

#endif

char* EncodeLinesOn(Base64Path path, const uint8_t* input, uint32_t lines, char* output) {
    switch (path) {
#ifdef CDAUDIT_BASE64_VECTOR
    case Base64Path::Avx2:
        return EncodeLinesAvx2(input, lines, output);
    case Base64Path::Ssse3:
        return EncodeLinesSsse3(input, lines, output);
#endif
    default:
        return EncodeLinesScalar(input, lines, output);
    }
}

int32_t EncodeOn(Base64Path path, const uint8_t* input, uint32_t inputLength, char* output,
                 int32_t* outputLength) {
    const uint32_t lines = inputLength / kBytesPerLine;
    char* out = EncodeLinesOn(path, input, lines, output);
    *outputLength =
        EncodeRest(input + size_t(lines) * kBytesPerLine, inputLength % kBytesPerLine, out, output);
    return 0;
}

Base64Path FastestOffered() {
    if (CpuOffers(Base64Path::Avx2))
        return Base64Path::Avx2;
    return CpuOffers(Base64Path::Ssse3) ? Base64Path::Ssse3 : Base64Path::Scalar;
}

} // namespace

const char* Base64PathName(Base64Path path) {
    switch (path) {
    case Base64Path::Ssse3:
        return "SSSE3";
    case Base64Path::Avx2:
        return "AVX2";
    default:
        return "scalar";
    }
}

bool Base64PathOffered(Base64Path path) {
    return CpuOffers(path);
}

int32_t Base64EncodeOn(Base64Path path, const uint8_t* input, uint32_t inputLength, char* output,
                       uint32_t capacity, int32_t* outputLength) {
    if (!CpuOffers(path) || Refused(input, inputLength, output, capacity, outputLength))
        return -1;
    return EncodeOn(path, input, inputLength, output, outputLength);
}

char* Base64EncodeLines(const uint8_t* input, uint32_t lines, char* output) {
    return EncodeLinesOn(FastestOffered(), input, lines, output);
}

bool Base64TextLength(uint32_t inputLength, uint32_t* length) {
    uint32_t required = 0;
    if (!Base64RequiredCapacity(inputLength, &required))
        return false;
    *length = 4 * ((inputLength + 2) / 3) + 2 * (inputLength / kBytesPerLine) + 2;
    return true;
}

int32_t Base64EncodeExact(const uint8_t* input, uint32_t inputLength, char* output,
                          uint32_t areaSize, int32_t* outputLength) {
    uint32_t length = 0;
    if (input == nullptr || output == nullptr || outputLength == nullptr ||
        !Base64TextLength(inputLength, &length) || areaSize <= length)
        return -1;
    return EncodeOn(FastestOffered(), input, inputLength, output, outputLength);
}

int32_t Base64Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                     int32_t* outputLength) {
    if (Refused(input, inputLength, output, capacity, outputLength))
        return -1;
    return EncodeOn(FastestOffered(), input, inputLength, output, outputLength);
}
