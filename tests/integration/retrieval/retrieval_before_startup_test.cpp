#include "retrieval_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Before start-up a bare name would be taken relative to the host's current
// folder; a file of that name waits there to show whether it is touched.
TEST(RetrievalBeforeStartup, LoadAndDeleteTouchNothing) {
    RetrievalLibrary library;
    ASSERT_TRUE(library.Ready());
    char current[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    const std::string name = "before-startup-" + std::to_string(GetCurrentProcessId()) + ".xml";
    const std::string path = std::string(current) + "\\" + name;
    ASSERT_TRUE(WriteBytes(path, "<ISOXML/>"));

    for (int mode : {0, 1}) {
        char* text = reinterpret_cast<char*>(0x5A5A5A5A);
        int length = -7;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(library.load(name.c_str(), mode, &text, &length), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
        EXPECT_EQ(text, reinterpret_cast<char*>(0x5A5A5A5A));
        EXPECT_EQ(length, -7);
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(library.remove(name.c_str()), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    EXPECT_TRUE(Exists(path));
    DeleteFileA(path.c_str());
}

} // namespace
