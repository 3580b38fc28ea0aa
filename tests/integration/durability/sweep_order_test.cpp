// One sweep of a capture folder the calling script filled (an ISO image and
// a track), through the DLL's export with the real MORVO.exe, so that the
// script can trace the file system calls in their order.
// The folder: C:\cdaudit-sweep-order\ in the build's prefix.
#include "support/cdaudit_library.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
constexpr char kProductKey[] = "SOFTWARE\\Ostrel\\Harlune";
const std::string kFolder = "C:\\cdaudit-sweep-order\\";

TEST(SweepOrder, TheSweepReportsAndDisposesOfBothCaptures) {
    ASSERT_TRUE(testfiles::Exists(kFolder + "CAP0001F.ISO")) << "the script lays the captures";
    ASSERT_TRUE(testfiles::Exists(kFolder + "Track01.RAW"));
    RegistryGuard registry;
    ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", kFolder));
    const std::string programs = testfiles::ProgramFolder();
    ASSERT_TRUE(
        registry.SetString(kProductKey, "Software", programs.substr(0, programs.size() - 1)));
    ASSERT_TRUE(registry.DeleteValue(kProductKey, "ISOSave"));
    ASSERT_TRUE(testlib::Dll().Load());
    char message[256] = {};
    ASSERT_EQ(testlib::Dll().startup(message, sizeof message), 1) << message;

    EXPECT_EQ(testlib::Dll().sweep(), 1);

    EXPECT_TRUE(testfiles::Exists(kFolder + "CAP0001F.ISO.xml"));
    EXPECT_TRUE(testfiles::Exists(kFolder + "Track01.RAW.xml"));
    EXPECT_FALSE(testfiles::Exists(kFolder + "CAP0001F.ISO"));
    EXPECT_FALSE(testfiles::Exists(kFolder + "Track01.RAW"));
}

} // namespace
