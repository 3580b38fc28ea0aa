/*
 * Checks the Base64 encoder against a reference built the slow way: PlainBase64 makes the bare
 * text, ExpectedText cuts it into lines, and the encoder's output must equal that. Encode runs the
 * encoder into an area filled with canaries, so that a byte written too far, or by a refused call,
 * shows up. Further tests pin literal texts, line lengths and the capacity arithmetic near its
 * 32-bit limits, and compare the vector paths with the scalar one.
 */
#include "report/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Neither a Base64 character, CR, LF nor zero, so an area byte that still holds it was not written
// by the encoder.
constexpr char kCanary = '\xCC';

// Plain RFC 4648 text, no line ends: the reference the line layout is cut from.
std::string PlainBase64(const std::vector<uint8_t>& in) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    size_t i = 0;
    // Written as i + 3 <= size because size - 3 would wrap for inputs shorter than three bytes.
    // {0xFB, 0xFF, 0xBF} splits into 62, 63, 62, 63, which is "+/+/".
    for (; i + 3 <= in.size(); i += 3) {
        s += abc[in[i] >> 2];
        s += abc[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        s += abc[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
        s += abc[in[i + 2] & 63];
    }
    // A lone byte gives 6 bits and then 2, shifted up to fill a digit: 'a' (0x61) becomes 24 and
    // 16, so "YQ" and two pads.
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
    // With 48 bytes the substring starts exactly at the end of the text, which is allowed and
    // empty, so a lone CR LF follows the full line. With 46 bytes there is no full line by this
    // count, and all 64 characters are the last line.
    s += plain.substr(fullLines * 64) + "\r\n";
    return s;
}

// The seed depends only on n, so two calls with the same length give the same bytes and a failure
// can be repeated.
std::vector<uint8_t> VariedBytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678u + uint32_t(n);
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 23);
    }
    return v;
}

// EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion cannot be used in a function that
// returns a value.
uint32_t RequiredCapacity(uint32_t n) {
    uint32_t r = 0;
    EXPECT_TRUE(Base64RequiredCapacity(n, &r)) << "n=" << n;
    return r;
}

// What one call left behind. A length still at -7 means the encoder did not store one.
struct Encoded {
    int32_t result;
    int32_t length;
    std::vector<char> area; // capacity + 1 bytes, then canaries
};

Encoded Encode(const std::vector<uint8_t>& in, uint32_t capacity) {
    // The capacity does not count the terminating zero, hence the one byte more; the 16 after it
    // are there only to catch overruns.
    Encoded e{0, -7, std::vector<char>(size_t(capacity) + 1 + 16, kCanary)};
    // data() of an empty vector may be null, and a null input is refused even at length 0, so
    // empty input is passed as the address of a real byte.
    static const uint8_t nothing = 0;
    e.result = Base64Encode(in.empty() ? &nothing : in.data(), uint32_t(in.size()), e.area.data(),
                            capacity, &e.length);
    return e;
}

TEST(Base64Encode, EveryLengthUpTo200MatchesLineLayoutAndFormula) {
    for (uint32_t n = 0; n <= 200; ++n) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto in = VariedBytes(n);
        const uint32_t r = RequiredCapacity(n);
        const uint32_t b = (n + 2) / 3;
        // b counts the groups of four characters. Capacity allows one byte per 8 groups for line
        // ends, which can exceed the need: for n = 46, b is 16 and r is 64 + 2 + 2 = 68, while the
        // text takes 66.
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
        // Starts behind the terminating zero, so the unused rest of the capacity must be untouched
        // as well as the 16 bytes past it.
        for (size_t i = size_t(e.length) + 1; i < e.area.size(); ++i)
            ASSERT_EQ(e.area[i], kCanary) << "written past the text at " << i;

        // r is at least 2, so r - 1 cannot wrap. A refusal must come before the first store:
        // neither the length nor the area may change.
        const Encoded refused = Encode(in, r - 1);
        EXPECT_EQ(refused.result, -1);
        EXPECT_EQ(refused.length, -7);
        for (char c : refused.area)
            ASSERT_EQ(c, kCanary);
    }
}

TEST(Base64Encode, NamedTexts) {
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
        // Built without a length, so this comparison also depends on the terminating zero being in
        // place.
        EXPECT_EQ(std::string(e.area.data()), c.text);
        EXPECT_EQ(e.length, int32_t(std::strlen(c.text)));
    }
}

TEST(Base64Encode, LineBoundaryLengths) {
    struct Case {
        uint32_t n;
        int32_t length;
        uint32_t required;
        std::vector<size_t> lineLengths; // without their CR LF
    };
    // 46 and 47 bytes pad out to a full 64-character line that is also the last one; 48 bytes give
    // the same line but then an empty one, which is why its text is two characters longer.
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
        // Cuts at each CR LF. An empty last line counts as length 0: for n = 48 the second search
        // starts at 66 and finds its line end right there.
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << "last line without its line end";
            lines.push_back(end - start);
            start = end + 2;
        }
        EXPECT_EQ(lines, c.lineLengths);
    }
}

// The limit is the required capacity and not the actual text length: at n = 46 a capacity of 67 is
// refused although the text is 66 long.
TEST(Base64Encode, CapacityExactlyRequiredIsAcceptedOneLessRefused) {
    for (uint32_t n : {0u, 1u, 5u, 6u, 46u, 48u}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto in = VariedBytes(n);
        const uint32_t r = RequiredCapacity(n);
        EXPECT_EQ(Encode(in, r).result, 0);
        EXPECT_EQ(Encode(in, r - 1).result, -1);
    }
}

TEST(Base64Encode, NullPointersAreRefusedWritingNothing) {
    const auto in = VariedBytes(64);
    for (uint32_t n : {0u, 1u, 48u}) {
        // One pointer at a time is null. The 64 input bytes and the capacity of 200 are ample for
        // each n here, so the null alone can cause the refusal, even for n = 0.
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE("n=" + std::to_string(n) + " null #" + std::to_string(which));
            std::vector<char> area(200, kCanary);
            int32_t length = -7;
            const int32_t result = Base64Encode(which == 0 ? nullptr : in.data(), n,
                                                which == 1 ? nullptr : area.data(), 200,
                                                which == 2 ? nullptr : &length);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(length, -7);
            for (char c : area)
                ASSERT_EQ(c, kCanary);
        }
    }
}

// A required capacity computed in wrapping 32-bit arithmetic would come out
// small and let the encoder read far past its input.
TEST(Base64Encode, LengthsWhoseCapacityCannotBeCarriedAreRefused) {
    struct Case {
        uint32_t n;
        bool fits;
        uint32_t required;
    };
    // At 1561806286 b is 520602096 and the sum is 2147483648, one past the int32 maximum. In
    // 32-bit arithmetic 0xC0000000 would make 4 * b wrap to 0 and give 134217730, and 0xFFFFFFFF
    // would make n + 2 wrap to 1 and give just 2.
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
            // Only three bytes stand behind the claimed length, and the capacity passed is the
            // largest possible, so the call must refuse on the length alone, before it reads.
            const uint8_t in[3] = {1, 2, 3};
            std::vector<char> area(64, kCanary);
            int32_t length = -7;
            EXPECT_EQ(Base64Encode(in, c.n, area.data(), 0xFFFFFFFFu, &length), -1);
            EXPECT_EQ(length, -7);
            for (char ch : area)
                ASSERT_EQ(ch, kCanary);
        }
    }
}

} // namespace

// Every vector path the processor has must write what the group-at-a-time
// encoder writes, for every length around the lines' and the loads' edges
// and for every 6-bit value; Base64Encode takes one of them.
TEST(Base64Encode, EveryPathWritesWhatTheScalarOneWrites) {
    std::vector<uint8_t> everyByte(1024);
    // 167 is odd, so each run of 256 indices goes through all byte values once; i >> 8 shifts the
    // sequence from one run to the next.
    for (size_t i = 0; i < everyByte.size(); ++i)
        everyByte[i] = uint8_t(i * 167 + (i >> 8));
    int paths = 0;
    for (Base64Path path : {Base64Path::Ssse3, Base64Path::Avx2}) {
        SCOPED_TRACE("path " + std::to_string(int(path)));
        uint8_t probe = 0;
        char probeOut[8];
        int32_t probeLength = 0;
        // One byte needs a capacity of 4 + 0 + 2 = 6, so the probe itself is valid and -2 is told
        // apart from the -1 of a refusal.
        if (Base64EncodeWith(path, &probe, 1, probeOut, 6, &probeLength) == -2)
            continue; // not on this processor
        ++paths;
        for (const auto& source : {VariedBytes(1024), everyByte}) {
            for (uint32_t n = 0; n <= 1024; ++n) {
                SCOPED_TRACE("n=" + std::to_string(n));
                const uint32_t r = RequiredCapacity(n);
                // Sized to exactly the capacity plus the zero and compared whole, so the paths
                // must also leave the same bytes untouched behind the text.
                std::vector<char> vector(size_t(r) + 1, kCanary), scalar(size_t(r) + 1, kCanary),
                    best(size_t(r) + 1, kCanary);
                int32_t vectorLength = -7, scalarLength = -7, bestLength = -7;
                ASSERT_EQ(Base64EncodeWith(path, source.data(), n, vector.data(), r, &vectorLength),
                          0);
                ASSERT_EQ(Base64EncodeWith(Base64Path::Scalar, source.data(), n, scalar.data(), r,
                                           &scalarLength),
                          0);
                ASSERT_EQ(Base64Encode(source.data(), n, best.data(), r, &bestLength), 0);
                ASSERT_EQ(vectorLength, scalarLength);
                ASSERT_EQ(vector, scalar);
                ASSERT_EQ(best, scalar);
            }
        }
    }
    // Where the processor has neither path, nothing above was compared; the count in the output
    // tells such a run from a full one.
    std::printf("vector paths on this processor: %d\n", paths);
}
