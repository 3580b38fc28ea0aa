// unload_host.exe, a C host of its own, loading and unloading cdaudit.dll in a
// world this test sets up: the driver service, the capture folder setting and
// a test decoder that sleeps, so that some stops come while a sweep runs.
// The DLL is never loaded into this process.
#include "integration/sweep/capture_world.h"

#include <string>

namespace scenario {
namespace {

class HostUnload : public testing::Test {
protected:
    static void SetUpTestSuite() { StartSharedService(); }
    static void TearDownTestSuite() { RemoveSharedService(); }

    void SetUp() override {
        ASSERT_TRUE(SharedService());
        folder = FreshFolder("capture");
        MorvoService& driver = *SharedService();
        ASSERT_TRUE(driver.SetParameter("ISOStorage", folder));
        ASSERT_TRUE(driver.SetMode(MorvoService::Mode::Answer));
        ASSERT_TRUE(registry.SetString(kProductKey, "Software", decoder.InstallFolder()));
        ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", 30));
        ASSERT_TRUE(decoder.Reset(registry));
    }

    std::string folder;
    RegistryGuard registry;
    FakeDecoder decoder;
};

// Bare loads first, more than the TLS slots a per-load leak would exhaust, then
// the cycles with the listener; neither may leave a handle, slot or thread.
TEST_F(HostUnload, AThousandLoadsAndUnloadsSomeWithASweepInFlight) {
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoder::Behaviour::SleepThenWriteReport, 200));
    // The folder without its final backslash, which would escape the quote.
    const std::string command = "unload_host.exe \"" + folder.substr(0, folder.size() - 1) +
                                "\" \"" + decoder.LogPath() + "\" 3000 1000 50";
    EXPECT_EQ(RunProgram(command, 240000), 0u);
    // Each sweep in flight ran to its end: the warm-up's and every 50th cycle's.
    EXPECT_EQ(decoder.Runs().size(), 21u);
}

} // namespace
} // namespace scenario
