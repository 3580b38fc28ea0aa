// Sweeps by a library that was just loaded: before start-up, and with no
// callback ever stored. The listener is never started in this program.
#include "integration/sweep/capture_world.h"

using namespace scenario;

namespace {

// Runs before any test of this program has called MRVStartup.
TEST(SweepBeforeStartup, ReturnsZeroAndLeavesTheCurrentDirectoryAlone) {
    ASSERT_TRUE(EnsureLoaded());
    std::string here = FreshFolder("fresh");
    ASSERT_TRUE(WriteBytes(here + "CAP0001F.ISO", "image"));
    ASSERT_TRUE(WriteBytes(here + "Track01.RAW", "track"));
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(here.c_str()));

    int result = Dll().sweep();
    SetCurrentDirectoryA(previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(Sorted(ListFiles(here)), Sorted({"CAP0001F.ISO", "Track01.RAW"}));
}

using SweepWithoutCallback = CaptureWorld;

TEST_F(SweepWithoutCallback, HandlesEveryCaptureAndCallsNobody) {
    Put("CAP0001F.ISO");
    Put("Track01.RAW", "track");
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted({"CAP0001F.ISO.xml", "Track01.RAW.xml"}));
    EXPECT_TRUE(Notices::Instance().Take().empty());
}

} // namespace
