/*
 * Checks the conversion of file names between UTF-16 and the ANSI code page, which must be exact
 * in both directions or be refused. Each name in the table goes through AnsiFileNameOf; an
 * accepted one then goes back through WideFileNameOf and has to pass IsBareReportName as well. The
 * expected bytes depend on the code page the process runs with.
 */
#include "config/file_name_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Run with code page 1252 (LC_ALL=en_US.UTF-8 under Wine).
struct NameCase {
    const char* what;
    const wchar_t* name;
    const char* ansi; // null: refused
};

// Device names are matched without regard to case and on the part before the extension, so
// "NUL.ISO" and "con .raw" are refused. The whole part has to match: "COM10.ISO" and "xNUL.ISO"
// are ordinary files.
const NameCase kNames[] = {
    {"plain", L"CAP0001F.ISO", "CAP0001F.ISO"},
    {"latin letters of the code page", L"caf\u00E9.ISO", "caf\xE9.ISO"},
    {"blanks inside", L"my disc, 1.ISO", "my disc, 1.ISO"},
    // Best fit would turn these into separators, colons and quotes.
    {"fullwidth backslash", L"x\uFF3C..\uFF3CSecret\uFF3Cevidence.iso", nullptr},
    {"fullwidth slash", L"x\uFF0F..\uFF0Fa.iso", nullptr},
    {"fullwidth colon", L"C\uFF1A\uFF3Cx.iso", nullptr},
    {"fullwidth quote", L"\uFF02x.iso", nullptr},
    {"two fullwidth backslashes", L"\uFF3C\uFF3Chost\uFF3Cshare\uFF3Cx.iso", nullptr},
    // No exact form in the code page at all.
    {"letter best fit to A", L"\u0100.ISO", nullptr},
    {"CJK", L"\u4E2D\u6587.ISO", nullptr},
    {"lone surrogate", L"\xD800x.ISO", nullptr},
    {"backslash", L"a\\b.ISO", nullptr},
    {"slash", L"a/b.ISO", nullptr},
    {"colon (stream)", L"a.ISO:s", nullptr},
    {"wildcards", L"*.ISO", nullptr},
    {"question mark", L"a?.ISO", nullptr},
    {"angle bracket", L"<a.ISO", nullptr},
    {"pipe", L"a|b.ISO", nullptr},
    {"control character", L"a\x01.ISO", nullptr},
    {"C1 control", L"a\x85.ISO", nullptr},
    {"trailing dot", L"a.ISO.", nullptr},
    {"trailing blank", L"a.ISO ", nullptr},
    {"only dots", L"..", nullptr},
    {"empty", L"", nullptr},
    {"device", L"NUL.ISO", nullptr},
    {"device, other case, blank before the extension", L"con .raw", nullptr},
    {"COM0", L"COM0.ISO", nullptr},
    {"LPT9", L"lpt9.RAW", nullptr},
    {"COM superscript one", L"COM\u00B9.ISO", nullptr},
    {"LPT superscript three", L"LPT\u00B3", nullptr},
    {"CLOCK$", L"CLOCK$.RAW", nullptr},
    {"CONIN$", L"conin$", nullptr},
    {"longer than a device", L"COM10.ISO", "COM10.ISO"},
    {"device as a suffix only", L"xNUL.ISO", "xNUL.ISO"},
};

TEST(FileNameRule, AcceptsOnlyNamesThatConvertExactlyAndNameAPlainFile) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        // Not initialised on purpose of the checks below: a refusal must itself leave an empty
        // string here.
        char ansi[kFileNameBufferSize];
        const bool taken = AnsiFileNameOf(c.name, ansi);
        EXPECT_EQ(taken, c.ansi != nullptr);
        if (c.ansi != nullptr) {
            EXPECT_STREQ(ansi, c.ansi);
            // The way back gives the very name, and a host may hand it in.
            wchar_t wide[kFileNameBufferSize];
            ASSERT_TRUE(WideFileNameOf(ansi, wide));
            EXPECT_EQ(std::wstring(wide), std::wstring(c.name));
            EXPECT_TRUE(IsBareReportName(ansi));
        } else {
            EXPECT_STREQ(ansi, "");
        }
    }
}

TEST(FileNameRule, RefusesAnsiNamesThatDoNotSurviveTheRoundTrip) {
    // 0x81 has no character in code page 1252.
    for (const char* name : {"\x81.xml", "a\\b.xml", "..", "NUL.xml", "ok.xml.", ""}) {
        SCOPED_TRACE(name);
        wchar_t wide[kFileNameBufferSize];
        EXPECT_FALSE(WideFileNameOf(name, wide));
        EXPECT_FALSE(IsBareReportName(name));
    }
    EXPECT_FALSE(IsBareReportName(nullptr));
    // The buffer size includes the terminating zero, so the longest name accepted is one character
    // shorter than the buffer and a name of the full size is refused.
    const std::string longest(kFileNameBufferSize - 1, 'a');
    const std::string tooLong(kFileNameBufferSize, 'a');
    EXPECT_TRUE(IsBareReportName(longest.c_str()));
    EXPECT_FALSE(IsBareReportName(tooLong.c_str()));
}

} // namespace
