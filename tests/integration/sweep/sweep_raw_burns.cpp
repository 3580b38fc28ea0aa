// Raw burns through the DLL's sweep with the real MORVO.exe: a track that
// holds data sectors (a burned .bin) gets its own listing beside its entry in
// the audio report; audio tracks stay as they were.
#include "integration/sweep/capture_world.h"

#include <cstdlib>

using namespace scenario;

namespace {

std::string Fixture(const char* name) {
    std::string path = std::string("Z:") + std::getenv("DECODER_FIXTURES") + "/" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return ReadBytes(path);
}

// Samples, not sectors: no sync, no subheader.
std::string Audio(size_t sectors, unsigned seed) {
    std::string pcm(sectors * 2352, '\0');
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    }
    return pcm;
}

class RawBurn : public CaptureWorld {
protected:
    static void SetUpTestSuite() {
        CaptureWorld::SetUpTestSuite();
        FillCallbackSlotForDirectSweeps();
    }

    void SetUp() override {
        CaptureWorld::SetUp();
        const std::string bin = ProgramFolder();
        ASSERT_TRUE(registry.SetString(kProductKey, "Software", bin.substr(0, bin.size() - 1)));
        joliet_ = Fixture("joliet-mode1-2352.bin");
        ASSERT_FALSE(joliet_.empty());
    }

    std::string joliet_;
};

void ExpectJolietListing(const std::string& report) {
    for (const char* line :
         {"<VolumeIdentifier param=\"MY_DISC\" />\n",
          "<file name=\"README.TXT\" size=\"6\" time=\"2024-03-05 13:58:40\"/>\n",
          "<file name=\"data.bin\" size=\"5000\" time=\"", "<drive name=\"E\"/>"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
    EXPECT_EQ(report.find("INCOMPLETE"), std::string::npos) << report;
}

std::string Entry(int track, size_t size) {
    char text[64];
    std::snprintf(text, sizeof text, "<file name=\"Track%02d\" size=\"%zu\" time=\"", track, size);
    return text;
}

TEST_F(RawBurn, AMixedBurnGivesTheAudioReportThreeEntriesAndTheDataTrackItsListing) {
    Put("CAP0002T01.RAW", Audio(10, 1));
    Put("CAP0002T02.RAW", Audio(30, 2));
    Put("CAP0002T03.RAW", joliet_);
    ASSERT_EQ(Dll().sweep(), 1);
    const std::vector<Notice> expected = {{0, "CAP0002T03.RAW.xml", 0},
                                          {0, "CAP0002T01.RAW.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    const std::string audio = Read("CAP0002T01.RAW.xml");
    // The track-size rule as ever: each entry measured against the one before.
    EXPECT_NE(audio.find(Entry(1, 10 * 2352)), std::string::npos) << audio;
    EXPECT_NE(audio.find(Entry(2, 20 * 2352)), std::string::npos) << audio;
    EXPECT_NE(audio.find(Entry(3, joliet_.size() - 30 * 2352)), std::string::npos) << audio;
    EXPECT_EQ(audio.find("Track04"), std::string::npos) << audio;
    ExpectJolietListing(Read("CAP0002T03.RAW.xml"));
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted({"CAP0002T01.RAW.xml", "CAP0002T03.RAW.xml"}));
}

TEST_F(RawBurn, ADataOnlyBurnGivesItsListingAndAnAudioReportUnderAFallbackName) {
    Put("CAP0003T01.RAW", Fixture("joliet-mode2-2336.bin"));
    ASSERT_EQ(Dll().sweep(), 1);
    const std::vector<Notice> notices = Notices::Instance().Take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (Notice{0, "CAP0003T01.RAW.xml", 0}));
    EXPECT_EQ(notices[1].status, 0);
    ASSERT_NE(notices[1].name, notices[0].name);
    ExpectJolietListing(Read("CAP0003T01.RAW.xml"));
    const std::string audio = Read(notices[1].name);
    EXPECT_NE(audio.find(Entry(1, Fixture("joliet-mode2-2336.bin").size())), std::string::npos)
        << audio;
    EXPECT_EQ(audio.find("Track02"), std::string::npos) << audio;
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted({"CAP0003T01.RAW.xml", notices[1].name}));
}

TEST_F(RawBurn, AnAudioOnlyBurnRunsNoDecoderAndGivesTheAudioReportAlone) {
    Put("CAP0004T01.RAW", Audio(4, 3));
    Put("CAP0004T02.RAW", std::string(3 * 2352, '\0')); // digital silence
    ASSERT_EQ(Dll().sweep(), 1);
    const std::vector<Notice> expected = {{0, "CAP0004T01.RAW.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    const std::string audio = Read("CAP0004T01.RAW.xml");
    EXPECT_NE(audio.find(Entry(1, 4 * 2352)), std::string::npos) << audio;
    EXPECT_NE(audio.find(Entry(2, 3 * 2352)), std::string::npos) << audio;
    EXPECT_TRUE(EndsWith(audio, AudioTail("E", true))) << audio;
    EXPECT_EQ(ListFiles(folder), (std::vector<std::string>{"CAP0004T01.RAW.xml"}));
}

// A .bin left under an ISO name is an image like any other: listed, not bad.
TEST_F(RawBurn, ARawImageUnderAnIsoNameIsListed) {
    Put("CAP0007F.ISO", Fixture("joliet-mode1-2448.bin"));
    ASSERT_EQ(Dll().sweep(), 1);
    const std::vector<Notice> expected = {{0, "CAP0007F.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    ExpectJolietListing(Read("CAP0007F.ISO.xml"));
    EXPECT_EQ(ListFiles(folder), (std::vector<std::string>{"CAP0007F.ISO.xml"}));
}

// Disposed of only once both reports stand: with ISOSave set, or when the
// decoder could not run (its report is the bad-image document), the track
// stays for a later sweep, still named in the audio report.
TEST_F(RawBurn, ADataTrackStaysUnlessBothReportsStand) {
    SetIsoSave(1);
    Put("CAP0005T01.RAW", joliet_);
    ASSERT_EQ(Dll().sweep(), 1);
    std::vector<Notice> notices = Notices::Instance().Take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (Notice{0, "CAP0005T01.RAW.xml", 0}));
    EXPECT_EQ(Read("CAP0005T01.RAW"), joliet_);
    ExpectJolietListing(Read("CAP0005T01.RAW.xml"));

    SetIsoSave(0);
    RemoveDecoder();
    Notices::Instance().Clear();
    Put("CAP0006T01.RAW", Audio(2, 4));
    ASSERT_EQ(Dll().sweep(), 1);
    notices = Notices::Instance().Take();
    // The earlier track again and the new one; the data track's document
    // says its decoder never ran, and it stays.
    ASSERT_EQ(notices.size(), 2u) << notices.size();
    EXPECT_EQ(notices[0].status, 2);
    const std::string document = Read(notices[0].name);
    EXPECT_NE(document.find("BAD ISO FILE"), std::string::npos) << document;
    EXPECT_NE(document.find("<file name=\"ErrorMode:\" size=\"2\""), std::string::npos);
    EXPECT_EQ(Read("CAP0005T01.RAW"), joliet_);
    EXPECT_FALSE(Has("CAP0006T01.RAW"));
    const std::string audio = Read(notices[1].name);
    EXPECT_NE(audio.find("Track02"), std::string::npos) << audio;
}

// Data sectors with no volume in them: the decoder's bad-image document is
// the track's report, and the track is kept as evidence once the audio report
// names it, out of later sweeps' way.
TEST_F(RawBurn, ADataTrackWithoutAVolumeIsKeptAsEvidence) {
    const std::string track = Fixture("joliet-no-volume.bin");
    Put("CAP0008T01.RAW", track);
    ASSERT_EQ(Dll().sweep(), 1);
    const std::vector<Notice> notices = Notices::Instance().Take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (Notice{2, "CAP0008T01.RAW.xml", 0}));
    const std::string document = Read("CAP0008T01.RAW.xml");
    EXPECT_NE(document.find("<file name=\"ErrorMode:\" size=\"1\""), std::string::npos) << document;
    EXPECT_NE(Read(notices[1].name).find(Entry(1, track.size())), std::string::npos);
    EXPECT_EQ(Read("CAP0008T01.RAW.undecoded"), track);
    EXPECT_FALSE(Has("CAP0008T01.RAW"));
}

} // namespace
