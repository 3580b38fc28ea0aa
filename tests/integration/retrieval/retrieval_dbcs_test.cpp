#include "retrieval_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In code page 932 the second byte of a double-byte character may be 0x5C;
// it is part of the character and no folder separator.
TEST(RetrievalDoubleByteNames, TrailByteBackslashIsPartOfTheName) {
    ASSERT_EQ(GetACP(), 932u);
    RetrievalLibrary library;
    ASSERT_TRUE(library.Ready());
    CaptureFolder folder(library, "retrieval-dbcs");
    ASSERT_TRUE(folder.ok);

    const std::string name = "\x95\x5C.xml"; // one kanji whose trail byte is 0x5C
    ASSERT_TRUE(WriteBytes(folder / name, "<ISOXML/>"));
    char* text = nullptr;
    int length = -1;
    ASSERT_EQ(library.load(name.c_str(), 0, &text, &length), 1);
    EXPECT_EQ(std::string(text, size_t(length)), "<ISOXML/>");
    EXPECT_EQ(GlobalFree(text), nullptr);
    EXPECT_NE(library.remove(name.c_str()), 0);
    EXPECT_FALSE(Exists(folder / name));

    ASSERT_TRUE(CreateDirectoryA((folder / "sub").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder / "sub\\x", "below"));
    text = reinterpret_cast<char*>(0x5A5A5A5A);
    EXPECT_EQ(library.load("sub\\x", 0, &text, &length), 0);
    EXPECT_EQ(text, reinterpret_cast<char*>(0x5A5A5A5A));
    EXPECT_EQ(library.remove("sub\\x"), 0);
    EXPECT_TRUE(Exists(folder / "sub\\x"));
}

} // namespace
