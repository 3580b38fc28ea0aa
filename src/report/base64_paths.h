#pragma once
#include <cstdint>

// The encoder's code paths, for tests and the fuzzer that must run each one the
// CPU offers; everything else calls Base64Encode, which takes the fastest.
enum class Base64Path { Scalar, Ssse3, Avx2 };

constexpr Base64Path kBase64Paths[] = {Base64Path::Scalar, Base64Path::Ssse3, Base64Path::Avx2};

const char* Base64PathName(Base64Path path);

// Whether this CPU (and its operating system, for the AVX registers) can run
// the path. The scalar one always can.
bool Base64PathOffered(Base64Path path);

// Base64Encode on the given path; also -1, writing nothing, when the path is
// not offered.
int32_t Base64EncodeOn(Base64Path path, const uint8_t* input, uint32_t inputLength, char* output,
                       uint32_t capacity, int32_t* outputLength);
