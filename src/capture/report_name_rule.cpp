#include "capture/report_name_rule.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPieceStart = 4;
constexpr size_t kPieceLength = 5;

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

int32_t FallbackNameSeed(const char* baseName) {
    if (baseName == nullptr) {
        return 0;
    }
    size_t length = strlen(baseName);
    if (length <= kPieceStart) {
        return 0;
    }
    const char* p = baseName + kPieceStart;
    const char* end =
        p + (length - kPieceStart < kPieceLength ? length - kPieceStart : kPieceLength);

    while (p < end && IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // strtol takes the prefix only when a digit follows it; otherwise the 0 is
    // the number, which reads the same.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) {
        p += 2;
    }
    // At most five digits: the value always fits in 32 bits.
    int32_t value = 0;
    for (; p < end && HexDigit(*p) >= 0; ++p) {
        value = value * 16 + HexDigit(*p);
    }
    return negative ? -value : value;
}

int FormatFallbackName(int32_t seed, int probe, char* out) {
    uint32_t number = static_cast<uint32_t>(seed) + static_cast<uint32_t>(probe);
    return snprintf(out, kFallbackNameSize, "MRV%05X.iso.xml", static_cast<unsigned>(number));
}
