/*
 * Checks the conversion of UTF-16 to UTF-8 in three forms: appended to a CKwTextBuffer, written to
 * a caller's char array with the byte count returned, and read from big-endian bytes into a
 * string. One table of cases runs through all three, so they have to agree on each entry,
 * including unpaired surrogates, which become U+FFFD (EF BF BD). The remaining tests cover what
 * the table can't: null input, an explicit length, texts long enough to go out in pieces, and a
 * target that is too small.
 */
#include "report/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Utf8Case {
    const char* what;
    std::u16string text;
    std::string bytes;
};

// Expected bytes are split before "a" and "b" because a hex escape takes in every hex digit that
// follows. In "high high low" the first D83D has no low unit behind it and becomes U+FFFD, while
// the second pairs with DE00 to give U+1F600.
const Utf8Case kCases[] = {
    {"empty", u"", ""},
    {"ascii", u"<ISOXML>\n", "<ISOXML>\n"},
    {"first two-byte", u"\u0080", "\xC2\x80"},
    {"E acute", u"\u00C9", "\xC3\x89"},
    {"last two-byte", u"\u07FF", "\xDF\xBF"},
    {"first three-byte", u"\u0800", "\xE0\xA0\x80"},
    {"euro", u"\u20AC", "\xE2\x82\xAC"},
    {"last unit", u"\uFFFF", "\xEF\xBF\xBF"},
    {"pair is one four-byte sequence", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"lone high then text", std::u16string{0xD800, u'a'},
     "\xEF\xBF\xBD"
     "a"},
    {"lone high at the end", std::u16string{u'a', 0xDBFF}, "a\xEF\xBF\xBD"},
    {"lone low", std::u16string{0xDC00, u'b'},
     "\xEF\xBF\xBD"
     "b"},
    {"low before high", std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"high high low", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
};

TEST(Utf8, AppendUtf8EncodesEachCase) {
    for (const Utf8Case& c : kCases) {
        CKwTextBuffer target(1024, 0);
        // The "x" proves that the text goes behind what the buffer already holds.
        target.Append("x");
        AppendUtf8(target, c.text.c_str());
        EXPECT_EQ(target.GetText(), "x" + c.bytes) << c.what;
    }
}

TEST(Utf8, Utf16ToUtf8EncodesEachCase) {
    for (const Utf8Case& c : kCases) {
        // The longest expected result is 9 bytes ("<ISOXML>" and a line feed), so capacity plays
        // no part here.
        char out[16] = {};
        size_t n = Utf16ToUtf8(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.bytes) << c.what;
    }
}

TEST(Utf8, NullAppendsNothing) {
    CKwTextBuffer target(1024, 0);
    // The cast selects the char16_t overload; a bare nullptr would suit the wide-character one as
    // well.
    AppendUtf8(target, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(target.GetLength(), 0u);
    char out[4];
    EXPECT_EQ(Utf16ToUtf8(nullptr, out, sizeof out), 0u);
}

TEST(Utf8, WideCharOverloadMatches) {
    CKwTextBuffer target(1024, 0);
    AppendUtf8(target, L"\u00C9\u20AC");
    EXPECT_STREQ(target.GetText(), "\xC3\x89\xE2\x82\xAC");
}

// Disc names come as big-endian units of a given length; the same characters
// must come out as from native text.
TEST(Utf8, Utf16BeToUtf8EncodesEachCase) {
    for (const Utf8Case& c : kCases) {
        std::vector<uint8_t> be;
        for (char16_t unit : c.text) {
            // High byte first: U+20AC goes in as 20 AC.
            be.push_back(static_cast<uint8_t>(unit >> 8));
            be.push_back(static_cast<uint8_t>(unit & 0xFF));
        }
        EXPECT_EQ(Utf16BeToUtf8(be.data(), be.size()), c.bytes) << c.what;
    }
}

// The length, not a zero unit, ends the text, and half a unit is no character.
TEST(Utf8, Utf16BeToUtf8ReadsExactlyTheLength) {
    struct {
        const char* what;
        std::vector<uint8_t> be;
        std::string bytes;
    } cases[] = {
        {"zero unit kept", {0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, std::string("A\0B", 3)},
        {"odd last byte", {0x00, 0x41, 0x42}, "A\xEF\xBF\xBD"},
        {"high then half a low", {0xD8, 0x3D, 0xDE}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"one byte", {0x41}, "\xEF\xBF\xBD"},
    };
    // With 00 41 42 the first two bytes give "A" and the single 42 left over gives U+FFFD.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16BeToUtf8(c.be.data(), c.be.size()), c.bytes) << c.what;
    }
    EXPECT_EQ(Utf16BeToUtf8(nullptr, 0), "");
}

// Long texts go out in pieces; no character may be split or lost between them.
TEST(Utf8, LongTextsKeepEveryCharacter) {
    // Each lead moves the repeated 9-byte group (3 + 4 + 2) by one byte, so a piece boundary falls
    // at a different place in a sequence.
    for (size_t lead : {0u, 1u, 2u, 3u}) {
        std::u16string text(lead, u'a');
        std::string expected(lead, 'a');
        for (int i = 0; i < 3000; ++i) {
            text += u"\u20AC\U0001F600\u00E9";
            expected += "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9";
        }
        CKwTextBuffer target(1024, 0);
        AppendUtf8(target, text.c_str());
        EXPECT_EQ(target.GetText(), expected) << "lead " << lead;
    }
}

// A sequence that doesn't fit is left out whole, never cut.
TEST(Utf8, Utf16ToUtf8StopsBeforeASequenceThatDoesNotFit) {
    struct {
        std::u16string text;
        size_t capacity;
        std::string bytes;
    } cases[] = {
        {u"a\u20AC", 3, "a"},   {u"a\u20AC", 4, "a\xE2\x82\xAC"},
        {u"\U0001F600", 3, ""}, {u"ab", 1, "a"},
        {u"ab", 0, ""},
    };
    // The euro sign needs 3 bytes, so after "a" it fits in a capacity of 4 but not of 3.
    for (const auto& c : cases) {
        char out[8] = {};
        size_t n = Utf16ToUtf8(c.text.c_str(), out, c.capacity);
        EXPECT_EQ(std::string(out, n), c.bytes) << "capacity " << c.capacity;
    }
}

} // namespace
