// morvo-burn.exe as the tests and the demo use it: the captures it leaves in
// the capture folder, its burn numbering, its signal and its refusals.
#include "program_run.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs morvo-burn.exe as a separate process and judges it by its exit code, its output and the
// files it leaves in a folder named by the ISOStorage registry value. The fixture empties that
// folder before and after each test, because the burn number in a capture's name depends on the
// files already there. Within one test the files stay, so successive burns count upwards.
constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
const std::string kFolder = "C:\\cdaudit-burn-test"; // no backslash: the tool adds it
const std::string kImage = "C:\\cdaudit-burn-image.iso";
// One second of CD audio is 44100 frames of 2 channels with 2 bytes each, 176400 bytes.
constexpr size_t kSecondOfAudio = 44100 * 2 * 2;

FinishedRun Burn(const std::string& arguments) {
    return RunProgram("morvo-burn.exe", arguments);
}

// Sorted, so that a test can compare the whole listing with a list in fixed order.
std::vector<std::string> FolderFiles() {
    return testfiles::Sorted(testfiles::ListFiles(kFolder + "\\"));
}

// Each test starts with ISOStorage as the only value set under the parameters key, an empty
// capture folder and a source image outside that folder.
class MorvoBurnTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guard.DeleteKey(kParametersKey));
        ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", kFolder));
        CreateDirectoryA(kFolder.c_str(), nullptr);
        // The folder may still exist from an interrupted run, and a capture left in it would shift
        // the numbers the tests expect.
        Clear();
        std::string image(5000, '\0');
        for (size_t i = 0; i < image.size(); ++i) {
            // The bytes run 3, 10, 17 and on, repeating only after 256, so a copy that is shifted
            // or zero-filled does not compare equal. The size of 5000 is no multiple of 2048,
            // which leaves a partial last sector.
            image[i] = static_cast<char>(i * 7 + 3);
        }
        ASSERT_TRUE(testfiles::WriteBytes(kImage, image));
    }
    void TearDown() override {
        Clear();
        RemoveDirectoryA(kFolder.c_str());
        DeleteFileA(kImage.c_str());
    }
    static void Clear() {
        for (const std::string& name : FolderFiles()) {
            DeleteFileA((kFolder + "\\" + name).c_str());
        }
    }

    RegistryGuard guard;
};

TEST_F(MorvoBurnTest, ImageIsCopiedWholeUnderTheNextFreeBurnNumber) {
    FinishedRun first = Burn("image " + kImage + " --no-signal");
    EXPECT_EQ(0u, first.code) << first.err;
    EXPECT_EQ(kFolder + "\\CAP0001F.ISO\n", first.out);
    EXPECT_EQ(testfiles::ReadBytes(kImage), testfiles::ReadBytes(kFolder + "\\CAP0001F.ISO"));

    // A report left of burn 1 still holds its number.
    ASSERT_TRUE(DeleteFileA((kFolder + "\\CAP0001F.ISO").c_str()));
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "\\CAP0001F.ISO.xml", "<ISOXML/>"));
    FinishedRun second = Burn("image " + kImage + " --no-signal");
    EXPECT_EQ(0u, second.code) << second.err;
    EXPECT_EQ(kFolder + "\\CAP0002F.ISO\n", second.out);
    EXPECT_EQ((std::vector<std::string>{"CAP0001F.ISO.xml", "CAP0002F.ISO"}), FolderFiles())
        << "no temporary file is left";
}

TEST_F(MorvoBurnTest, AudioTracksHoldTheirSecondsOfPcm) {
    FinishedRun silence = Burn("audio 3 --seconds 1 --no-signal");
    EXPECT_EQ(0u, silence.code) << silence.err;
    EXPECT_EQ((std::vector<std::string>{"CAP0001T01.RAW", "CAP0001T02.RAW", "CAP0001T03.RAW"}),
              FolderFiles());
    for (const char* track : {"CAP0001T01.RAW", "CAP0001T02.RAW", "CAP0001T03.RAW"}) {
        const std::string pcm = testfiles::ReadBytes(kFolder + "\\" + track);
        EXPECT_EQ(kSecondOfAudio, pcm.size()) << track;
        EXPECT_EQ(std::string(pcm.size(), '\0'), pcm) << track << " is silence";
    }

    // The silent tracks of burn 1 are still in the folder, so this burn becomes number 2.
    FinishedRun tone = Burn("audio 2 --seconds 2 --tone --no-signal");
    EXPECT_EQ(0u, tone.code) << tone.err;
    const std::string first = testfiles::ReadBytes(kFolder + "\\CAP0002T01.RAW");
    const std::string second = testfiles::ReadBytes(kFolder + "\\CAP0002T02.RAW");
    // Two seconds make 352800 bytes.
    EXPECT_EQ(2 * kSecondOfAudio, first.size());
    EXPECT_NE(std::string(first.size(), '\0'), first) << "a tone is not silence";
    EXPECT_NE(first, second) << "each track has its own tone";

    // Zero seconds is a valid length: it gives an empty track file, not a refusal.
    FinishedRun empty = Burn("audio 1 --seconds 0 --no-signal");
    EXPECT_EQ(0u, empty.code) << empty.err;
    EXPECT_EQ("", testfiles::ReadBytes(kFolder + "\\CAP0003T01.RAW"));
}

TEST_F(MorvoBurnTest, SignalsTheListenersEventAfterTheCaptureIsInPlace) {
    // This has to run before the event is created below, since it checks the answer to a missing
    // event.
    FinishedRun none = Burn("signal");
    EXPECT_EQ(4u, none.code);
    EXPECT_EQ("morvo-burn: no listener is waiting (event MorvoISO does not exist)\n", none.err);

    // The event resets itself, so each successful wait below also consumes the signal, and the
    // next wait sees only what the next run did.
    kw::UniqueEvent event(CreateEventA(nullptr, FALSE, FALSE, "MorvoISO"));
    ASSERT_NE(nullptr, event.Get());
    FinishedRun burn = Burn("image " + kImage);
    EXPECT_EQ(0u, burn.code) << burn.err;
    EXPECT_EQ(kFolder + "\\CAP0001F.ISO\nsignalled MorvoISO\n", burn.out);
    // The tool has ended by now, so the signal must already be set and a wait of zero milliseconds
    // is enough.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.Get(), 0));

    FinishedRun quiet = Burn("audio 1 --seconds 0 --no-signal");
    EXPECT_EQ(0u, quiet.code) << quiet.err;
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.Get(), 0))
        << "--no-signal leaves the event alone";

    FinishedRun signal = Burn("signal");
    EXPECT_EQ(0u, signal.code) << signal.err;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.Get(), 0));
}

TEST_F(MorvoBurnTest, RefusalsLeaveNoCapture) {
    // Code 1 stands for a command line that is refused, including the track counts 0 and 100 and
    // lengths of -1 and 601 seconds. Code 3 answers a well-formed line whose image does not exist.
    const struct {
        std::string arguments;
        DWORD code;
    } cases[] = {
        {"", 1},
        {"burn", 1},
        {"image", 1},
        {"image a.iso b.iso", 1},
        {"signal extra", 1},
        {"audio 0", 1},
        {"audio 100", 1},
        {"audio x", 1},
        {"audio 2x", 1},
        {"audio 2 --seconds", 1},
        {"audio 2 --seconds -1", 1},
        {"audio 2 --seconds 601", 1},
        {"audio 2 --seconds abc", 1},
        {"audio 2 --loud", 1},
        {"image C:\\no-such-image.iso --no-signal", 3},
    };
    for (const auto& c : cases) {
        FinishedRun run = Burn(c.arguments);
        EXPECT_EQ(c.code, run.code) << c.arguments;
        EXPECT_NE("", run.err) << c.arguments;
    }
    // One look after the loop covers all cases, as nothing in it clears the folder.
    EXPECT_EQ(std::vector<std::string>{}, FolderFiles());

    // With the setting gone, even a well-formed command ends with code 2, and the message names
    // the value and the key to repair.
    ASSERT_TRUE(guard.DeleteKey(kParametersKey));
    FinishedRun noFolder = Burn("audio 1 --no-signal");
    EXPECT_EQ(2u, noFolder.code);
    EXPECT_EQ("morvo-burn: no capture folder (\"ISOStorage\" under "
              "HKLM\\System\\CurrentControlSet\\Services\\MORVO\\Parameters)\n",
              noFolder.err);
}

} // namespace
