// The page's text pieces: escaping, marks for characters that would mislead
// a reader, and the figures.
#include "page_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts from an empty string, so the result is exactly what one call appends.
std::string Escaped(std::string_view text) {
    std::string out;
    AppendHtmlEscaped(out, text);
    return out;
}

std::string Isolated(std::string_view text) {
    std::string out;
    AppendIsolatedName(out, text);
    return out;
}

TEST(PageText, EscapesEveryCharacterThatEndsTextOrAnAttribute) {
    // "&amp;" comes out as "&amp;amp;" because the input is plain text and is not taken as already
    // escaped. Both kinds of quote are replaced, so the result also fits inside a quoted attribute
    // value.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
        {"it's", "it&#39;s"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"\xC3\x9C"
         "bersicht",
         "\xC3\x9C"
         "bersicht"}, // UTF-8 passes whole
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, Escaped(c.in)) << c.in;
    }
}

TEST(PageText, NamesAreIsolatedAndDirectionAndControlCharactersShowAsMarks) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain.txt", "<bdi>plain.txt</bdi>"},
        // U+202E RIGHT-TO-LEFT OVERRIDE would show "exe.txt" as "txt.exe".
        {"invoice\xE2\x80\xAEtxt.exe",
         "<bdi>invoice<span class=\"ctl\">&lt;U+202E&gt;</span>txt.exe</bdi>"},
        {"a\x01"
         "b",
         "<bdi>a<span class=\"ctl\">&lt;U+0001&gt;</span>b</bdi>"},
        {"\xE2\x81\xA6x", "<bdi><span class=\"ctl\">&lt;U+2066&gt;</span>x</bdi>"},
        {"", "<bdi><span class=\"ctl\">&lt;no name&gt;</span></bdi>"},
        // Invalid and cut sequences, and an encoded surrogate.
        {"a\xFF"
         "b",
         "<bdi>a\xEF\xBF\xBD"
         "b</bdi>"},
        {"a\xE2\x80", "<bdi>a\xEF\xBF\xBD\xEF\xBF\xBD</bdi>"},
        {"\xED\xA0\x80", "<bdi>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</bdi>"},
        {"</bdi><b>", "<bdi>&lt;/bdi&gt;&lt;b&gt;</bdi>"},
        // Invisible ones would let "report.pdf" and "re\u200Bport.pdf" pass
        // for the same name: zero-width spaces and joiners, word joiner and
        // invisible operators, the byte-order mark and the soft hyphen. The
        // characters beside each range stay as they are.
        {"a\xE2\x80\x8B"
         "b",
         "<bdi>a<span class=\"ctl\">&lt;U+200B&gt;</span>b</bdi>"},
        {"a\xE2\x80\x8C\xE2\x80\x8D"
         "b",
         "<bdi>a<span class=\"ctl\">&lt;U+200C&gt;</span><span class=\"ctl\">&lt;U+200D&gt;</span>"
         "b</bdi>"},
        {"\xE2\x81\xA0x\xE2\x81\xA4",
         "<bdi><span class=\"ctl\">&lt;U+2060&gt;</span>x<span class=\"ctl\">&lt;U+2064&gt;</span>"
         "</bdi>"},
        {"\xEF\xBB\xBFx", "<bdi><span class=\"ctl\">&lt;U+FEFF&gt;</span>x</bdi>"},
        {"in\xC2\xADvoice", "<bdi>in<span class=\"ctl\">&lt;U+00AD&gt;</span>voice</bdi>"},
        {"\xE2\x80\x8A\xE2\x80\x90\xE2\x81\xA5\xC2\xAC\xEF\xBB\xBE",
         "<bdi>\xE2\x80\x8A\xE2\x80\x90\xE2\x81\xA5\xC2\xAC\xEF\xBB\xBE</bdi>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, Isolated(c.in)) << c.in;
    }
}

TEST(PageText, ByteSizesGiveExactBytesAndTheLargestUnitToATenth) {
    // Below 1,024 the exact count stands alone. Above it the rounded figure follows: 4,700,000,000
    // / 1,073,741,824 is 4.377, shown as 4.4 GiB.
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1,023 bytes"},
        {1024, "1,024 bytes (1.0 KiB)"},
        {1536, "1,536 bytes (1.5 KiB)"},
        {1048575, "1,048,575 bytes (1.0 MiB)"}, // 1023.999 KiB rounds into the next unit
        {734003200, "734,003,200 bytes (700.0 MiB)"},
        {4700000000ull, "4,700,000,000 bytes (4.4 GiB)"},
        {UINT64_MAX, "18,446,744,073,709,551,615 bytes (16.0 EiB)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, FormatByteSize(c.bytes)) << c.bytes;
    }
}

TEST(PageText, PlayingTimeIsCdAudioRoundedToTheSecond) {
    // CD audio takes 44,100 samples * 2 channels * 2 bytes = 176,400 bytes a second. Half a second
    // is 88,200 bytes and rounds up, while one byte less rounds down. 31,752,000 bytes are 180
    // seconds, or 3:00, and 3,725 seconds are 62 minutes and 5 seconds.
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {88199, "0:00"},
        {88200, "0:01"},
        {176400 * 59, "0:59"},
        {176400 * 60, "1:00"},
        {31752000, "3:00"},
        {176400ull * 3725, "62:05"}, // minutes go past 59
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, FormatPlayingTime(c.bytes)) << c.bytes;
    }
}

} // namespace
