#include <gtest/gtest.h>

#include <string>

#include "core/kw_string_w.h"

namespace {

int32_t CapacityOf(const wchar_t* chars) {
    return reinterpret_cast<const int32_t*>(chars)[-1];
}

TEST(StringWCodePage932, DoubleByteTextGivesFewerCharactersThanBytes) {
    ASSERT_EQ(GetACP(), 932u) << "the test program must run with LC_ALL=ja_JP.UTF-8";
    // HIRAGANA A and I in Shift-JIS, then a single-byte letter and a
    // half-width katakana, which is one byte in 932.
    const char* ansi = "\x82\xA0\x82\xA2"
                       "A"
                       "\xB1";
    const CKwStringW w(ansi);
    EXPECT_EQ(std::wstring(w.GetString()), L"\u3042\u3044A\uFF71");
    EXPECT_EQ(w.GetLength(), 4);
    EXPECT_EQ(CapacityOf(w.GetString()), 6) << "the capacity stays at the byte count";
}

} // namespace
