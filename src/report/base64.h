#pragma once
#include <cstdint>

// Base64 (RFC 4648) in lines of 64 characters, each ended by CR LF (the last
// too), then a zero byte. 0 when written, -1 when refused (null pointer or
// capacity below Base64RequiredCapacity); a refused call writes nothing.
// No Win32 in it: it builds natively for fuzzing.
int32_t Base64Encode(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                     int32_t* outputLength);

// R = 4b + b/8 + 2 with b = ceil(n/3). False when R exceeds INT32_MAX: the
// output length could not then be reported, so such inputs are refused.
bool Base64RequiredCapacity(uint32_t inputLength, uint32_t* capacity);

// L = 4b + 2*floor(n/48) + 2, the text's length without its zero byte, for a
// caller that sizes its area to the text exactly. False where
// Base64RequiredCapacity is.
bool Base64TextLength(uint32_t inputLength, uint32_t* length);

// As Base64Encode, into an area of areaSize bytes that need only hold the
// text and its zero byte: refused, writing nothing, when areaSize is below
// L + 1.
int32_t Base64EncodeExact(const uint8_t* input, uint32_t inputLength, char* output,
                          uint32_t areaSize, int32_t* outputLength);

// Whole lines only, for a caller that encodes a long input piece by piece:
// 48 * lines bytes in, 66 * lines characters out (each line with its CR LF),
// no zero byte; returns the output's end. Pieces of whole lines followed by
// Base64EncodeExact on the rest give the text of a single call. The caller
// sees to the output's room.
char* Base64EncodeLines(const uint8_t* input, uint32_t lines, char* output);
