/*
 * Converts UTF-16 text to UTF-8 in one shared final step, EncodeCodePoint, fed by two decoders.
 * Zero-terminated native units go through EncodeOne, which serves both Utf16ToUtf8 and AppendUtf8.
 * Counted big-endian bytes are assembled in Utf16BeToUtf8, where a zero unit is ordinary text.
 * Both decoders turn an unpaired surrogate into U+FFFD and carry on, so bad input never makes a
 * conversion fail. No state is kept between calls.
 */
#include "report/utf8.h"

namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

constexpr uint32_t kReplacement = 0xFFFD;

// The UTF-8 sequence of cp into bytes; returns its length (1 to 4).
size_t EncodeCodePoint(uint32_t c, unsigned char bytes[4]) {
    if (c < 0x80) {
        bytes[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    // The lead byte takes the top four bits and each later byte six: U+FFFD becomes EF BF BD.
    if (c < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Encodes the character that starts at text (not at its terminator) into
// bytes; returns how many units it took (1 or 2) and sets byteCount.
size_t EncodeOne(const char16_t* text, unsigned char bytes[4], size_t& byteCount) {
    uint32_t c = text[0];
    size_t units = 1;
    // Reading text[1] needs no length: text[0] is not the terminator, so at least the terminator
    // follows, and that is no low surrogate.
    if (IsHighSurrogate(text[0]) && IsLowSurrogate(text[1])) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
        units = 2;
    } else if (IsHighSurrogate(text[0]) || IsLowSurrogate(text[0])) {
        c = kReplacement;
    }
    byteCount = EncodeCodePoint(c, bytes);
    return units;
}

} // namespace

size_t Utf16ToUtf8(const char16_t* text, char* out, size_t capacity) {
    size_t written = 0;
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    while (*text != 0) {
        unsigned char bytes[4];
        size_t byteCount = 0;
        size_t units = EncodeOne(text, bytes, byteCount);
        // written never exceeds capacity, so the subtraction can't wrap. The first sequence that
        // doesn't fit ends the conversion, even if a later, shorter one would.
        if (capacity - written < byteCount) {
            break;
        }
        for (size_t i = 0; i < byteCount; ++i) {
            out[written++] = static_cast<char>(bytes[i]);
        }
        text += units;
    }
    return written;
}

void AppendUtf8(CKwTextBuffer& target, const char16_t* wideText) {
    if (wideText == nullptr) {
        return;
    }
    // Appending in chunks keeps a megabyte document from costing a buffer call
    // per character; a UTF-8 sequence never holds a zero byte, so each chunk is
    // a valid zero-terminated piece.
    constexpr size_t kChunk = 1024;
    // At most 1023 bytes are pending when a sequence of up to 4 arrives, so used peaks at 1027 and
    // the zero still fits.
    char chunk[kChunk + 4 + 1];
    size_t used = 0;
    while (*wideText != 0) {
        unsigned char bytes[4];
        size_t byteCount = 0;
        wideText += EncodeOne(wideText, bytes, byteCount);
        for (size_t i = 0; i < byteCount; ++i) {
            chunk[used++] = static_cast<char>(bytes[i]);
        }
        if (used >= kChunk) {
            chunk[used] = '\0';
            target.Append(chunk);
            used = 0;
        }
    }
    if (used > 0) {
        chunk[used] = '\0';
        target.Append(chunk);
    }
    // The chunk held report text; it is wiped like every other copy of it.
    volatile char* wipe = chunk;
    // Writing through a volatile pointer keeps the compiler from dropping stores to an array
    // nobody reads again. The whole array is cleared, because earlier chunks may have reached
    // further than the last one.
    for (size_t i = 0; i < sizeof chunk; ++i) {
        wipe[i] = 0;
    }
}

void AppendUtf8CodePoint(std::string& out, uint32_t cp) {
    unsigned char bytes[4];
    // Both arguments are evaluated before append runs, so bytes is filled by the time it is read.
    out.append(reinterpret_cast<const char*>(bytes), EncodeCodePoint(cp, bytes));
}

size_t Utf16BeToUtf8(const uint8_t* p, size_t bytes, char* out) {
    char* const begin = out;
    auto put = [&out](uint32_t cp) {
        unsigned char encoded[4];
        const size_t n = EncodeCodePoint(cp, encoded);
        for (size_t k = 0; k < n; ++k) {
            *out++ = static_cast<char>(encoded[k]);
        }
    };
    size_t i = 0;
    for (; i + 1 < bytes; i += 2) {
        const char16_t unit = static_cast<char16_t>(p[i] << 8 | p[i + 1]);
        if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
            continue;
        }
        // A pair needs all four bytes; a high surrogate cut off by the end falls through to the
        // replacement.
        if (IsHighSurrogate(unit) && i + 3 < bytes) {
            const char16_t low = static_cast<char16_t>(p[i + 2] << 8 | p[i + 3]);
            if (IsLowSurrogate(low)) {
                put(0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00));
                // Together with the loop's own step this skips the four bytes of the pair.
                i += 2;
                continue;
            }
        }
        // Only the lone unit is consumed, so what follows it is still decoded: D8 00 00 41 gives
        // U+FFFD and then "A".
        put(IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit);
    }
    if (i < bytes) {
        put(kReplacement);
    }
    return static_cast<size_t>(out - begin);
}

std::string Utf16BeToUtf8(const uint8_t* p, size_t bytes) {
    // Names are short: decoded on the stack, copied once.
    char small[256];
    // Holds for up to 169 bytes: 84 units need 84 * 3 + 3 = 255.
    if (Utf16BeToUtf8Capacity(bytes) <= sizeof small) {
        return std::string(small, Utf16BeToUtf8(p, bytes, small));
    }
    std::string out(Utf16BeToUtf8Capacity(bytes), '\0');
    out.resize(Utf16BeToUtf8(p, bytes, out.data()));
    return out;
}
