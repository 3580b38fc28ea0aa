#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "core/kw_text_buffer.h"

// UTF-16 to UTF-8 with no Win32 in it. A surrogate pair becomes one four-byte
// sequence, a lone surrogate U+FFFD. Stops at the first zero unit.

// Writes whole sequences into out (capacity in bytes) for as long as they fit,
// returns the bytes written; out is not zero-terminated. Never more than 3
// bytes per unit, so 3 * units suffices for any text.
size_t Utf16ToUtf8(const char16_t* text, char* out, size_t capacity);

// Appends the UTF-8 form of wideText to target; null appends nothing.
void AppendUtf8(CKwTextBuffer& target, const char16_t* wideText);

// Appends the code point cp (not a surrogate, at most U+10FFFF) to out.
void AppendUtf8CodePoint(std::string& out, uint32_t cp);

// Big-endian UTF-16 of the given byte length to UTF-8, zero units included:
// the names of disc images carry their length. A pair becomes one character;
// a lone surrogate or an odd last byte becomes U+FFFD.
std::string Utf16BeToUtf8(const uint8_t* p, size_t bytes);

// The same into out, which has room for Utf16BeToUtf8Capacity(bytes) bytes;
// returns the bytes written.
constexpr size_t Utf16BeToUtf8Capacity(size_t bytes) {
    return bytes / 2 * 3 + 3;
}
size_t Utf16BeToUtf8(const uint8_t* p, size_t bytes, char* out);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline void AppendUtf8(CKwTextBuffer& target, const wchar_t* wideText) {
    AppendUtf8(target, reinterpret_cast<const char16_t*>(wideText));
}
#endif
