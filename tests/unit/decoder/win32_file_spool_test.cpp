/*
 * Checks the life of the temporary file behind Win32FileSpool, from the first write that creates
 * it to its removal with the spool. FilesIn counts the files in a folder of the test's own at each
 * stage. The inner blocks matter: they destroy the spool while the folder is still there to be
 * counted.
 */
#include "decoder/win32_file_spool.h"

#include <gtest/gtest.h>

#include <string>

#include "../report/test_folder.h"
#include "core/unique_handle.h"
#include "report/report_file.h"

namespace {

// The pattern also matches "." and "..", which the directory attribute filters out.
size_t FilesIn(const TestFolder& folder) {
    size_t count = 0;
    WIN32_FIND_DATAA found;
    kw::UniqueFind find(FindFirstFileA((folder / "*").c_str(), &found));
    if (find) {
        do {
            count += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
        } while (FindNextFileA(find.Get(), &found));
    }
    return count;
}

std::string ReadAll(ListingSpool& spool, size_t chunk) {
    std::string back;
    std::string buffer(chunk, '\0');
    while (const size_t got = spool.Read(&buffer[0], buffer.size())) {
        back.append(buffer, 0, got);
    }
    return back;
}

TEST(Win32FileSpool, KeepsWhatIsWrittenInAnUnsharedTemporaryFileGoneOnClose) {
    TestFolder folder("spool");
    std::string written;
    {
        Win32FileSpool spool(folder.path());
        EXPECT_STREQ(spool.Path(), "");
        EXPECT_EQ(FilesIn(folder), 0u) << "made before anything was written";
        const std::string big(3 << 20, 'x');
        // The lone zero byte shows that lengths are honoured, not string ends.
        for (const std::string& piece : {std::string("first"), big, std::string(1, '\0')}) {
            ASSERT_TRUE(spool.Write(piece.data(), piece.size()));
            written += piece;
        }
        const std::string path = spool.Path();
        ASSERT_EQ(path.rfind(folder.path(), 0), 0u) << path;
        EXPECT_TRUE(IsTemporaryReportName(path.c_str() + folder.path().size())) << path;
        EXPECT_EQ(FilesIn(folder), 1u);
        // No one else opens it while it is in use, a sweep included.
        const kw::UniqueFile other(CreateFileA(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(other.IsValid());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

        ASSERT_TRUE(spool.Rewind());
        // The 3 MiB piece makes this take many 64 KiB reads, so the position must carry over
        // between them.
        EXPECT_EQ(ReadAll(spool, 64 * 1024), written);
        EXPECT_EQ(spool.Read(&written[0], 1), 0u) << "read past the end";
    }
    EXPECT_EQ(FilesIn(folder), 0u) << "left behind";
}

TEST(Win32FileSpool, NothingWrittenNothingMadeAndAMissingFolderFails) {
    TestFolder folder("spool-empty");
    {
        Win32FileSpool spool(folder.path());
        EXPECT_TRUE(spool.Rewind());
        char byte;
        EXPECT_EQ(spool.Read(&byte, 1), 0u);
    }
    EXPECT_EQ(FilesIn(folder), 0u);

    // The missing folder shows up at the first Write, not at construction. Rewind then fails too,
    // unlike on the unused spool above.
    Win32FileSpool nowhere(folder / "no such folder\\");
    EXPECT_FALSE(nowhere.Write("x", 1));
    EXPECT_FALSE(nowhere.Rewind());
    EXPECT_STREQ(nowhere.Path(), "");
}

} // namespace
