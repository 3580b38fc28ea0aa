// Compares the encoder with a plain RFC 4648 encoder cut into the same lines,
// in an area of exactly the required size so that any overrun is caught, and
// each vector path the CPU offers with the scalar one, at every alignment.
#include "report/base64.h"
#include "report/base64_paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Reference(const uint8_t* in, size_t n) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t a = in[i];
        const uint32_t b = i + 1 < n ? in[i + 1] : 0;
        const uint32_t c = i + 2 < n ? in[i + 2] : 0;
        const uint32_t bits = (a << 16) | (b << 8) | c;
        plain += abc[(bits >> 18) & 63];
        plain += abc[(bits >> 12) & 63];
        plain += i + 1 < n ? abc[(bits >> 6) & 63] : '=';
        plain += i + 2 < n ? abc[bits & 63] : '=';
    }
    // Each 48 input bytes fill a line of 64; the rest, maybe nothing, is the last line.
    std::string text;
    const size_t fullLines = n / 48;
    for (size_t l = 0; l < fullLines; ++l)
        text += plain.substr(l * 64, 64) + "\r\n";
    text += plain.substr(fullLines * 64) + "\r\n";
    return text;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "base64_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t nothing = 0;
    const uint8_t* in = size ? data : &nothing;
    const uint32_t n = static_cast<uint32_t>(size);
    uint32_t required = 0;
    if (!Base64RequiredCapacity(n, &required))
        Fail("no capacity for a small input");

    std::vector<char> area(size_t(required) + 1, '\x7F');
    int32_t length = -7;
    if (Base64Encode(in, n, area.data(), required - 1, &length) != -1 || length != -7)
        Fail("capacity R-1 accepted");
    for (char c : area)
        if (c != '\x7F')
            Fail("a refused call wrote");

    if (Base64Encode(in, n, area.data(), required, &length) != 0)
        Fail("capacity R refused");
    const std::string expected = Reference(in, size);
    if (length < 0 || size_t(length) != expected.size())
        Fail("wrong length");
    if (std::memcmp(area.data(), expected.data(), expected.size()) != 0 || area[length] != '\0')
        Fail("text differs from the reference");

    // Input and output copied to exactly sized areas at offsets taken from the
    // data, so that every pair of alignments comes up.
    const uint8_t selector = size ? data[0] : 0;
    const size_t inAt = selector % 32;
    const size_t outAt = (selector / 32 + size) % 32;
    std::vector<uint8_t> placed(inAt + size);
    if (size)
        std::memcpy(placed.data() + inAt, data, size);
    const uint8_t* from = size ? placed.data() + inAt : in;
    std::vector<char> scalar(size_t(required) + 1, '\x7F');
    int32_t scalarLength = -7;
    if (Base64EncodeOn(Base64Path::Scalar, in, n, scalar.data(), required, &scalarLength) != 0 ||
        scalarLength != length || std::memcmp(scalar.data(), area.data(), size_t(length) + 1) != 0)
        Fail("the scalar path differs from the chosen one");
    for (Base64Path path : kBase64Paths) {
        if (path == Base64Path::Scalar || !Base64PathOffered(path))
            continue;
        std::vector<char> shifted(outAt + required + 1, '\x7F');
        int32_t pathLength = -7;
        if (Base64EncodeOn(path, from, n, shifted.data() + outAt, required, &pathLength) != 0)
            Fail("a vector path refused capacity R");
        if (pathLength != scalarLength ||
            std::memcmp(shifted.data() + outAt, scalar.data(), size_t(scalarLength) + 1) != 0)
            Fail(Base64PathName(path));
        for (size_t i = 0; i < outAt; ++i)
            if (shifted[i] != '\x7F')
                Fail("a vector path wrote before its area");
    }
    return 0;
}
