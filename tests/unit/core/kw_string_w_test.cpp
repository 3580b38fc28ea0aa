/*
 * Checks CKwStringW, the 16-bit counterpart that takes 8-bit text in the current ANSI code page,
 * with the same three fields in front of its characters. Results are compared as std::wstring,
 * addresses and fields show whether a block is kept, and alloc_probe counts what is taken and
 * released. The conversion results hold only under code page 1252, which the first test insists
 * on.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/kw_string_w.h"
#include "string_test_support.h"

namespace {

// Converts char by char, which is right only for ASCII: where char is signed, a byte from 0x80 up
// would be sign-extended to a different character.
std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

using StringWTest = ProbedTest;

TEST_F(StringWTest, ConversionFromCodePage1252) {
    ASSERT_EQ(GetACP(), 1252u) << "the test program must run with LC_ALL=en_US.UTF-8";
    struct Case {
        const char* ansi;
        const wchar_t* wide;
        int capacity;
    };
    // The capacity follows the number of bytes converted, and 1252 has one byte per character, so
    // the second text gives six of both.
    const Case cases[] = {
        {"abc", L"abc", 3},
        // 0xE9 and 0x80 are single bytes in 1252 that map outside Latin-1's order.
        {"caf\xE9 \x80", L"caf\u00E9 \u20AC", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        const CKwStringW w(c.ansi);
        EXPECT_EQ(std::wstring(w.GetString()), c.wide);
        EXPECT_EQ(w.GetLength(), static_cast<int>(std::wcslen(c.wide)));
        EXPECT_EQ(FieldsOf(w.GetString()).capacity, c.capacity);
        EXPECT_EQ(FieldsOf(w.GetString()).refs, 1);
    }
}

TEST_F(StringWTest, EmptyAndNullGiveTheSharedEmptyValue) {
    const CKwStringW none;
    const CKwStringW null(static_cast<const char*>(nullptr));
    const CKwStringW empty("");
    EXPECT_EQ(null.GetString(), none.GetString());
    EXPECT_EQ(empty.GetString(), none.GetString());
    EXPECT_EQ(FieldsOf(none.GetString()).refs, -1);
    EXPECT_EQ(FieldsOf(none.GetString()).capacity, 0);
    EXPECT_EQ(none.GetString()[0], L'\0');
    EXPECT_EQ(alloc_probe::Get().blocksTaken, 0);
}

TEST_F(StringWTest, ReleaseWipesTheWholeBlock) {
    { CKwStringW w("wide"); }
    const alloc_probe::Counts c = alloc_probe::Get();
    EXPECT_EQ(c.blocksFreed, 1);
    // The terminator belongs to the block as well: with 2-byte characters this is 12 + 10 = 22
    // bytes.
    EXPECT_EQ(c.lastFreedSize, 12u + 5u * sizeof(wchar_t));
}

TEST_F(StringWTest, AssignReusesAnOwnBlock) {
    CKwStringW w("0123456789");
    const wchar_t* block = w.GetString();
    w.Assign(3, L"xyz");
    EXPECT_EQ(w.GetString(), block);
    EXPECT_EQ(std::wstring(w.GetString()), L"xyz");
    w.Assign(12, L"twelve chars");
    EXPECT_EQ(alloc_probe::Get().blocksFreed, 1) << "the short block is given up";
    EXPECT_EQ(FieldsOf(w.GetString()).capacity, 12);
    // Empty gives the block back and doesn't keep it with a length of 0.
    w.Empty();
    EXPECT_EQ(FieldsOf(w.GetString()).refs, -1);
}

// The 16-bit load accepts one character more per area than the 8-bit one.
TEST_F(StringWTest, LoadStringSizes) {
    struct Case {
        unsigned id;
        int length;
        int capacity; // when loaded into an empty string
    };
    // 254 characters are still accepted in the 256 area and get a block of exact size; 255 move on
    // to 512, hence 511.
    for (const Case& c : {Case{kText253, 253, 253}, Case{kText254, 254, 254},
                          Case{kText255, 255, 511}, Case{kText600, 600, 767}}) {
        SCOPED_TRACE(c.length);
        CKwStringW w;
        EXPECT_TRUE(w.LoadString(c.id));
        EXPECT_EQ(std::wstring(w.GetString()), Widen(PatternText(c.length)));
        EXPECT_EQ(w.GetLength(), c.length);
        EXPECT_EQ(FieldsOf(w.GetString()).capacity, c.capacity);
    }
}

TEST_F(StringWTest, LoadStringOfAMissingResource) {
    CKwStringW w;
    EXPECT_FALSE(w.LoadString(kMissingText));
    EXPECT_EQ(w.GetLength(), 0);
    const CKwStringW fromId(reinterpret_cast<const char*>(static_cast<uintptr_t>(kText254)));
    EXPECT_EQ(std::wstring(fromId.GetString()), Widen(PatternText(254)));
}

TEST_F(StringWTest, ExhaustedHeapRaisesAndLeavesNothingBehind) {
    {
        alloc_probe::FailureScope fail;
        EXPECT_THROW(CKwStringW("abc"), CKwMemoryException);
    }
    {
        alloc_probe::FailureScope fail(1); // 511 taken, 767 refused
        EXPECT_THROW(CKwStringW(reinterpret_cast<const char*>(static_cast<uintptr_t>(kText600))),
                     CKwMemoryException);
    }
    const alloc_probe::Counts c = alloc_probe::Get();
    // Refused requests aren't counted, so the one block taken is the 511 one, and it must be
    // released although the constructor never finished.
    EXPECT_EQ(c.blocksTaken, 1);
    EXPECT_EQ(c.blocksFreed, 1);
}

} // namespace
