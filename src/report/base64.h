#pragma once
#include <cstdint>

// Base64 (RFC 4648) in lines of 64 characters, each ended by CR LF (the last
// too), then a zero byte. 0 when written, -1 when refused (null pointer or
// capacity below Base64RequiredCapacity); a refused call writes nothing.
// No Win32 in it: it builds natively for fuzzing.
int32_t Base64Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                     int32_t* outputLength);

// The same, one group of three bytes at a time, whatever the processor: what
// Base64Encode does where it has no vector path (it takes SSSE3 where the
// processor has it), and what that path is checked against.
int32_t Base64EncodeScalar(const uint8_t* input, uint32_t inputLength, char* output,
                           uint32_t capacity, int32_t* outputLength);

// R = 4b + b/8 + 2 with b = ceil(n/3). False when R exceeds INT32_MAX: the
// output length could not then be reported, so such inputs are refused.
bool Base64RequiredCapacity(uint32_t inputLength, uint32_t* capacity);
