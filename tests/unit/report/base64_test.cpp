#include "report/base64.h"
#include "report/base64_paths.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kCanary = '\xCC';

// Plain RFC 4648 text, no line ends: the reference the line layout is cut from.
std::string PlainBase64(const std::vector<uint8_t>& in) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        s += abc[in[i] >> 2];
        s += abc[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        s += abc[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
        s += abc[in[i + 2] & 63];
    }
    if (in.size() - i == 1) {
        s += abc[in[i] >> 2];
        s += abc[(in[i] & 3) << 4];
        s += "==";
    } else if (in.size() - i == 2) {
        s += abc[in[i] >> 2];
        s += abc[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        s += abc[(in[i + 1] & 15) << 2];
        s += '=';
    }
    return s;
}

// Every 48 input bytes make one line of 64; whatever is left (possibly
// nothing) is the last line. Each line ends in CR LF.
std::string ExpectedText(const std::vector<uint8_t>& in) {
    const std::string plain = PlainBase64(in);
    const size_t fullLines = in.size() / 48;
    std::string s;
    for (size_t l = 0; l < fullLines; ++l)
        s += plain.substr(l * 64, 64) + "\r\n";
    s += plain.substr(fullLines * 64) + "\r\n";
    return s;
}

std::vector<uint8_t> VariedBytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678u + uint32_t(n);
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 23);
    }
    return v;
}

uint32_t RequiredCapacity(uint32_t n) {
    uint32_t r = 0;
    EXPECT_TRUE(Base64RequiredCapacity(n, &r)) << "n=" << n;
    return r;
}

struct Encoded {
    int32_t result;
    int32_t length;
    std::vector<char> area; // capacity + 1 bytes, then canaries
};

Encoded Encode(Base64Path path, const std::vector<uint8_t>& in, uint32_t capacity) {
    Encoded e{0, -7, std::vector<char>(size_t(capacity) + 1 + 16, kCanary)};
    static const uint8_t nothing = 0;
    e.result = Base64EncodeOn(path, in.empty() ? &nothing : in.data(), uint32_t(in.size()),
                              e.area.data(), capacity, &e.length);
    return e;
}

// Every table below runs on each path the CPU offers; the others are skipped,
// saying so.
class Base64EncodePath : public testing::TestWithParam<Base64Path> {
protected:
    void SetUp() override {
        if (!Base64PathOffered(GetParam()))
            GTEST_SKIP() << "this CPU does not offer the " << Base64PathName(GetParam()) << " path";
    }
    Encoded Encode(const std::vector<uint8_t>& in, uint32_t capacity) const {
        return ::Encode(GetParam(), in, capacity);
    }
};

TEST(Base64Encode, OffersScalarAndAgreesWithEveryOfferedPath) {
    std::string offered;
    for (Base64Path path : kBase64Paths)
        if (Base64PathOffered(path))
            offered += std::string(" ") + Base64PathName(path);
    std::printf("paths this CPU offers:%s\n", offered.c_str());
    RecordProperty("offered_paths", offered);
    ASSERT_TRUE(Base64PathOffered(Base64Path::Scalar));

    const auto in = VariedBytes(1000);
    const uint32_t r = RequiredCapacity(1000);
    std::vector<char> area(size_t(r) + 1);
    int32_t length = 0;
    ASSERT_EQ(Base64Encode(in.data(), 1000, area.data(), r, &length), 0);
    const std::string text(area.data(), size_t(length));
    EXPECT_EQ(text, ExpectedText(in));
    for (Base64Path path : kBase64Paths) {
        const Encoded e = Encode(path, in, r);
        if (!Base64PathOffered(path)) {
            EXPECT_EQ(e.result, -1) << Base64PathName(path) << " ran though not offered";
            continue;
        }
        ASSERT_EQ(e.result, 0) << Base64PathName(path);
        EXPECT_EQ(std::string(e.area.data(), size_t(e.length)), text) << Base64PathName(path);
    }
}

// The vector paths load and store unaligned; every alignment of input and
// output, across line ends and tails, must give the same text.
TEST_P(Base64EncodePath, EveryAlignmentOfInputAndOutput) {
    for (uint32_t n : {47u, 48u, 50u, 143u, 527u}) {
        const auto bytes = VariedBytes(n + 32);
        const uint32_t r = RequiredCapacity(n);
        for (uint32_t inAt = 0; inAt < 32; ++inAt) {
            const std::vector<uint8_t> in(bytes.begin() + inAt, bytes.begin() + inAt + n);
            const std::string expected = ExpectedText(in);
            for (uint32_t outAt = 0; outAt < 32; ++outAt) {
                SCOPED_TRACE("n=" + std::to_string(n) + " in+" + std::to_string(inAt) + " out+" +
                             std::to_string(outAt));
                std::vector<char> area(size_t(r) + 1 + 32 + 16, kCanary);
                int32_t length = -7;
                ASSERT_EQ(Base64EncodeOn(GetParam(), bytes.data() + inAt, n, area.data() + outAt, r,
                                         &length),
                          0);
                ASSERT_EQ(std::string(area.data() + outAt, size_t(length)), expected);
                ASSERT_EQ(area[outAt + size_t(length)], '\0');
                for (size_t i = 0; i < outAt; ++i)
                    ASSERT_EQ(area[i], kCanary) << "written before the area";
                for (size_t i = outAt + size_t(length) + 1; i < area.size(); ++i)
                    ASSERT_EQ(area[i], kCanary) << "written past the text";
            }
        }
    }
}

TEST_P(Base64EncodePath, EveryLengthUpTo200MatchesLineLayoutAndFormula) {
    for (uint32_t n = 0; n <= 200; ++n) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto in = VariedBytes(n);
        const uint32_t r = RequiredCapacity(n);
        const uint32_t b = (n + 2) / 3;
        EXPECT_EQ(r, 4 * b + b / 8 + 2);

        const Encoded e = Encode(in, r);
        ASSERT_EQ(e.result, 0);
        const std::string expected = ExpectedText(in);
        const int32_t formula = int32_t(4 * b + 2 * (n / 48) + 2);
        EXPECT_EQ(e.length, formula);
        EXPECT_EQ(int32_t(expected.size()), formula);
        ASSERT_LE(uint32_t(e.length), r);
        EXPECT_EQ(std::string(e.area.data(), e.length), expected);
        EXPECT_EQ(e.area[e.length], '\0');
        for (size_t i = size_t(e.length) + 1; i < e.area.size(); ++i)
            ASSERT_EQ(e.area[i], kCanary) << "written past the text at " << i;

        const Encoded refused = Encode(in, r - 1);
        EXPECT_EQ(refused.result, -1);
        EXPECT_EQ(refused.length, -7);
        for (char c : refused.area)
            ASSERT_EQ(c, kCanary);
    }
}

TEST_P(Base64EncodePath, NamedTexts) {
    struct Case {
        std::vector<uint8_t> in;
        const char* text;
    };
    const Case cases[] = {
        {{}, "\r\n"},
        {{0x00}, "AA==\r\n"},
        {{'a'}, "YQ==\r\n"},
        {{'a', 'b'}, "YWI=\r\n"},
        {{'a', 'b', 'c'}, "YWJj\r\n"},
        {{0xFB, 0xFF, 0xBF}, "+/+/\r\n"},
    };
    for (const auto& c : cases) {
        const Encoded e = Encode(c.in, RequiredCapacity(uint32_t(c.in.size())));
        ASSERT_EQ(e.result, 0);
        EXPECT_EQ(std::string(e.area.data()), c.text);
        EXPECT_EQ(e.length, int32_t(std::strlen(c.text)));
    }
}

TEST_P(Base64EncodePath, LineBoundaryLengths) {
    struct Case {
        uint32_t n;
        int32_t length;
        uint32_t required;
        std::vector<size_t> lineLengths; // without their CR LF
    };
    const Case cases[] = {
        {45, 62, 63, {60}},       {46, 66, 68, {64}},    {47, 66, 68, {64}},
        {48, 68, 68, {64, 0}},    {49, 72, 72, {64, 4}}, {96, 134, 134, {64, 64, 0}},
        {94, 132, 134, {64, 64}}, {1, 6, 6, {4}},        {0, 2, 2, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n));
        EXPECT_EQ(RequiredCapacity(c.n), c.required);
        const Encoded e = Encode(VariedBytes(c.n), c.required);
        ASSERT_EQ(e.result, 0);
        ASSERT_EQ(e.length, c.length);
        std::vector<size_t> lines;
        const std::string text(e.area.data(), e.length);
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << "last line without its line end";
            lines.push_back(end - start);
            start = end + 2;
        }
        EXPECT_EQ(lines, c.lineLengths);
    }
}

TEST_P(Base64EncodePath, CapacityExactlyRequiredIsAcceptedOneLessRefused) {
    for (uint32_t n : {0u, 1u, 5u, 6u, 46u, 48u}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto in = VariedBytes(n);
        const uint32_t r = RequiredCapacity(n);
        EXPECT_EQ(Encode(in, r).result, 0);
        EXPECT_EQ(Encode(in, r - 1).result, -1);
    }
}

TEST_P(Base64EncodePath, NullPointersAreRefusedWritingNothing) {
    const auto in = VariedBytes(64);
    for (uint32_t n : {0u, 1u, 48u}) {
        for (int which = 0; which < 6; ++which) {
            // The last three go through the public entry, which chooses the path itself.
            const bool direct = which < 3;
            SCOPED_TRACE("n=" + std::to_string(n) + " null #" + std::to_string(which % 3) +
                         (direct ? "" : " through Base64Encode"));
            std::vector<char> area(200, kCanary);
            int32_t length = -7;
            const uint8_t* input = which % 3 == 0 ? nullptr : in.data();
            char* output = which % 3 == 1 ? nullptr : area.data();
            int32_t* lengthAt = which % 3 == 2 ? nullptr : &length;
            const int32_t result = direct
                                       ? Base64EncodeOn(GetParam(), input, n, output, 200, lengthAt)
                                       : Base64Encode(input, n, output, 200, lengthAt);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(length, -7);
            for (char c : area)
                ASSERT_EQ(c, kCanary);
        }
    }
}

// A required capacity computed in wrapping 32-bit arithmetic would come out
// small and let the encoder read far past its input.
TEST_P(Base64EncodePath, LengthsWhoseCapacityCannotBeCarriedAreRefused) {
    struct Case {
        uint32_t n;
        bool fits;
        uint32_t required;
    };
    const Case cases[] = {
        {1500000000u, true, 2062500002u},
        {1561806285u, true, 2147483643u}, // the largest whose
                                          // length fits in int32
        {1561806286u, false, 0},
        {1610612734u, false, 0},
        {0xC0000000u, false, 0},
        {0xFFFFFFFFu, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n));
        uint32_t r = 12345;
        EXPECT_EQ(Base64RequiredCapacity(c.n, &r), c.fits);
        EXPECT_EQ(r, c.fits ? c.required : 12345u);
        if (!c.fits) {
            const uint8_t in[3] = {1, 2, 3};
            std::vector<char> area(64, kCanary);
            int32_t length = -7;
            EXPECT_EQ(Base64EncodeOn(GetParam(), in, c.n, area.data(), 0xFFFFFFFFu, &length), -1);
            EXPECT_EQ(length, -7);
            for (char ch : area)
                ASSERT_EQ(ch, kCanary);
        }
    }
}

// For a caller that hands the text out in an area of exactly its size: the
// length is known before encoding, and one byte less than L + 1 is refused.
TEST(Base64EncodeExact, AreaOfTheTextAndItsZeroIsEnough) {
    for (uint32_t n = 0; n <= 200; ++n) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto in = VariedBytes(n);
        const uint8_t* input = n ? in.data() : reinterpret_cast<const uint8_t*>("");
        const std::string expected = ExpectedText(in);
        uint32_t length = 0;
        ASSERT_TRUE(Base64TextLength(n, &length));
        ASSERT_EQ(length, expected.size());

        std::vector<char> area(size_t(length) + 1 + 16, kCanary);
        int32_t written = -7;
        ASSERT_EQ(Base64EncodeExact(input, n, area.data(), length, &written), -1);
        EXPECT_EQ(written, -7);
        for (char c : area)
            ASSERT_EQ(c, kCanary) << "a refused call wrote";

        ASSERT_EQ(Base64EncodeExact(input, n, area.data(), length + 1, &written), 0);
        EXPECT_EQ(written, int32_t(length));
        EXPECT_EQ(std::string(area.data(), length), expected);
        EXPECT_EQ(area[length], '\0');
        for (size_t i = size_t(length) + 1; i < area.size(); ++i)
            ASSERT_EQ(area[i], kCanary) << "written past the area at " << i;
    }
    char area[8];
    int32_t written = 0;
    EXPECT_EQ(Base64EncodeExact(nullptr, 0, area, 8, &written), -1);
    EXPECT_EQ(Base64EncodeExact(reinterpret_cast<const uint8_t*>(""), 0, nullptr, 8, &written), -1);
    EXPECT_EQ(Base64EncodeExact(reinterpret_cast<const uint8_t*>(""), 0, area, 8, nullptr), -1);
    uint32_t length = 0;
    EXPECT_TRUE(Base64TextLength(1561806285u, &length));
    EXPECT_EQ(length, 2147483642u);
    EXPECT_FALSE(Base64TextLength(1561806286u, &length));
}

// Pieces of whole lines, then the rest, give the text of one call.
TEST(Base64EncodeLines, PiecesOfWholeLinesThenTheRestGiveTheWholeText) {
    for (uint32_t n : {0u, 47u, 48u, 49u, 96u, 500u, 1000u}) {
        const auto in = VariedBytes(n);
        const std::string expected = ExpectedText(in);
        for (uint32_t pieceLines : {1u, 2u, 5u}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " lines " + std::to_string(pieceLines));
            std::vector<char> area(expected.size() + 1 + 16, kCanary);
            char* out = area.data();
            uint32_t at = 0;
            for (; n - at > 48 * pieceLines; at += 48 * pieceLines) {
                char* end = Base64EncodeLines(in.data() + at, pieceLines, out);
                ASSERT_EQ(end - out, 66 * ptrdiff_t(pieceLines));
                out = end;
            }
            int32_t rest = 0;
            const uint32_t room = uint32_t(expected.size() + 1 - size_t(out - area.data()));
            ASSERT_EQ(Base64EncodeExact(n ? in.data() + at : reinterpret_cast<const uint8_t*>(""),
                                        n - at, out, room, &rest),
                      0);
            EXPECT_EQ(std::string(area.data(), size_t(out - area.data()) + size_t(rest)), expected);
            EXPECT_EQ(area[expected.size() + 1], kCanary);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64EncodePath, testing::ValuesIn(kBase64Paths),
                         [](const testing::TestParamInfo<Base64Path>& info) {
                             return std::string(Base64PathName(info.param));
                         });

} // namespace
