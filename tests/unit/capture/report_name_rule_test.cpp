#include "capture/report_name_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FallbackNameSeed, ReadsThePieceFromTheFifthCharacterAsSignedHex) {
    struct {
        const char* baseName;
        int32_t seed;
    } cases[] = {
        {"CAP0001F.ISO.xml", 31},  // reading stops at the dot
        {"Track01.RAW.xml", 0},    // "k01.R" has no leading digit
        {"CAP0-0005.ISO.xml", -5}, // signed
        {"CAP0FFFFF.ISO.xml", 0xFFFFF},
        {"CAP0fffff.ISO.xml", 0xFFFFF},
        {"CAP0123456789.xml", 0x12345}, // five characters at most
        {"CAP0+00A.xml", 10},
        {"CAP0--1.xml", 0},       // one sign only
        {"CAP0 \t 1A.xml", 0x1A}, // white space counts toward the five characters
        {"CAP0\t1Ab.x", 0x1AB},
        {"CAP00x1F.x", 0x1F},
        {"CAP00X1F.x", 0x1F},
        {"CAP0-0x1F", -0x1F},
        {"CAP00xZZ.x", 0},  // a prefix without digits reads as the 0
        {"abcdE12", 0xE12}, // 5 to 8 characters: all from the fifth on
        {"abcd1F", 31},
        {"a.xml", 0}, // "l"
        {"abcdF", 15},
        {"abcd", 0}, // 4 or fewer: nothing
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FallbackNameSeed(c.baseName), c.seed) << (c.baseName ? c.baseName : "(null)");
    }
}

TEST(FormatFallbackName, UnsignedUpperCaseHexAtLeastFiveDigits) {
    struct {
        int32_t seed;
        int probe;
        const char* name;
    } cases[] = {
        {31, 1, "MRV00020.iso.xml"},
        {31, 2, "MRV00021.iso.xml"},
        {0, 1, "MRV00001.iso.xml"},
        {-5, 1, "MRVFFFFFFFC.iso.xml"},
        {-1, 1, "MRV00000.iso.xml"},
        {0xFFFFF, 1, "MRV100000.iso.xml"},
        {0xFFFFF, 2999, "MRV100BB6.iso.xml"},
        {0xAB, 0, "MRV000AB.iso.xml"},
        {INT32_MIN, 2999, "MRV80000BB7.iso.xml"},
        {INT32_MAX, 2999, "MRV80000BB6.iso.xml"},
    };
    for (const auto& c : cases) {
        char out[kFallbackNameSize];
        int length = FormatFallbackName(c.seed, c.probe, out);
        EXPECT_STREQ(out, c.name) << c.seed << " + " << c.probe;
        EXPECT_EQ(length, int(std::string(c.name).size()));
    }
}

} // namespace
