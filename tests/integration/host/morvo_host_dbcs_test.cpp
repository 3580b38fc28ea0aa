// morvo-host under code page 932, where the trail byte of a double-byte
// character may be 0x5C: such a name is a bare name, not one with a folder.
#include "program_run.h"
#include "support/registry_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
const std::string kFolder = "C:\\cdaudit-host-dbcs\\";
const std::string kName = "\x95\x5C.xml"; // one kanji whose trail byte is 0x5C
const std::string kReport = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ISOXML>\n</ISOXML>\n";

TEST(MorvoHostDbcsTest, ATrailByteOf0x5CIsNoFolderSeparator) {
    ASSERT_EQ(932u, GetACP()) << "run under LC_ALL=ja_JP.UTF-8";
    RegistryGuard guard;
    ASSERT_TRUE(guard.DeleteKey(kParametersKey));
    ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", kFolder));
    CreateDirectoryA(kFolder.c_str(), nullptr);
    const std::string path = kFolder + kName;
    {
        kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(INVALID_HANDLE_VALUE, file.Get());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Get(), kReport.data(), static_cast<DWORD>(kReport.size()),
                              &written, nullptr));
    }

    FinishedRun load = RunProgram("morvo-host.exe", "load " + kName);
    EXPECT_EQ(0u, load.code) << load.err;
    EXPECT_EQ(kReport, load.out);

    FinishedRun folder = RunProgram("morvo-host.exe", "load x\\" + kName);
    EXPECT_EQ(2u, folder.code);
    EXPECT_EQ("morvo-host: \"x\\" + kName + "\" is not a bare report name\n", folder.err);

    FinishedRun removed = RunProgram("morvo-host.exe", "delete " + kName);
    EXPECT_EQ(0u, removed.code) << removed.err;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
    RemoveDirectoryA(kFolder.c_str());
}

} // namespace
