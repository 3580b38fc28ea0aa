// The library's own launch starts the real decoder, which writes the report.
#include "decoder/image/decoder_exit_codes.h"
#include "capture/decoder_launch.h"
#include "decoder_scenario.h"
#include "support/registry_guard.h"

namespace {

// The image name holds both a space and a comma, the characters that also part the fields of the
// decoder's command line.
TEST_F(MorvoDecoder, LaunchImageDecoderGetsAReportFromTheRealDecoder) {
    RegistryGuard registry;
    // The launch below is handed no program folder, so the folder has to be in the registry first.
    ASSERT_TRUE(registry.SetString("SOFTWARE\\Ostrel\\Harlune", "Software", install_));
    const std::string image = "CAP 0001F, copy.ISO";
    PlaceImage("joliet.iso", image);
    const CKwString drive("F");
    const DecoderRun run =
        LaunchImageDecoder(capture_.c_str(), image.c_str(), (image + ".xml").c_str(), drive);
    EXPECT_EQ(run.outcome, DecoderOutcome::Ended);
    EXPECT_EQ(run.exitCode, kDecoderExitListed);
    const std::string report = ReadAll(capture_ + image + ".xml");
    // rfind from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(report.rfind(std::string(kDeclaration) + "<ISOXML>\n", 0), 0u);
    EXPECT_NE(report.find("<file name=\"data.bin\" size=\"5000\""), std::string::npos);
    // The one-letter drive string comes back as the destination, the last element before the root
    // closes.
    EXPECT_NE(report.find("<drive name=\"F\"/>\n</destination>\n</ISOXML>\n"), std::string::npos);
}

} // namespace
