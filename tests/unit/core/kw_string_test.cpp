/*
 * Checks CKwString, whose characters sit behind three 32-bit fields (reference count, length,
 * capacity) in a block that copies share until one of them is changed. The tests compare
 * GetString() addresses to see whether a block is shared, kept or replaced, read the fields
 * through FieldsOf, and get the number of blocks taken and released from alloc_probe. Empty
 * strings without a block of their own point at one static value with a count of -1. The later
 * tests refuse memory through FailureScope and check what the string and its other holders are
 * left with.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/kw_exception.h"
#include "core/kw_string.h"
#include "string_test_support.h"

namespace {

const char* SharedEmptyChars() {
    static const CKwString empty;
    return empty.GetString();
}

// Tells the shared empty value from an empty string that still owns a block: both read as "", but
// only the shared one has this address and a count of -1.
void ExpectSharedEmpty(const CKwString& s) {
    EXPECT_EQ(s.GetString(), SharedEmptyChars());
    EXPECT_STREQ(s.GetString(), "");
    const BlockFields f = FieldsOf(s.GetString());
    EXPECT_EQ(f.refs, -1);
    EXPECT_EQ(f.length, 0);
    EXPECT_EQ(f.capacity, 0);
}

using StringTest = ProbedTest;

TEST_F(StringTest, ProbeSeesABlockFreedWithDataInIt) {
    // Without this the wipe checks of every other test could never fail.
    char* raw = new (std::nothrow) char[8];
    std::memset(raw, 'x', 8);
    delete[] raw;
    EXPECT_EQ(alloc_probe::Get().blocksFreedDirty, 1);
    alloc_probe::Reset();
}

TEST_F(StringTest, LastReleaseWipesTheWholeBlock) {
    {
        CKwString s("wipe me");
        CKwString copy(s);
        // One of two holders lets go, so the count falls from 2 to 1 and the block stays; the end
        // of the scope then releases it.
        copy.Empty();
        EXPECT_EQ(alloc_probe::Get().blocksFreed, 0) << "freed while still held";
    }
    const alloc_probe::Counts c = alloc_probe::Get();
    EXPECT_EQ(c.blocksTaken, 1);
    EXPECT_EQ(c.blocksFreed, 1);
    EXPECT_EQ(c.lastFreedSize, 12u + 7u + 1u);
}

TEST_F(StringTest, ConstructionFromText) {
    ExpectSharedEmpty(CKwString());
    ExpectSharedEmpty(CKwString(static_cast<const char*>(nullptr)));
    ExpectSharedEmpty(CKwString(""));
    EXPECT_EQ(alloc_probe::Get().blocksTaken, 0);

    CKwString s("abc");
    EXPECT_STREQ(s, "abc");
    const BlockFields f = FieldsOf(s.GetString());
    EXPECT_EQ(f.refs, 1);
    EXPECT_EQ(f.length, 3);
    EXPECT_EQ(f.capacity, 3);
}

TEST_F(StringTest, CopySharesTheBlockUntilTheCopyChanges) {
    CKwString a("hello");
    CKwString b(a);
    EXPECT_EQ(b.GetString(), a.GetString());
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 2);

    b.Append("!");
    EXPECT_NE(b.GetString(), a.GetString());
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(b, "hello!");
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);
    EXPECT_EQ(FieldsOf(b.GetString()).refs, 1);
}

TEST_F(StringTest, AssignmentSharesAndReleasesTheOldBlock) {
    CKwString a("first");
    CKwString b("second");
    b = a;
    EXPECT_EQ(b.GetString(), a.GetString());
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 2);
    EXPECT_EQ(alloc_probe::Get().blocksFreed, 1);

    // Both sides already hold the same block here; the count must come out at 2 again, with the
    // text intact.
    b = b;
    a = b;
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 2);
    EXPECT_STREQ(a, "first");
}

TEST_F(StringTest, SharedEmptyValueIsNeverCounted) {
    CKwString empty;
    CKwString copy(empty);
    CKwString target;
    target = empty;
    ExpectSharedEmpty(copy);
    ExpectSharedEmpty(target);
    ExpectSharedEmpty(empty);
}

TEST_F(StringTest, AssignmentFromEmptyKeepsAnOwnBlock) {
    CKwString s("keep my block");
    const char* block = s.GetString();
    // An unshared block is emptied in place and keeps its 13 characters of room, whereas the
    // shared empty value would have room for none.
    s = CKwString();
    EXPECT_EQ(s.GetString(), block);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(FieldsOf(block).length, 0);
    EXPECT_EQ(FieldsOf(block).capacity, 13);
}

TEST_F(StringTest, AssignReusesAnOwnBlockThatIsLargeEnough) {
    CKwString s("0123456789");
    const char* block = s.GetString();

    // The count decides, not the terminator: three of six characters are taken.
    s.Assign(3, "abcdef");
    EXPECT_EQ(s.GetString(), block);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(FieldsOf(block).capacity, 10);

    s.Assign(0, "");
    EXPECT_EQ(s.GetString(), block) << "a count of 0 keeps an own block";
    EXPECT_EQ(s.GetLength(), 0);

    s.Assign("a text longer than ten");
    EXPECT_EQ(alloc_probe::Get().blocksFreed, 1) << "the short block is given up";
    EXPECT_EQ(FieldsOf(s.GetString()).capacity, 22);
    EXPECT_STREQ(s, "a text longer than ten");
}

TEST_F(StringTest, AssignOnASharedBlockLeavesTheOtherHolderAlone) {
    CKwString a("shared");
    CKwString b(a);
    // Writing a terminator into the block would empty a as well, so b has to let go of it and take
    // the shared empty value.
    b.Assign(0, "");
    ExpectSharedEmpty(b);
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);

    b = a;
    b.Assign("xy");
    EXPECT_STREQ(a, "shared");
    EXPECT_STREQ(b, "xy");
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);
}

TEST_F(StringTest, AppendAllocatesExactlyWhatTheTextNeeds) {
    CKwString s;
    s.Append(nullptr);
    s.Append(0, "ignored");
    ExpectSharedEmpty(s);

    s.Append(4, "abcdXYZ");
    EXPECT_STREQ(s, "abcd");
    EXPECT_EQ(FieldsOf(s.GetString()).capacity, 4);

    s.Append("ef");
    EXPECT_STREQ(s, "abcdef");
    EXPECT_EQ(FieldsOf(s.GetString()).capacity, 6);

    s.Append(CKwString("g"));
    EXPECT_STREQ(s, "abcdefg");
    EXPECT_EQ(alloc_probe::Get().blocksFreed, 3) << "two outgrown blocks and the operand";
}

TEST_F(StringTest, AppendFillsSpareRoomInPlace) {
    CKwString s("ab");
    // Raises the capacity to 16; ReleaseBuffer without an argument then finds the length again
    // from the terminator.
    s.GetBuffer(16);
    s.ReleaseBuffer();
    const char* block = s.GetString();
    s.Append("cd");
    EXPECT_EQ(s.GetString(), block);
    EXPECT_STREQ(s, "abcd");
}

TEST_F(StringTest, AppendOfItsOwnText) {
    CKwString s("abc");
    // Source and target are one block, and 6 characters don't fit in 3: the old block must stay
    // readable until its text is in the new one.
    s.Append(s);
    EXPECT_STREQ(s, "abcabc");

    s.GetBuffer(64);
    s.ReleaseBuffer();
    // This time the text grows in place. The first character written replaces the terminator, so
    // the number to copy must be known beforehand; a copy that looked for the terminator would run
    // on.
    s.Append(s);
    EXPECT_STREQ(s, "abcabcabcabc");
}

TEST_F(StringTest, MakeUnique) {
    CKwString a("text");
    const char* block = a.GetString();
    a.MakeUnique();
    EXPECT_EQ(a.GetString(), block) << "an unshared block stays";

    CKwString b(a);
    b.MakeUnique();
    EXPECT_NE(b.GetString(), block);
    EXPECT_STREQ(b, "text");
    EXPECT_EQ(FieldsOf(block).refs, 1);
    EXPECT_EQ(FieldsOf(b.GetString()).capacity, 4);
}

TEST_F(StringTest, GetBufferOnASharedStringThenReleaseBuffer) {
    CKwString a("short");
    CKwString b(a);
    char* p = b.GetBuffer(1024);
    EXPECT_NE(p, a.GetString());
    EXPECT_STREQ(p, "short");
    EXPECT_EQ(FieldsOf(p).capacity, 1024);
    EXPECT_EQ(FieldsOf(p).length, 5);
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);

    // Four bytes, so that the terminator goes along and ReleaseBuffer can measure a length of 3.
    std::memcpy(p, "xyz", 4);
    b.ReleaseBuffer();
    EXPECT_EQ(b.GetLength(), 3);
    EXPECT_STREQ(b, "xyz");
    EXPECT_STREQ(a, "short");

    p = b.GetBuffer(10);
    EXPECT_EQ(p, b.GetString()) << "room enough: same block";
    // No terminator is copied here; the explicit length of 2 makes ReleaseBuffer put one after
    // "12".
    std::memcpy(p, "1234567", 7);
    b.ReleaseBuffer(2);
    EXPECT_STREQ(b, "12");
}

TEST_F(StringTest, GetBufferKeepsTheLongerOfMinimumAndLength) {
    CKwString a("a somewhat longer text");
    CKwString b(a);
    b.GetBuffer(4);
    EXPECT_EQ(FieldsOf(b.GetString()).capacity, 22);
    EXPECT_STREQ(b, "a somewhat longer text");
}

TEST_F(StringTest, GetBufferOfNothingOnEmptyGivesTheSharedEmptyValue) {
    CKwString s;
    EXPECT_EQ(s.GetBuffer(0), SharedEmptyChars());
    s.ReleaseBuffer();
    ExpectSharedEmpty(s);
}

TEST_F(StringTest, ReleaseBufferOnASharedBlockMakesItUnique) {
    CKwString a("shared text");
    CKwString b(a);
    // Setting the length writes a terminator at position 6, which would cut a's text too if the
    // block weren't copied first.
    b.ReleaseBuffer(6);
    EXPECT_STREQ(b, "shared");
    EXPECT_STREQ(a, "shared text");
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);
}

TEST_F(StringTest, Right) {
    const CKwString s("abcdef");
    struct Case {
        int count;
        const char* expected;
    };
    // Counts below 1 give the empty value and counts above the length are cut to it, so 100 gives
    // all six characters.
    for (const Case& c :
         {Case{-1, ""}, Case{0, ""}, Case{2, "ef"}, Case{6, "abcdef"}, Case{100, "abcdef"}}) {
        SCOPED_TRACE(c.count);
        CKwString r = s.Right(c.count);
        EXPECT_STREQ(r, c.expected);
        if (c.expected[0] == '\0') {
            ExpectSharedEmpty(r);
        } else {
            EXPECT_NE(r.GetString(), s.GetString()) << "never shares the source's block";
            EXPECT_EQ(FieldsOf(r.GetString()).refs, 1);
            EXPECT_EQ(FieldsOf(r.GetString()).capacity, static_cast<int>(std::strlen(c.expected)));
        }
    }
    EXPECT_EQ(FieldsOf(s.GetString()).refs, 1);
}

TEST_F(StringTest, Concatenation) {
    const CKwString a("left");
    const CKwString b("right");
    const CKwString ab = a + b;
    EXPECT_STREQ(ab, "leftright");
    EXPECT_EQ(FieldsOf(ab.GetString()).capacity, 9);
    EXPECT_STREQ(a, "left");
    EXPECT_STREQ(b, "right");
    EXPECT_STREQ(a + CKwString(), "left");
    ExpectSharedEmpty(CKwString() + CKwString());
}

TEST_F(StringTest, CopiesOnManyThreadsCountAtomically) {
    CKwString original("shared between threads");
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go) {
            }
            for (int i = 0; i < 100000; ++i) {
                // Each round adds two references and drops both. A lost update among the 400,000
                // rounds could leave the final count different from 1 or release the block while
                // original still holds it.
                CKwString copy(original);
                CKwString other;
                other = copy;
            }
        });
    }
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(FieldsOf(original.GetString()).refs, 1);
    EXPECT_STREQ(original, "shared between threads");
    EXPECT_EQ(alloc_probe::Get().blocksFreed, 0);
}

// Format: the first two sizes in areas local to the call, then the string's
// own block, doubling from 1,024 up to 262,144 characters.
TEST_F(StringTest, FormatSizes) {
    struct Case {
        int length;
        int capacity; // when formatted into an empty string
        int blocksTaken;
    };
    // A text of up to 511 characters fits a local area and is then copied into a block of its
    // exact size. From 512 on the string's own block is formatted into, with room for one
    // character more than the size: 1,024 gives 1,025. At 1,025 characters that block is too short
    // and the 2,048 size takes a second one; 262,144 is reached with the ninth block.
    const Case cases[] = {
        {0, 0, 0},      {1, 1, 1},       {255, 255, 1},   {256, 256, 1},       {511, 511, 1},
        {512, 1025, 1}, {1024, 1025, 1}, {1025, 2049, 2}, {262144, 262145, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        alloc_probe::Reset();
        const std::string text = PatternText(c.length);
        CKwString s;
        s.Format("%s", text.c_str());
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(std::string(s), text);
        EXPECT_EQ(FieldsOf(s.GetString()).capacity, c.capacity);
        EXPECT_EQ(alloc_probe::Get().blocksTaken, c.blocksTaken);
    }
}

TEST_F(StringTest, FormatGivesUpBeyondTheNinthSize) {
    const std::string text = PatternText(262145);
    CKwString s("before");
    s.Format("%s", text.c_str());
    // After the 262,144 size no further one is tried: the string ends up empty, not cut and not
    // with its old text, but keeps the large block.
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(s, "");
    EXPECT_GE(FieldsOf(s.GetString()).capacity, 262145);
}

TEST_F(StringTest, FormatConversionsTheLibraryUses) {
    CKwString s;
    s.Format("%s|%d|%.2d|%02d|%04d|%05X", "name", -12, 7, 3, 2024, 0xABC);
    EXPECT_STREQ(s, "name|-12|07|03|2024|00ABC");
}

TEST_F(StringTest, FormatIntoAnOwnBlockLargeEnoughTakesNoMemory) {
    CKwString s;
    s.GetBuffer(64);
    s.ReleaseBuffer();
    const char* block = s.GetString();
    alloc_probe::Reset();
    s.Format("%d-%d", 1, 2);
    EXPECT_EQ(s.GetString(), block);
    EXPECT_STREQ(s, "1-2");
    EXPECT_EQ(alloc_probe::Get().blocksTaken, 0);
}

TEST_F(StringTest, FormatNeverWritesASharedBlock) {
    // 10 characters take the local path and 600 go straight into the string's block. Room for
    // 2,000 would be enough for both, so only the reference count can tell Format to leave the
    // block alone.
    for (int length : {10, 600}) {
        SCOPED_TRACE(length);
        CKwString a;
        a.GetBuffer(2000);
        a.ReleaseBuffer();
        a.Assign("original");
        CKwString b(a);
        const std::string text = PatternText(length);
        b.Format("%s", text.c_str());
        EXPECT_STREQ(a, "original");
        EXPECT_EQ(std::string(b), text);
        EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);
    }
}

TEST_F(StringTest, FormatV) {
    auto call = [](CKwString& s, const char* format, ...) {
        va_list args;
        va_start(args, format);
        s.FormatV(format, args);
        va_end(args);
    };
    CKwString s;
    // With 3,003 characters in all, the local areas and the sizes 1,024 and 2,048 are too small.
    // The arguments are walked once per attempt, so FormatV can't use up its only va_list on the
    // first one.
    const std::string text = PatternText(3000);
    call(s, "[%s]%d", text.c_str(), 9);
    EXPECT_EQ(std::string(s), "[" + text + "]9");
}

// LoadString: a 256-character local area first, then the string's own block
// in areas of 512, 768, ... characters.
TEST_F(StringTest, LoadStringSizes) {
    struct Case {
        unsigned id;
        int length;
        int capacity; // when loaded into an empty string
    };
    // The 256 area is accepted for up to 253 characters, which are copied into a block of exact
    // size. One more leads to the area of 512, whose block has a capacity of 511; 600 characters
    // need the next, 768, with 767.
    for (const Case& c : {Case{kText253, 253, 253}, Case{kText254, 254, 511},
                          Case{kText255, 255, 511}, Case{kText600, 600, 767}}) {
        SCOPED_TRACE(c.length);
        CKwString s;
        EXPECT_TRUE(s.LoadString(c.id));
        EXPECT_EQ(std::string(s), PatternText(c.length));
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(FieldsOf(s.GetString()).capacity, c.capacity);
    }
}

TEST_F(StringTest, LoadStringOfAMissingResource) {
    CKwString s("old text");
    EXPECT_FALSE(s.LoadString(kMissingText));
    EXPECT_STREQ(s, "");
}

TEST_F(StringTest, ConstructionFromAResourceIdentifier) {
    // An identifier travels as a pointer whose value fits in 16 bits, so the constructor has to
    // test for that before it reads any characters.
    const CKwString s(reinterpret_cast<const char*>(static_cast<uintptr_t>(kText253)));
    EXPECT_EQ(std::string(s), PatternText(253));
    const CKwString missing(reinterpret_cast<const char*>(static_cast<uintptr_t>(0xFFFF)));
    ExpectSharedEmpty(missing);
}

TEST_F(StringTest, MemoryExceptionIsACKwExceptionAndAStdException) {
    CKwString s;
    alloc_probe::FailureScope fail;
    try {
        s.Append("x");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        const auto* kw = dynamic_cast<const CKwException*>(&e);
        ASSERT_NE(kw, nullptr);
        EXPECT_NE(dynamic_cast<const CKwMemoryException*>(&e), nullptr);
        EXPECT_EQ(kw->GetErrorCode(), 0x8007000Eu);
    }
}

// What a string holds after its memory ran out, started from a string whose
// block is shared with one other holder.
TEST_F(StringTest, ExhaustedHeapLeavesTheStatesOfTheFailureTable) {
    enum class After { Unchanged, SharedEmpty };
    struct Case {
        const char* name;
        std::function<void(CKwString&)> act;
        After after;
    };
    const std::string longText = PatternText(600);
    // Append and GetBuffer keep the text and the shared block; Assign, MakeUnique and
    // ReleaseBuffer end on the shared empty value. Format and LoadString end like Assign while the
    // text fits their local area and like GetBuffer once it doesn't: 600 characters exceed the 512
    // area, 254 the 253 accepted.
    const Case cases[] = {
        {"Append", [](CKwString& s) { s.Append("more"); }, After::Unchanged},
        {"GetBuffer", [](CKwString& s) { s.GetBuffer(100); }, After::Unchanged},
        {"Assign", [](CKwString& s) { s.Assign("new"); }, After::SharedEmpty},
        {"MakeUnique", [](CKwString& s) { s.MakeUnique(); }, After::SharedEmpty},
        {"ReleaseBuffer", [](CKwString& s) { s.ReleaseBuffer(); }, After::SharedEmpty},
        {"Format fitting the local area", [](CKwString& s) { s.Format("%d", 5); },
         After::SharedEmpty},
        {"Format beyond the local areas", [&](CKwString& s) { s.Format("%s", longText.c_str()); },
         After::Unchanged},
        {"LoadString fitting the local area", [](CKwString& s) { s.LoadString(kText253); },
         After::SharedEmpty},
        {"LoadString beyond the local area", [](CKwString& s) { s.LoadString(kText254); },
         After::Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKwString holder("shared text");
        CKwString s(holder);
        // holder keeps this block alive in both outcomes, so its fields can be read after the
        // failure.
        const char* block = s.GetString();
        {
            alloc_probe::FailureScope fail;
            EXPECT_THROW(c.act(s), CKwMemoryException);
        }
        EXPECT_STREQ(holder, "shared text");
        if (c.after == After::Unchanged) {
            EXPECT_EQ(s.GetString(), block);
            EXPECT_STREQ(s, "shared text");
            EXPECT_EQ(FieldsOf(block).refs, 2);
        } else {
            ExpectSharedEmpty(s);
            EXPECT_EQ(FieldsOf(block).refs, 1);
        }
    }
}

TEST_F(StringTest, ExhaustedHeapInALaterFormatSizeKeepsTheLength) {
    CKwString s("keep");
    const std::string text = PatternText(1500);
    {
        alloc_probe::FailureScope fail(1); // the 1,025 block, not the 2,049 one
        EXPECT_THROW(s.Format("%s", text.c_str()), CKwMemoryException);
    }
    EXPECT_EQ(s.GetLength(), 4);
    // The first enlargement went through, so the string now has the 1,025 block. Its characters
    // may have been overwritten by the attempt that didn't fit, which is why only the length and
    // the terminator at 4 are checked.
    EXPECT_EQ(FieldsOf(s.GetString()).capacity, 1025);
    EXPECT_EQ(s.GetString()[4], '\0');
}

TEST_F(StringTest, ExhaustedHeapMakesNoNewString) {
    const CKwString a("left");
    const CKwString b("right");
    alloc_probe::FailureScope fail;
    EXPECT_THROW(CKwString("text"), CKwMemoryException);
    EXPECT_THROW(a.Right(2), CKwMemoryException);
    EXPECT_THROW(a + b, CKwMemoryException);
    EXPECT_THROW(CKwString(reinterpret_cast<const char*>(static_cast<uintptr_t>(kText600))),
                 CKwMemoryException);
    EXPECT_STREQ(a, "left");
    EXPECT_STREQ(b, "right");
    EXPECT_EQ(FieldsOf(a.GetString()).refs, 1);
}

TEST_F(StringTest, ALoadThatRunsOutOfMemoryStillWipesWhatItTook) {
    {
        // 600 characters: the 511 block is taken, the 767 one is refused.
        alloc_probe::FailureScope fail(1);
        EXPECT_THROW(CKwString(reinterpret_cast<const char*>(static_cast<uintptr_t>(kText600))),
                     CKwMemoryException);
    }
    // When a constructor throws before the object is complete, no destructor runs for it, so the
    // 511 block has to be released on the way out.
    const alloc_probe::Counts c = alloc_probe::Get();
    EXPECT_EQ(c.blocksTaken, 1);
    EXPECT_EQ(c.blocksFreed, 1) << "the half-loaded block leaked";
}

} // namespace
