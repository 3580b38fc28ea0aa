#pragma once
#include <cstdint>

// Base64 (RFC 4648) in lines of 64 characters, each ended by CR LF (the last
// too), then a zero byte. 0 when written, -1 when refused (null pointer or
// capacity below Base64RequiredCapacity); a refused call writes nothing.
// No Win32 in it: it builds natively for fuzzing.
int32_t Base64Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                     int32_t* outputLength);

// Base64Encode takes the fastest path this processor has for whole lines;
// each path writes the same text. This runs a given one (for the tests that
// hold them to the group-at-a-time encoder): -2 when the processor lacks it.
enum class Base64Path { Scalar, Ssse3, Avx2 };
int32_t Base64EncodeWith(Base64Path path, const uint8_t* input, uint32_t inputLength, char* output,
                         uint32_t capacity, int32_t* outputLength);

// R = 4b + b/8 + 2 with b = ceil(n/3). False when R exceeds INT32_MAX: the
// output length could not then be reported, so such inputs are refused.
bool Base64RequiredCapacity(uint32_t inputLength, uint32_t* capacity);
