/*
 * Checks how CKwTextBuffer grows, wipes and keeps its text, by standing between it and the heap.
 * The linker sends malloc, realloc and free to the __wrap_ functions below; they count and can
 * refuse the requests made while g_inAppend is set, and look at the bytes of one watched block at
 * the moment it is freed. Tests go through the fixture's Append to have requests counted, and call
 * Watch once the buffer has its block and before the step that should free it. The flags and
 * counts are global, and the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kw_text_buffer.h"

// The program is linked with --wrap=malloc, --wrap=realloc and --wrap=free.
// malloc also serves the C++ runtime and the test framework, so only blocks
// taken inside an Append (see Append below) are counted or refused.
extern "C" {
// The linker resolves __real_malloc to the heap's own function. It matches these names exactly,
// hence the C linkage.
void* __real_malloc(size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);
void __wrap_free(void* p);

namespace {
bool g_inAppend = false;
bool g_refuseAllocation = false;
int g_allocationCalls = 0;
size_t g_lastAllocationSize = 0;
// Null when nothing is watched; cleared on the free, so a later block at the same address isn't
// taken for this one.
const void* g_watched = nullptr;
size_t g_watchedSize = 0;
bool g_watchedFreed = false;
bool g_watchedWasZero = false;
} // namespace

void* __wrap_malloc(size_t size) {
    if (!g_inAppend) {
        return __real_malloc(size);
    }
    ++g_allocationCalls;
    // Noted before the refusal, so that a test can see what was asked for even if nothing was
    // given.
    g_lastAllocationSize = size;
    if (g_refuseAllocation) {
        return nullptr;
    }
    return __real_malloc(size);
}

// A heap that always moves a block it enlarges, freeing the old one as it
// stands: what a real heap does whenever the block can't grow in place.
void* __wrap_realloc(void* p, size_t size) {
    if (!g_inAppend) {
        return __real_realloc(p, size);
    }
    ++g_allocationCalls;
    g_lastAllocationSize = size;
    if (g_refuseAllocation) {
        return nullptr;
    }
    // Goes to the real malloc so that one enlargement counts as one call. If no block can be had,
    // p stays valid, as realloc promises.
    void* moved = __real_malloc(size);
    if (moved != nullptr && p != nullptr) {
        const size_t old = _msize(p);
        std::memcpy(moved, p, old < size ? old : size);
        // Through the wrapper, so that a watched block left by realloc is inspected too; without a
        // wipe beforehand it still holds the text.
        __wrap_free(p);
    }
    return moved;
}

// Works outside Append too, since Clear and the destructor free blocks as well. The bytes must be
// read before the real free; one non-zero byte is enough to make g_watchedWasZero false.
void __wrap_free(void* p) {
    if (p != nullptr && p == g_watched) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        g_watchedWasZero = true;
        for (size_t i = 0; i < g_watchedSize; ++i) {
            g_watchedWasZero = g_watchedWasZero && bytes[i] == 0;
        }
        g_watchedFreed = true;
        g_watched = nullptr;
    }
    __real_free(p);
}
}

namespace {

constexpr uint32_t kStep = 1024;
constexpr uint32_t kMiB = 1048576;

class TextBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_refuseAllocation = false;
        g_allocationCalls = 0;
        g_lastAllocationSize = 0;
        g_watched = nullptr;
        g_watchedFreed = false;
        g_watchedWasZero = false;
    }
    void TearDown() override {
        g_refuseAllocation = false;
        g_inAppend = false;
    }

    // Appends with the heap calls it makes counted.
    static void Append(CKwTextBuffer& b, const char* text) {
        // Only the buffer's own call is inside the window; strings the test builds stay out of the
        // count.
        g_inAppend = true;
        b.Append(text);
        g_inAppend = false;
    }

    // Watches the buffer's current block for the moment it is freed.
    static void Watch(const CKwTextBuffer& b) {
        g_watched = b.GetText();
        // The whole capacity, not just the text, so that the unused end of the block must be zero
        // too.
        g_watchedSize = b.GetCapacity();
        g_watchedFreed = false;
        g_watchedWasZero = false;
    }
};

TEST_F(TextBufferTest, WrapsSeeTheHeapCalls) {
    // Without this the wipe and failure checks below could pass without looking.
    CKwTextBuffer b(kStep, 0);
    Append(b, "x");
    EXPECT_EQ(g_allocationCalls, 1);
    Watch(b);
    b.Clear();
    EXPECT_TRUE(g_watchedFreed);

    auto* dirty = static_cast<char*>(std::malloc(4));
    std::memset(dirty, 'z', 4);
    g_watched = dirty;
    g_watchedSize = 4;
    std::free(dirty);
    EXPECT_TRUE(g_watchedFreed);
    EXPECT_FALSE(g_watchedWasZero);
}

TEST_F(TextBufferTest, NewBufferHoldsNoBlock) {
    CKwTextBuffer b(kStep, kMiB);
    Append(b, nullptr);
    Append(b, "");
    EXPECT_STREQ(b.GetText(), "");
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(g_allocationCalls, 0);
}

// Each case appends texts of the given lengths in turn and checks the
// capacity after each one.
TEST_F(TextBufferTest, GrowthRule) {
    struct Step {
        uint32_t appendLength;
        uint32_t capacity;
    };
    struct Case {
        const char* name;
        uint32_t growthStep;
        uint32_t minimumCapacity;
        std::vector<Step> steps;
        int reallocations;
    };
    // The capacity is length plus terminator, rounded up to whole steps and at least the minimum:
    // 5,000 characters need 5,001 bytes, so five steps, 5,120. A block already held counts as too
    // small even when text and terminator would fill it exactly, so 1,000 + 23 + 1 = 1,024 causes
    // a heap call that leaves the size as it is, while 1,000 + 22 + 1 doesn't.
    const Case cases[] = {
        {"first append, no minimum", kStep, 0, {{9, 1024}}, 1},
        {"first append, 1 MiB minimum", kStep, kMiB, {{9, kMiB}}, 1},
        {"text and terminator fill the block", kStep, 0, {{1023, 1024}, {1, 2048}}, 2},
        {"exact fit is enlarged to the same size", kStep, 0, {{1000, 1024}, {23, 1024}}, 2},
        {"room left after an append",
         kStep,
         0,
         {{1000, 1024}, {22, 1024}, {1, 1024}, {1, 2048}},
         3},
        {"a long text jumps whole steps", kStep, 0, {{5000, 5120}}, 1},
        {"beyond the minimum one step at a time",
         kStep,
         kMiB,
         {{1000, kMiB}, {kMiB - 1 - 1000 - 1, kMiB}, {1, kMiB}, {1, kMiB + kStep}},
         3},
        {"step 1", 1, 0, {{3, 4}, {1, 5}}, 2},
        {"step 0 counts as 1", 0, 0, {{3, 4}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_allocationCalls = 0;
        CKwTextBuffer b(c.growthStep, c.minimumCapacity);
        std::string expected;
        for (const Step& s : c.steps) {
            // The letter depends on the length so far: after 1,000 characters it's 'm'. A piece
            // put in the wrong place would then show.
            const std::string piece(s.appendLength, static_cast<char>('a' + expected.size() % 26));
            Append(b, piece.c_str());
            expected += piece;
            EXPECT_EQ(b.GetCapacity(), s.capacity) << "after " << expected.size() << " characters";
        }
        EXPECT_EQ(b.GetLength(), expected.size());
        EXPECT_EQ(b.GetText(), expected);
        EXPECT_EQ(g_allocationCalls, c.reallocations);
    }
}

TEST_F(TextBufferTest, MinimumCapacityTakesUpToItsSizeWithoutEnlarging) {
    CKwTextBuffer b(kStep, kMiB);
    const std::string line(1022, 'L'); // 1,022 lines plus a tail come to 1,048,574
    for (int i = 0; i < 1026; ++i) {
        Append(b, line.c_str());
    }
    // 1,026 lines of 1,022 make 1,048,572, so the tail has 2 characters. That's the longest text
    // the minimum block takes without another heap call: with one more character, text and
    // terminator would fill it.
    const std::string tail(kMiB - 2 - b.GetLength(), 'T');
    Append(b, tail.c_str());
    EXPECT_EQ(b.GetLength(), kMiB - 2);
    EXPECT_EQ(b.GetCapacity(), kMiB);
    EXPECT_EQ(g_allocationCalls, 1);
}

TEST_F(TextBufferTest, ClearWipesTheBlockAndTheBufferFillsAgain) {
    CKwTextBuffer b(kStep, kMiB);
    Append(b, "<ISOXML>\n");
    Watch(b);
    b.Clear();
    EXPECT_TRUE(g_watchedFreed);
    EXPECT_TRUE(g_watchedWasZero);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_STREQ(b.GetText(), "");

    // The minimum capacity outlives Clear, and the next append takes a full 1 MiB at once.
    Append(b, "again");
    EXPECT_EQ(b.GetCapacity(), kMiB);
    EXPECT_STREQ(b.GetText(), "again");
}

TEST_F(TextBufferTest, EnlargementWipesTheBlockItLeaves) {
    CKwTextBuffer b(16, 0);
    Append(b, "secret report");
    const char* left = b.GetText();
    Watch(b);
    Append(b, " text that needs a larger block");
    EXPECT_TRUE(g_watchedFreed);
    EXPECT_TRUE(g_watchedWasZero) << "report text left in a freed block";
    EXPECT_NE(b.GetText(), left);
    EXPECT_STREQ(b.GetText(), "secret report text that needs a larger block");
    // 13 + 31 characters and the terminator are 45 bytes, so three steps of 16.
    EXPECT_EQ(b.GetCapacity(), 48u);
}

TEST_F(TextBufferTest, DestructionWipesTheBlock) {
    {
        CKwTextBuffer b(kStep, 0);
        Append(b, "secret report text");
        Watch(b);
    }
    EXPECT_TRUE(g_watchedFreed);
    EXPECT_TRUE(g_watchedWasZero);

    auto* onHeap = new CKwTextBuffer(kStep, 0);
    Append(*onHeap, "on the heap");
    Watch(*onHeap);
    delete onHeap;
    EXPECT_TRUE(g_watchedFreed);
    EXPECT_TRUE(g_watchedWasZero);
}

TEST_F(TextBufferTest, AssignmentTakesTheSourcesRules) {
    CKwTextBuffer source(kStep, 0);
    Append(source, "abc");
    CKwTextBuffer target(kStep, kMiB);
    Append(target, "old text");
    Watch(target);

    target = source;
    EXPECT_TRUE(g_watchedFreed);
    EXPECT_TRUE(g_watchedWasZero);
    EXPECT_STREQ(target.GetText(), "abc");
    EXPECT_EQ(target.GetCapacity(), 1024u);
    EXPECT_STREQ(source.GetText(), "abc");
    EXPECT_EQ(source.GetCapacity(), 1024u);

    target.Clear();
    Append(target, "x");
    EXPECT_EQ(target.GetCapacity(), 1024u) << "the minimum capacity came from the source";
}

TEST_F(TextBufferTest, AssignmentFromAnEmptyBufferLeavesNoBlock) {
    const CKwTextBuffer source(16, 0);
    CKwTextBuffer target(kStep, 0);
    Append(target, "text");
    target = source;
    EXPECT_EQ(target.GetCapacity(), 0u);
    // 16 characters and the terminator need 17 bytes: two of the source's steps of 16, where the
    // target's former step would have given 1,024.
    Append(target, "0123456789abcdef");
    EXPECT_EQ(target.GetCapacity(), 32u);
}

TEST_F(TextBufferTest, FailedEnlargementKeepsTheText) {
    CKwTextBuffer b(16, 0);
    Append(b, "hello");
    const char* block = b.GetText();

    g_refuseAllocation = true;
    // A refused enlargement drops the whole piece, without an exception, and leaves text, length,
    // capacity and block as they were.
    Append(b, "this needs a larger block");
    EXPECT_STREQ(b.GetText(), "hello");
    EXPECT_EQ(b.GetLength(), 5u);
    EXPECT_EQ(b.GetCapacity(), 16u);
    EXPECT_EQ(b.GetText(), block);

    Append(b, "abc"); // fits: needs no enlargement
    EXPECT_STREQ(b.GetText(), "helloabc");
    g_refuseAllocation = false;
    Append(b, " and more");
    EXPECT_STREQ(b.GetText(), "helloabc and more");
}

TEST_F(TextBufferTest, FailedFirstBlockLeavesTheBufferEmpty) {
    CKwTextBuffer b(kStep, 0);
    g_refuseAllocation = true;
    Append(b, "text");
    EXPECT_STREQ(b.GetText(), "");
    EXPECT_EQ(b.GetCapacity(), 0u);
}

TEST_F(TextBufferTest, StepNearTheTopOfTheRangeDoesNotWrap) {
    // length + n + step passes 2^32 here: the heap must be asked for the whole
    // step, not for a block sized by the wrapped sum. A 32-bit heap can't give
    // 4 GiB and a 64-bit one can, so the refusal is made here.
    CKwTextBuffer b(0xFFFFFFF0u, 0);
    // In 32 bits 100 + 0xFFFFFFF0 would wrap to 84, too little even for the 101 bytes needed.
    const std::string text(100, 'w');
    g_refuseAllocation = true;
    Append(b, text.c_str());
    EXPECT_EQ(g_allocationCalls, 1);
    EXPECT_EQ(g_lastAllocationSize, 0xFFFFFFF0u);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_STREQ(b.GetText(), "");
}

} // namespace
