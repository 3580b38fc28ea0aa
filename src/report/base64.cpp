/*
 * Encodes 48 input bytes at a time into 64-character lines, with a table-driven scalar encoder
 * and, on x86, SSSE3 and AVX2 ones. Both public encoders end in Encode, which checks its arguments
 * and hands whole lines to the chosen vector routine. That routine advances the input pointer and
 * line count by reference, and the scalar loop takes over from there, followed by the incomplete
 * line and its padding.
 */
#include "report/base64.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define BASE64_VECTOR 1
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kGroupsPerLine = 16;
constexpr uint32_t kBytesPerLine = 3 * kGroupsPerLine;

// Two characters per 12-bit value: a group of three bytes costs two lookups.
struct PairTable {
    // The first character is in the low byte, so a little-endian store puts the two in reading
    // order. Entry 0x4D6 is 'T' (19) then 'W' (22).
    uint16_t pairs[4096];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i)
            pairs[i] = uint16_t(uint8_t(kAlphabet[i >> 6]) | (uint8_t(kAlphabet[i & 63]) << 8));
    }
};
constexpr PairTable kPairs;

// bits holds the three bytes in its low 24 bits, the first one highest: 0x4D616E gives "TWFu".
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
    // The swap brings the first input byte to the top and the shift drops the fourth, leaving the
    // same 24 bits that EncodeGroup builds.
    return StoreGroup(__builtin_bswap32(word) >> 8, out);
}

inline char* LineEnd(char* out) {
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

#ifdef BASE64_VECTOR
// Twelve input bytes (of the sixteen loaded) become sixteen characters: each
// three-byte group is spread over four bytes, its four 6-bit values moved to
// the low bits of their bytes by two multiplies, then turned into characters
// by adding an offset chosen per range (A-Z, a-z, 0-9, +, /).
__attribute__((target("ssse3"))) inline __m128i SixBitValues(__m128i in) {
    in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    // The shuffle turned each group b0 b1 b2 into the bytes b1 b0 b2 b1, so its two 16-bit words
    // read b0b1 and b1b2. Keeping the upper half of the product is a right shift per word: by 10
    // for the first value and by 6 for the third.
    const __m128i high =
        _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    // The second value moves left by 4 and the fourth by 8, into the words' high bytes, so the two
    // halves don't overlap. Bytes 4D 61 6E end as 19, 22, 5, 46.
    const __m128i low =
        _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

__attribute__((target("ssse3"))) inline __m128i Characters(__m128i values) {
    // Offsets by range: 0-25 +65 ('A'), 26-51 +71 ('a'-26), 52-61 -4 ('0'-52),
    // 62 -19 ('+'), 63 -16 ('/').
    const __m128i offsets =
        _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    // Values up to 51 saturate to 0; 52-63 become 1-12.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    // The compare gives -1 above 25, so subtracting it adds one. The index is then 0 for A-Z, 1
    // for a-z, 2-11 for digits, 12 for '+' and 13 for '/': value 46 takes index 1 and becomes 46 +
    // 71 = 117, 'u'.
    range = _mm_sub_epi8(range, _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
    return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
}

// Whole lines while sixteen bytes can be loaded for the line's last twelve:
// the four bytes past a line must still be input.
__attribute__((target("ssse3"))) char* EncodeLinesSsse3(const uint8_t*& in, uint32_t& lines,
                                                        const uint8_t* end, char* out) {
    // A line's last load covers bytes 36 to 51. With 96 bytes of input the first line passes; the
    // second, with 48 left, stays in lines for Encode's scalar loop.
    for (; lines != 0 && uint32_t(end - in) >= kBytesPerLine + 4; --lines) {
        for (int part = 0; part < 4; ++part, in += 12, out += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Characters(SixBitValues(bytes)));
        }
        out = LineEnd(out);
    }
    return out;
}

// Two lanes of twelve bytes each, loaded as sixteen: the same steps as above
// on twenty-four bytes at a time.
__attribute__((target("avx2"))) inline __m256i SixBitValues(__m256i in) {
    const __m256i order = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                           2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    in = _mm256_shuffle_epi8(in, order);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(high, low);
}

__attribute__((target("avx2"))) inline __m256i Characters(__m256i values) {
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                         -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

__attribute__((target("avx2"))) char* EncodeLinesAvx2(const uint8_t*& in, uint32_t& lines,
                                                      const uint8_t* end, char* out) {
    for (; lines != 0 && uint32_t(end - in) >= kBytesPerLine + 4; --lines) {
        for (int part = 0; part < 2; ++part, in += 24, out += 32) {
            // The upper lane loads from in + 12, not in + 16, so that both lanes start on a group
            // boundary.
            const __m256i bytes = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Characters(SixBitValues(bytes)));
        }
        out = LineEnd(out);
    }
    return out;
}

// The processor is asked once and the answers kept. A vector path must pass this before Encode
// runs it, as its instructions would fault on a processor without them.
bool Has(Base64Path path) {
    static const bool ssse3 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return path == Base64Path::Scalar || (path == Base64Path::Ssse3 && ssse3) ||
           (path == Base64Path::Avx2 && avx2);
}
#else
bool Has(Base64Path path) {
    return path == Base64Path::Scalar;
}
#endif

} // namespace

bool Base64RequiredCapacity(uint32_t inputLength, uint32_t* capacity) {
    // Widened before the addition, so that a length near UINT32_MAX doesn't wrap to a small group
    // count.
    const uint64_t b = (uint64_t(inputLength) + 2) / 3;
    const uint64_t required = 4 * b + b / 8 + 2;
    if (required > uint64_t(INT32_MAX))
        return false;
    *capacity = uint32_t(required);
    return true;
}

namespace {

// The caller must have checked path with Has. A null input is refused even when its length is
// zero.
int32_t Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
               int32_t* outputLength, Base64Path path) {
    uint32_t required = 0;
    if (input == nullptr || output == nullptr || outputLength == nullptr ||
        !Base64RequiredCapacity(inputLength, &required) || capacity < required)
        return -1;

    char* out = output;
    const uint8_t* in = input;
    uint32_t lines = inputLength / kBytesPerLine;
#ifdef BASE64_VECTOR
    if (path == Base64Path::Avx2)
        out = EncodeLinesAvx2(in, lines, input + inputLength, out);
    else if (path == Base64Path::Ssse3)
        out = EncodeLinesSsse3(in, lines, input + inputLength, out);
#else
    (void)path;
#endif
    for (; lines != 0; --lines) {
        for (uint32_t g = 0; g < kGroupsPerLine - 1; ++g, in += 3)
            out = EncodeGroupWide(in, out);
        // This may be the last group of the input, where a four-byte read would pass the end.
        out = EncodeGroup(in, out);
        in += 3;
        out = LineEnd(out);
    }
    const uint32_t rest = inputLength % kBytesPerLine;
    for (uint32_t g = rest / 3; g != 0; --g, in += 3)
        out = EncodeGroup(in, out);

    // The tail never starts a new line, even when it fills one up to 64.
    switch (rest % 3) {
    // The two bits left over are shifted up with zeros below them: 4D becomes "TQ==".
    case 1:
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[(in[0] & 0x03) << 4];
        *out++ = '=';
        *out++ = '=';
        break;
    // Four bits are left over here: 4D 61 becomes "TWE=".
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
    *outputLength = int32_t(out - output);
    return 0;
}

} // namespace

int32_t Base64Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                     int32_t* outputLength) {
    // Chosen at the first call, widest first, and kept for later ones.
    static const Base64Path best = Has(Base64Path::Avx2)    ? Base64Path::Avx2
                                   : Has(Base64Path::Ssse3) ? Base64Path::Ssse3
                                                            : Base64Path::Scalar;
    return Encode(input, inputLength, output, capacity, outputLength, best);
}

int32_t Base64EncodeWith(Base64Path path, const uint8_t* input, uint32_t inputLength, char* output,
                         uint32_t capacity, int32_t* outputLength) {
    // Tested before the arguments, so a missing path gives -2 even when they are invalid too.
    if (!Has(path))
        return -2;
    return Encode(input, inputLength, output, capacity, outputLength, path);
}
