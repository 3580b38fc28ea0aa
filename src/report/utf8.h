#pragma once
#include <cstddef>
#include <cstdint>

// UTF-16 to UTF-8 with no Win32 in it. A surrogate pair becomes one four-byte
// sequence, a lone surrogate U+FFFD. Stops at the first zero unit.
// Writes at most 3 bytes per unit into out (capacity in bytes), returns bytes written.
size_t Utf16ToUtf8(const char16_t* text, char* out, size_t capacity);
