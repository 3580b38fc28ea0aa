#include <gtest/gtest.h>

#include <string>
#include "decoder/hfs/hfs_text.h"

namespace {

std::string Plus(const std::u16string& text) {
    std::string be;
    for (const char16_t c : text) {
        be += static_cast<char>(c >> 8);
        be += static_cast<char>(c & 0xFF);
    }
    return hfs::DecodePlusName(reinterpret_cast<const uint8_t*>(be.data()), text.size());
}

TEST(HfsPlusName, ComposesAsNfcDoes) {
    struct Case {
        std::u16string stored;
        const char* expected;
    } cases[] = {
        {u"plain.txt", "plain.txt"},
        {u"Gru\u0308\u00DFe", "Gr\u00FC\u00DFe"},
        // Two marks: the lower class first, both joining the letter.
        {u"a\u0323\u0302", "\u1EAD"},
        // A mark that doesn't compose (class 220) doesn't block one of a
        // higher class (230) behind it.
        {u"a\u0316\u0301", "\u00E1\u0316"},
        // Two marks of one class: the second is blocked by the first.
        {u"e\u0301\u0301", "\u00E9\u0301"},
        // Hangul syllables from their jamo, with and without a trailing one.
        {u"\u1112\u1161\u11AB\u1100\u1173\u11AF", "\uD55C\uAE00"},
        {u"\u1100\u1161", "\uAC00"},
        // A composition exclusion stays apart.
        {u"\u0915\u093C", "\u0915\u093C"},
        // A mark with nothing before it, and a starter between.
        {u"\u0301a\u0301", "\u0301\u00E1"},
        {u"a/b", "a:b"},
        {u"x\xD800y", "x\uFFFDy"},
        {u"\xD83D\xDE00", "\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Plus(c.stored), c.expected);
    }
}

TEST(HfsName, MacRomanBecomesUtf8) {
    const uint8_t name[] = {'G', 'r', 0x9F, 0xA7, 'e', 0xDB, 0xF0, 0x2F};
    EXPECT_EQ(hfs::DecodeMacRoman(name, sizeof name), "Gr\u00FC\u00DFe\u20AC\uF8FF/");
}

} // namespace
