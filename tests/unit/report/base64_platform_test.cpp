#include "report/base64.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string PlatformBase64(const std::vector<uint8_t>& in) {
    static const BYTE nothing = 0;
    const BYTE* data = in.empty() ? &nothing : in.data();
    DWORD size = 0;
    if (!CryptBinaryToStringA(data, DWORD(in.size()), CRYPT_STRING_BASE64, nullptr, &size))
        return "<size query failed>";
    std::vector<char> text(size + 1, '\0');
    if (!CryptBinaryToStringA(data, DWORD(in.size()), CRYPT_STRING_BASE64, text.data(), &size))
        return "<encoding failed>";
    return std::string(text.data()); // up to the zero: the reported size is not always exact
}

std::string OurBase64(const std::vector<uint8_t>& in) {
    static const uint8_t nothing = 0;
    uint32_t r = 0;
    if (!Base64RequiredCapacity(uint32_t(in.size()), &r))
        return "<no capacity>";
    std::vector<char> area(size_t(r) + 1);
    int32_t length = 0;
    if (Base64Encode(in.empty() ? &nothing : in.data(), uint32_t(in.size()), area.data(), r,
                     &length) != 0)
        return "<refused>";
    return std::string(area.data(), length);
}

// The platform's encoder (as Wine has it) breaks lines differently only where
// the tail would begin a line of its own: after a whole number of lines it
// writes no empty last line, and a tail of 1 or 2 bytes stays on the full line
// before it. Everywhere else the texts must be identical.
std::string PlatformTextTurnedIntoOurs(std::string platform, size_t n) {
    if (n > 0 && n % 48 == 0)
        return platform + "\r\n";
    if (n >= 48 && (n % 48 == 1 || n % 48 == 2) && platform.size() >= 6)
        return platform.insert(platform.size() - 6, "\r\n");
    return platform;
}

// Empty input is left out: Wine's encoder writes a lone CR there and no
// terminating zero, so there is no text of its own to compare with.
TEST(Base64Encode, AgreesWithPlatformEncoderForEveryLengthFrom1To4096) {
    std::vector<uint8_t> in{0x5A};
    uint32_t x = 0x9E3779B9u;
    int differing = 0;
    for (size_t n = 1; n <= 4096; ++n) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::string ours = OurBase64(in);
        const std::string platform = PlatformBase64(in);
        const std::string adjusted = PlatformTextTurnedIntoOurs(platform, n);
        if (adjusted != platform) {
            ++differing;
            ASSERT_NE(ours, platform) << "the known difference no longer shows";
        }
        ASSERT_EQ(ours, adjusted);
        x = x * 1664525u + 1013904223u;
        in.push_back(uint8_t(x >> 24));
    }
    EXPECT_GT(differing, 0);
}

} // namespace
