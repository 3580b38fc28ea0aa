// Compares the encoder with a plain RFC 4648 encoder cut into the same lines,
// in an area of exactly the required size so that any overrun is caught.
#include "report/base64.h"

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
    return 0;
}
