/*
 * Checks the text and code a CKwException carries, against expected strings written out in full.
 * Each row of the main table goes through the constructor and then what() and GetErrorCode(),
 * which pins the limit of 255 characters, the separator and the fallback wording. Those strings
 * depend on the system's own wording, so RawSystemText and the first test establish what the
 * system says before the other results mean anything. The last tests cover the memory exception
 * and copies.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "core/kw_exception.h"

namespace {

constexpr uint32_t kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr uint32_t kCodeNoOneKnows = 0x1234ABCD;
// Five hex digits, so that padding to eight would show up as 0x000fedcb.
constexpr uint32_t kShortCodeNoOneKnows = 0xFEDCB;

// The system's own text for a code, as the system gives it, line break and all.
std::string RawSystemText(uint32_t code) {
    char text[1024] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    // For an unknown code n is 0, which makes the result an empty string.
    return std::string(text, n);
}

TEST(ExceptionTest, SystemKnowsTheCodesTheseTestsRelyOn) {
    // Wine's wording; Windows says "The system cannot find the file specified."
    EXPECT_EQ(RawSystemText(kFileNotFound), "File not found.\r\n");
    EXPECT_EQ(RawSystemText(kCodeNoOneKnows), "");
    EXPECT_EQ(RawSystemText(kShortCodeNoOneKnows), "");
}

TEST(ExceptionTest, MessageRules) {
    const std::string sys = "File not found.";
    // The system text with its line break is 17 characters: after 234 given
    // characters and the separator it just fits, after 235 it doesn't.
    const std::string t234(234, 'f');
    // 235 and the separator make 238, which leaves 17 of the 255 characters: exactly "Unknown
    // error: 0x", with all digits cut off.
    const std::string t235(235, 'g');
    const std::string t251(251, 'a');
    // With the separator this would be 255 characters and nothing could follow, so the separator
    // is left out and three characters of the fallback fill the room.
    const std::string t252(252, 'b');
    const std::string t300(300, 'c');
    // 250 letters and five white-space characters reach the limit of 255, so "tail" is cut off and
    // the trimming then takes the result back to 250.
    const std::string t255ws = std::string(250, 'd') + "  \t\r\n" + "tail";
    struct Case {
        const char* name;
        uint32_t code;
        const char* text;
        bool withSystemText;
        std::string expected;
    };
    const Case cases[] = {
        {"no text", kFileNotFound, nullptr, false, "Unknown exception."},
        {"text kept as given", kFileNotFound, "trailing blanks  \t", false, "trailing blanks  \t"},
        {"text cut at 255", kFileNotFound, t300.c_str(), false, t300.substr(0, 255)},
        {"text and system text", kFileNotFound, "Opening the report", true,
         "Opening the report : " + sys},
        {"only system text", kFileNotFound, nullptr, true, sys},
        {"unknown code", kCodeNoOneKnows, nullptr, true, "Unknown error: 0x1234abcd"},
        {"unknown code, no leading zeros", kShortCodeNoOneKnows, nullptr, true,
         "Unknown error: 0xfedcb"},
        {"text and unknown code", kCodeNoOneKnows, "Text", true,
         "Text : Unknown error: 0x1234abcd"},
        {"white space before the system text trimmed only at the end", kFileNotFound, "spaced  ",
         true, "spaced   : " + sys},
        {"system text that just fits", kFileNotFound, t234.c_str(), true, t234 + " : " + sys},
        {"system text one character too long", kFileNotFound, t235.c_str(), true,
         t235 + " : Unknown error: 0x"},
        {"251 characters leave room for one", kFileNotFound, t251.c_str(), true, t251 + " : U"},
        {"252 characters take no separator", kFileNotFound, t252.c_str(), true, t252 + "Unk"},
        {"255 and more: the system isn't asked", kFileNotFound, t300.c_str(), true,
         t300.substr(0, 255)},
        {"trailing white space trimmed at 255", kFileNotFound, t255ws.c_str(), true,
         std::string(250, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CKwException e(c.code, c.text, c.withSystemText);
        EXPECT_EQ(std::string(e.what()), c.expected);
        EXPECT_EQ(e.GetErrorCode(), c.code);
    }
}

TEST(ExceptionTest, MemoryExceptionCarriesOutOfMemory) {
    const CKwMemoryException e;
    EXPECT_EQ(e.GetErrorCode(), 0x8007000Eu);
    std::string expected = RawSystemText(0x8007000E);
    // System texts end in a line break, which the exception trims, so the expectation is trimmed
    // the same way.
    while (!expected.empty() && std::strchr(" \r\n\t", expected.back()) != nullptr) {
        expected.pop_back();
    }
    if (expected.empty()) {
        expected = "Unknown error: 0x8007000e";
    }
    EXPECT_EQ(std::string(e.what()), expected);
}

TEST(ExceptionTest, CopyHasItsOwnTextWithTheSameContent) {
    const CKwException original(kFileNotFound, "copied", true);
    const CKwException copy(original);
    EXPECT_STREQ(copy.what(), original.what());
    // A copy that only kept the original's pointer would dangle once the original is gone.
    EXPECT_NE(copy.what(), original.what());
    EXPECT_EQ(copy.GetErrorCode(), kFileNotFound);
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), original.what());
}

} // namespace
