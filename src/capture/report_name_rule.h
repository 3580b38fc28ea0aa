#pragma once
#include <cstddef>
#include <cstdint>

// Win32-free arithmetic of the fallback report names, so it can be fuzzed natively.

// The value v read from a report base name: the piece from its fifth character
// (at most five characters), read as signed hexadecimal like strtol(.., 16):
// leading white space, one optional sign, an optional 0x or 0X, then digits.
// A null base name or a piece without digits reads as 0.
int32_t FallbackNameSeed(const char* baseName);

// Writes "MRV%05X.iso.xml" for (seed + probe) as unsigned 32-bit into out
// (at least kFallbackNameSize bytes, zero-terminated); returns the name's length.
constexpr size_t kFallbackNameSize = 20;
int FormatFallbackName(int32_t seed, int probe, char* out);
