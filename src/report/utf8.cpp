#include "report/utf8.h"

namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Encodes the character that starts at text (not at its terminator) into
// bytes; returns how many units it took (1 or 2) and sets byteCount.
size_t EncodeOne(const char16_t* text, unsigned char bytes[4], size_t& byteCount) {
    uint32_t c = text[0];
    size_t units = 1;
    if (IsHighSurrogate(text[0]) && IsLowSurrogate(text[1])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
        units = 2;
    } else if (IsHighSurrogate(text[0]) || IsLowSurrogate(text[0])) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        bytes[0] = static_cast<unsigned char>(c);
        byteCount = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        byteCount = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        byteCount = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        byteCount = 4;
    }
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
    for (size_t i = 0; i < sizeof chunk; ++i) {
        wipe[i] = 0;
    }
}
