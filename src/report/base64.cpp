/*
 * Turns bytes into base64 text by looking up 12 bits at a time. Base64Encode checks its arguments
 * before it writes anything, then encodes full lines of 48 bytes, the whole groups left over, and
 * a padded tail of one or two bytes.
 */
#include "report/base64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kGroupsPerLine = 16;
constexpr uint32_t kBytesPerLine = 3 * kGroupsPerLine;

// Two characters per 12-bit value: a group of three bytes costs two lookups.
struct PairTable {
    uint16_t pairs[4096];
    constexpr PairTable() : pairs() {
        // The first character goes into the low byte, which a little-endian machine stores first:
        // entry 1 is laid out as "AB".
        for (int i = 0; i < 4096; ++i)
            pairs[i] = uint16_t(uint8_t(kAlphabet[i >> 6]) | (uint8_t(kAlphabet[i & 63]) << 8));
    }
};
constexpr PairTable kPairs;

// Takes 24 bits, first input byte on top. For "Man", 0x4D616E splits into 0x4D6 and 0x16E, which
// give "TW" and "Fu".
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
    // The copy allows any alignment. Swapping puts the first byte on top, and the shift drops the
    // fourth, which belongs to the next group.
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
    // Widened first, because adding 2 to a length near UINT32_MAX would wrap in 32 bits.
    const uint64_t b = (uint64_t(inputLength) + 2) / 3;
    const uint64_t required = 4 * b + b / 8 + 2;
    if (required > uint64_t(INT32_MAX))
        return false;
    *capacity = uint32_t(required);
    return true;
}

int32_t Base64Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                     int32_t* outputLength) {
    uint32_t required = 0;
    if (input == nullptr || output == nullptr || outputLength == nullptr ||
        !Base64RequiredCapacity(inputLength, &required) || capacity < required)
        return -1;

    char* out = output;
    const uint8_t* in = input;
    for (uint32_t lines = inputLength / kBytesPerLine; lines != 0; --lines) {
        for (uint32_t g = 0; g < kGroupsPerLine - 1; ++g, in += 3)
            out = EncodeGroupWide(in, out);
        // The line's last group may end the input: with 48 bytes, a four-byte read at 45 would
        // touch byte 48.
        out = EncodeGroup(in, out);
        in += 3;
        out = LineEnd(out);
    }
    const uint32_t rest = inputLength % kBytesPerLine;
    for (uint32_t g = rest / 3; g != 0; --g, in += 3)
        out = EncodeGroup(in, out);

    // The tail never starts a new line, even when it fills one up to 64.
    switch (rest % 3) {
    // The two bits left over are filled up with zeros: "M" (0x4D) gives 19 and 16, so "TQ==".
    case 1:
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[(in[0] & 0x03) << 4];
        *out++ = '=';
        *out++ = '=';
        break;
    // Sixteen bits make three characters, the last filled with two zero bits: "Ma" gives "TWE=".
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
