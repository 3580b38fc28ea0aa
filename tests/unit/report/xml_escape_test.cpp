/*
 * Checks how text is escaped for an XML attribute value. Each case runs through the function that
 * appends the escaped text and through the one that only computes its length, and the two must
 * agree to the byte. What XML can't hold, and bytes that are no well-formed UTF-8, come out as
 * U+FFFD.
 */
#include "report/xml_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlAttributeEscape, EscapesMarkupControlsAndIllFormedUtf8) {
    struct Case {
        std::string in, out, what;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // An ill-formed sequence gives one U+FFFD for each byte, so ED A0 80 gives three; U+FFFE is
    // well formed, so its three bytes give one.
    const Case cases[] = {
        {"plain name.txt", "plain name.txt", "nothing to escape"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "the five entities"},
        {"&amp;", "&amp;amp;", "an entity in the name is text"},
        {"t\tl\nr\r", "t&#x09;l&#x0A;r&#x0D;", "allowed controls as references"},
        {std::string("n\0x", 3), "n" + fffd + "x", "NUL is no XML character"},
        {"\x01\x1F", fffd + fffd, "other C0 controls"},
        {"\x7F\xC2\x85", "&#x7F;&#x85;", "DEL and C1 controls are allowed"},
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
         "well-formed non-ASCII kept"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd, "U+FFFE and U+FFFF"},
        {"\xC0\xAF", fffd + fffd, "overlong form"},
        {"\xED\xA0\x80", fffd + fffd + fffd, "encoded surrogate"},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, "past U+10FFFF"},
        {"ab\xE2\x82", "ab" + fffd + fffd, "sequence cut off at the end"},
        {"\xE9t\xE9", fffd + "t" + fffd, "Latin-1 bytes"},
    };
    for (const Case& c : cases) {
        // The bracket shows that existing text is kept; the length below doesn't count it.
        std::string out = "[";
        AppendXmlAttributeEscaped(out, c.in);
        EXPECT_EQ(out, "[" + c.out) << c.what;
        EXPECT_EQ(XmlAttributeEscapedLength(c.in), c.out.size()) << c.what;
    }
}

} // namespace
