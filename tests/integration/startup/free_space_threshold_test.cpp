// Run by free_space_threshold.sh, which names the prepared drives in
// CDAUDIT_THRESHOLD_DRIVE (exactly 734,003,200 bytes free, counted in 4,096-byte
// pages) and CDAUDIT_QUOTA_DRIVE (more than that free in all, less for users).
#include "cdaudit.h"
#include "core/unique_handle.h"
#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
constexpr unsigned long long kThreshold = 734003200ULL;
constexpr unsigned long long kPage = 4096;
const std::string kStorage = "This system may not contain enough storage space to enable CD Audit";

struct Space {
    unsigned long long forCaller = 0;
};

Space FreeSpace(const std::string& root) {
    ULARGE_INTEGER caller{}, total{}, totalFree{};
    EXPECT_TRUE(GetDiskFreeSpaceExA(root.c_str(), &caller, &total, &totalFree)) << root;
    return {caller.QuadPart};
}

// The drive's root ("T:\") from the variable the script sets.
std::string DriveRoot(const char* variable) {
    const char* letter = getenv(variable);
    if (letter == nullptr || letter[0] == '\0') {
        ADD_FAILURE() << variable << " isn't set: run this program through free_space_threshold.sh";
        return {};
    }
    return std::string(1, letter[0]) + ":\\";
}

class FreeSpaceThresholdTest : public testing::Test {
protected:
    int Startup(std::vector<char>& message) {
        message.assign(256, 'z');
        return MRVStartup(message.data(), 256);
    }

    RegistryGuard guard;
};

TEST_F(FreeSpaceThresholdTest, ExactlyTheThresholdPassesAndOnePageLessFails) {
    const std::string root = DriveRoot("CDAUDIT_THRESHOLD_DRIVE");
    ASSERT_FALSE(root.empty());
    // The script made the folder before filling the drive, so start-up finds it.
    ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", root + "captures"));
    ASSERT_EQ(kThreshold, FreeSpace(root).forCaller) << "the drive wasn't prepared as expected";

    std::vector<char> message;
    EXPECT_EQ(1, Startup(message));
    EXPECT_EQ(std::vector<char>(256, 'z'), message);
    ASSERT_EQ(kThreshold, FreeSpace(root).forCaller) << "start-up itself took space";

    // One byte written takes one more page.
    const std::string filler = root + "one-page";
    kw::UniqueFile file(CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(INVALID_HANDLE_VALUE, file.Get());
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file.Get(), "x", 1, &written, nullptr));
    file.Reset();
    ASSERT_EQ(kThreshold - kPage, FreeSpace(root).forCaller);

    EXPECT_EQ(0, Startup(message));
    EXPECT_EQ(kStorage, std::string(message.data()));
    DeleteFileA(filler.c_str());
}

TEST_F(FreeSpaceThresholdTest, SpaceReservedFromUsersDoesNotCount) {
    const std::string root = DriveRoot("CDAUDIT_QUOTA_DRIVE");
    ASSERT_FALSE(root.empty());
    // The script checked that the file system has more than the threshold free
    // in all. Wine reports the users' share for both free figures, so this
    // program only sees that share.
    ASSERT_LT(FreeSpace(root).forCaller, kThreshold) << "the drive wasn't prepared as expected";

    ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", root + "captures"));
    std::vector<char> message;
    EXPECT_EQ(0, Startup(message));
    EXPECT_EQ(kStorage, std::string(message.data()));
}

} // namespace
