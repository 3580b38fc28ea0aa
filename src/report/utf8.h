#pragma once
#include <cstddef>
#include <cstdint>
#include "core/kw_text_buffer.h"

// UTF-16 to UTF-8 with no Win32 in it. A surrogate pair becomes one four-byte
// sequence, a lone surrogate U+FFFD. Stops at the first zero unit.

// Writes whole sequences into out (capacity in bytes) for as long as they fit,
// returns the bytes written; out is not zero-terminated. Never more than 3
// bytes per unit, so 3 * units suffices for any text.
size_t Utf16ToUtf8(const char16_t* text, char* out, size_t capacity);

// Appends the UTF-8 form of wideText to target; null appends nothing.
void AppendUtf8(CKwTextBuffer& target, const char16_t* wideText);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline void AppendUtf8(CKwTextBuffer& target, const wchar_t* wideText) {
    AppendUtf8(target, reinterpret_cast<const char16_t*>(wideText));
}
#endif
