// Direct sweeps through the DLL's export, with the stand-in driver and the
// test decoder.
#include "core/unique_handle.h"
#include "decoder/image/decoder_exit_codes.h"
#include "integration/sweep/capture_world.h"
#include "support/installer_lists.h"

#include <cstring>
#include <thread>

using namespace scenario;

namespace {

class Sweep : public CaptureWorld {
protected:
    static void SetUpTestSuite() {
        CaptureWorld::SetUpTestSuite();
        FillCallbackSlotForDirectSweeps();
    }

    int RunSweep() { return Dll().sweep(); }

    // The bad-image document's error mode, or -1 when the file is not one.
    int ErrorModeOf(const std::string& name) {
        std::string text = Read(name);
        std::string marker = "<file name=\"ErrorMode:\" size=\"";
        size_t at = text.find(marker);
        if (at == std::string::npos || text.find("BAD ISO FILE") == std::string::npos) {
            return -1;
        }
        return std::atoi(text.c_str() + at + marker.size());
    }
};

TEST_F(Sweep, EmptyFolderGivesOneAndAsksTheDriverOnce) {
    DWORD before = Service().Requests();
    EXPECT_EQ(RunSweep(), 1);
    EXPECT_EQ(Service().Requests(), before + 1);
    EXPECT_TRUE(Notices::Instance().Take().empty());
    EXPECT_TRUE(ListFiles(folder).empty());
}

TEST_F(Sweep, MissingFolderGivesZeroAndNoNotice) {
    RemoveTree(folder);
    EXPECT_EQ(RunSweep(), 0);
    EXPECT_TRUE(Notices::Instance().Take().empty());
    EXPECT_FALSE(Exists(folder));
}

TEST_F(Sweep, CapturesAreToldApartByTheirLastThreeCharacters) {
    for (const char* name :
         {"a.iso", "B.ISO", "c.Iso", "TRACKRAW", "d.isx", "e.xml", "f.raw.xml"}) {
        Put(name, std::string("bytes of ") + name);
    }
    EXPECT_EQ(RunSweep(), 1);

    std::vector<Notice> expected = {
        {0, "a.iso.xml", 0}, {0, "B.ISO.xml", 0}, {0, "c.Iso.xml", 0}, {0, "TRACKRAW.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted({"B.ISO.xml", "TRACKRAW.xml", "a.iso.xml",
                                                 "c.Iso.xml", "d.isx", "e.xml", "f.raw.xml"}));
    for (const char* name : {"d.isx", "e.xml", "f.raw.xml"}) {
        EXPECT_EQ(Read(name), std::string("bytes of ") + name) << name;
    }
    EXPECT_EQ(decoder.Runs().size(), 3u);
}

TEST_F(Sweep, WithIsoSaveEveryCaptureStaysAndTheNextSweepReportsAgain) {
    SetIsoSave(1);
    Put("CAP0001F.ISO");
    Put("Track01.RAW", std::string(100, 'a'));
    Put("Track02.RAW", std::string(250, 'b'));

    EXPECT_EQ(RunSweep(), 1);
    EXPECT_EQ(RunSweep(), 1);

    // Further reports take fallback names: v is 0x1F for CAP0001F, 0 for Track01.
    std::vector<Notice> expected = {{0, "CAP0001F.ISO.xml", 0},
                                    {0, "Track01.RAW.xml", 0},
                                    {0, "MRV00020.iso.xml", 0},
                                    {0, "MRV00001.iso.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    for (const char* name : {"CAP0001F.ISO", "Track01.RAW", "Track02.RAW", "CAP0001F.ISO.xml",
                             "Track01.RAW.xml", "MRV00020.iso.xml", "MRV00001.iso.xml"}) {
        EXPECT_TRUE(Has(name)) << name;
    }
    // The kept tracks join the second audio report again, measured as before.
    for (const char* report : {"Track01.RAW.xml", "MRV00001.iso.xml"}) {
        std::string text = Read(report);
        EXPECT_NE(text.find("<file name=\"Track01\" size=\"100\""), std::string::npos) << text;
        EXPECT_NE(text.find("<file name=\"Track02\" size=\"150\""), std::string::npos) << text;
    }
}

TEST_F(Sweep, AnImageThatCannotBeDeletedGivesStatusTwoAndStays) {
    Put("LOCKED.ISO");
    // A read-only file refuses deletion through any handle.
    ASSERT_TRUE(SetFileAttributesA(Path("LOCKED.ISO").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(RunSweep(), 1);
    SetFileAttributesA(Path("LOCKED.ISO").c_str(), FILE_ATTRIBUTE_NORMAL);

    std::vector<Notice> expected = {{2, "LOCKED.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_TRUE(Has("LOCKED.ISO"));
    EXPECT_EQ(ErrorModeOf("LOCKED.ISO.xml"), -1) << "the decoder's own report";
}

// The host hears of it (status 3, the name its report would have had) at
// every sweep until it can be taken up.
TEST_F(Sweep, AnImageStillHeldForWritingIsToldWithStatusThreeAndDecodedByALaterSweep) {
    Put("BUSY.ISO");
    // The capture driver may still be writing it.
    kw::UniqueFile writer(CreateFileA(Path("BUSY.ISO").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(writer.Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunSweep(), 1);
    writer.Reset();

    std::vector<Notice> untold = {{3, "BUSY.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), untold);
    EXPECT_TRUE(decoder.Runs().empty());
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted({"BUSY.ISO"}));

    EXPECT_EQ(RunSweep(), 1);
    std::vector<Notice> expected = {{3, "BUSY.ISO.xml", 0}, {0, "BUSY.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_FALSE(Has("BUSY.ISO"));
}

TEST_F(Sweep, WhenTheFirstTrackFindsNoNameTheSecondOpensTheReport) {
    Put("1RAW", std::string(300, 'x'));
    Put("2RAW", std::string(120, 'y'));
    // "1RAW.xml" is too short for a hex piece, so its fallbacks are
    // MRV00001.iso.xml to MRV00BB7.iso.xml: take them all.
    Put("1RAW.xml", "taken");
    for (int n = 1; n <= 2999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "MRV%05X.iso.xml", n);
        Put(name, "taken");
    }
    ASSERT_EQ(ListFiles(folder).front(), "1RAW"); // the enumeration meets it first

    EXPECT_EQ(RunSweep(), 1);

    std::vector<Notice> expected = {{3, "1RAW.xml", 0}, {0, "2RAW.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_EQ(Read("1RAW"), std::string(300, 'x'));
    EXPECT_FALSE(Has("2RAW"));
    std::string report = Read("2RAW.xml");
    EXPECT_NE(report.find("<file name=\"Track01\" size=\"120\" time=\""), std::string::npos)
        << report;
    EXPECT_EQ(report.find("Track02"), std::string::npos) << report;
}

struct DriveCase {
    const char* what;
    MorvoService::Mode mode;
    unsigned char byte;
    bool destination;
    const char* driveName;
};

class SweepDrive : public Sweep, public testing::WithParamInterface<DriveCase> {};

TEST_P(SweepDrive, TheAudioReportNamesTheBurningDriveAsTheDriverAnswered) {
    const DriveCase& c = GetParam();
    ASSERT_TRUE(Service().SetMode(c.mode));
    ASSERT_TRUE(Service().SetDriveLetter(c.byte));
    Put("Track01.RAW", "pcm");

    EXPECT_EQ(RunSweep(), 1);

    std::string report = Read("Track01.RAW.xml");
    EXPECT_TRUE(EndsWith(report, AudioTail(c.driveName, c.destination))) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SweepDrive,
    testing::Values(DriveCase{"letter", MorvoService::Mode::Answer, 'E', true, "E"},
                    // A zero byte is still a one-character drive string.
                    DriveCase{"zero_byte", MorvoService::Mode::Answer, 0, true, ""},
                    DriveCase{"request_fails", MorvoService::Mode::Fail, 'E', false, ""},
                    DriveCase{"no_byte_returned", MorvoService::Mode::NoByte, 'E', false, ""}),
    [](const testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.what); });

// What becomes of an image by the decoder's outcome: a capture is deleted only
// when the decoder said it wrote the report and a whole one is in the file the
// library handed it, and status 0 or 2 names a file that exists. A file that
// is no whole report is removed and the bad-image document takes its place.
// An image the decoder could not list is kept as NAME.undecoded whatever
// ISOSave says; one whose listing says it misses data (a partial listing, or
// data no tree names) is kept as NAME.evidence, also whatever ISOSave says;
// one whose decoder never started stays under its name for a later sweep. No
// temporary file is left behind.
struct OutcomeCase {
    const char* what;
    FakeDecoder::Behaviour behaviour;
    bool decoderMissing;
    DWORD isoSave;
    const char* reportName; // notified
    int errorMode;          // of the report notified, -1 for the decoder's own report
    int status;
    const char* keptAs;               // the image's name afterwards; null: deleted
    DWORD exitCode = kFakeNoExitCode; // the decoder's, after its behaviour
};

class SweepDecoderOutcome : public Sweep, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(SweepDecoderOutcome, TheImageIsDisposedOfOnlyOnceTheDecodersReportExists) {
    const OutcomeCase& c = GetParam();
    SetIsoSave(c.isoSave);
    SetDecoderTimeout(2);
    ASSERT_TRUE(decoder.Behave(registry, c.behaviour, 10000));
    ASSERT_TRUE(decoder.ExitWith(registry, c.exitCode));
    if (c.decoderMissing) {
        RemoveDecoder();
    }
    Put("CAP0002A.ISO", "not really an image");
    Notices::Instance().OnNotice([&](const Notice& notice) {
        // The report must exist while the host hears of it.
        EXPECT_TRUE(Has(notice.name)) << notice.name;
    });

    EXPECT_EQ(RunSweep(), 1);

    std::vector<Notice> expected = {{c.status, c.reportName, 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_EQ(ErrorModeOf(c.reportName), c.errorMode) << Read(c.reportName);
    for (const char* name : {"CAP0002A.ISO", "CAP0002A.ISO.undecoded", "CAP0002A.ISO.evidence"}) {
        EXPECT_EQ(Has(name), c.keptAs != nullptr && std::string(c.keptAs) == name) << name;
    }
    std::vector<std::string> left = {c.reportName};
    if (c.keptAs != nullptr) {
        left.push_back(c.keptAs);
    }
    EXPECT_EQ(Sorted(ListFiles(folder)), Sorted(left));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SweepDecoderOutcome,
    testing::Values(
        OutcomeCase{"report_written", FakeDecoder::Behaviour::WriteReport, false, 0,
                    "CAP0002A.ISO.xml", -1, 0, nullptr},
        // Exit 0 without a file, or a crash: nothing was listed.
        OutcomeCase{"no_report", FakeDecoder::Behaviour::WriteNothing, false, 0, "CAP0002A.ISO.xml",
                    3, 2, "CAP0002A.ISO.undecoded"},
        OutcomeCase{"crash", FakeDecoder::Behaviour::Crash, false, 0, "CAP0002A.ISO.xml", 3, 2,
                    "CAP0002A.ISO.undecoded"},
        OutcomeCase{"no_report_iso_save", FakeDecoder::Behaviour::WriteNothing, false, 1,
                    "CAP0002A.ISO.xml", 3, 2, "CAP0002A.ISO.undecoded"},
        // A file that is no whole report must not be handed on as one.
        OutcomeCase{"garbage", FakeDecoder::Behaviour::WriteGarbage, false, 0, "CAP0002A.ISO.xml",
                    3, 2, "CAP0002A.ISO.undecoded"},
        OutcomeCase{"timed_out", FakeDecoder::Behaviour::HalfReportThenSleep, false, 0,
                    "CAP0002A.ISO.xml", 4, 2, "CAP0002A.ISO.undecoded"},
        // A whole report that says it misses part of the image.
        OutcomeCase{"partial_listing", FakeDecoder::Behaviour::WriteReport, false, 0,
                    "CAP0002A.ISO.xml", -1, 2, "CAP0002A.ISO.evidence", kDecoderExitPartialListing},
        OutcomeCase{"unlisted_data", FakeDecoder::Behaviour::WriteReport, false, 0,
                    "CAP0002A.ISO.xml", -1, 2, "CAP0002A.ISO.evidence", kDecoderExitUnlistedData},
        OutcomeCase{"unlisted_data_iso_save", FakeDecoder::Behaviour::WriteReport, false, 1,
                    "CAP0002A.ISO.xml", -1, 2, "CAP0002A.ISO.evidence", kDecoderExitUnlistedData},
        // An exit code that says nothing was written: the file is not trusted.
        OutcomeCase{"report_but_failure_code", FakeDecoder::Behaviour::WriteReport, false, 0,
                    "CAP0002A.ISO.xml", 3, 2, "CAP0002A.ISO.undecoded",
                    kDecoderExitReportNotWritten},
        // Kept for a later sweep; 2 tells the host it stayed against ISOSave.
        OutcomeCase{"not_started", FakeDecoder::Behaviour::WriteReport, true, 0, "CAP0002A.ISO.xml",
                    2, 2, "CAP0002A.ISO"},
        OutcomeCase{"not_started_iso_save", FakeDecoder::Behaviour::WriteReport, true, 1,
                    "CAP0002A.ISO.xml", 2, 0, "CAP0002A.ISO"}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.what); });

TEST_F(Sweep, AnImageWhoseDecoderCouldNotStartIsDecodedByALaterSweep) {
    RemoveDecoder();
    Put("CAP0003B.ISO");
    EXPECT_EQ(RunSweep(), 1);
    ASSERT_TRUE(registry.SetString(kProductKey, "Software", decoder.InstallFolder()));
    EXPECT_EQ(RunSweep(), 1);

    std::vector<Notice> expected = {{2, "CAP0003B.ISO.xml", 0}, {0, "MRV0003C.iso.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_EQ(ErrorModeOf("CAP0003B.ISO.xml"), 2);
    EXPECT_EQ(ErrorModeOf("MRV0003C.iso.xml"), -1) << Read("MRV0003C.iso.xml");
    EXPECT_FALSE(Has("CAP0003B.ISO"));
}

// While the decoder runs the probed name is free again, and someone else may
// put a file there first: a whole-looking report, or an empty file held open.
// It is never used, changed or deleted: the report the decoder wrote into the
// library's own file moves to the next free name, and so does the bad-image
// document when the decoder wrote nothing.
TEST_F(Sweep, AFileSomeoneElsePutUnderTheReservedNameIsNeverTakenAsTheReport) {
    struct Case {
        const char* what;
        FakeDecoder::Behaviour behaviour;
        std::string planted;
        bool holdOpen;
        int status;
        int errorMode;
        const char* keptAs;
    };
    const std::string forged = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>") +
                               "<ISOXML>\n<ISOHeader>\n</ISOHeader>\n<dir>\n</dir>\n</ISOXML>\n";
    const Case cases[] = {
        {"forged whole report", FakeDecoder::Behaviour::SleepThenWriteReport, forged, false, 0, -1,
         nullptr},
        {"empty file held open", FakeDecoder::Behaviour::Sleep, "", true, 2, 3,
         "CAP0004C.ISO.undecoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Notices::Instance().Clear();
        ASSERT_TRUE(decoder.Reset(registry));
        SetDecoderTimeout(20);
        ASSERT_TRUE(decoder.Behave(registry, c.behaviour, 1500));
        Put("CAP0004C.ISO");

        int result = -1;
        kw::UniqueFile squatter;
        std::thread sweeper([&] { result = RunSweep(); });
        const bool decoderStarted = decoder.WaitForRuns(1, 20000);
        if (decoderStarted) {
            squatter.Reset(CreateFileA(Path("CAP0004C.ISO.xml").c_str(), GENERIC_WRITE,
                                       c.holdOpen ? 0 : FILE_SHARE_READ, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            if (squatter && !c.planted.empty()) {
                WriteFile(squatter.Get(), c.planted.data(), DWORD(c.planted.size()), &written,
                          nullptr);
            }
            if (!c.holdOpen) {
                squatter.Reset();
            }
        }
        sweeper.join();
        squatter.Reset();
        ASSERT_TRUE(decoderStarted);

        EXPECT_EQ(result, 1);
        std::vector<Notice> expected = {{c.status, "MRV0004D.iso.xml", 0}};
        EXPECT_EQ(Notices::Instance().Take(), expected);
        EXPECT_EQ(ErrorModeOf("MRV0004D.iso.xml"), c.errorMode);
        EXPECT_EQ(Has("CAP0004C.ISO.undecoded"), c.keptAs != nullptr);
        EXPECT_EQ(Has("CAP0004C.ISO"), false);
        EXPECT_EQ(Read("CAP0004C.ISO.xml"), c.planted);
        for (const char* name :
             {"CAP0004C.ISO.undecoded", "CAP0004C.ISO.xml", "MRV0004D.iso.xml"}) {
            DeleteFileA(Path(name).c_str());
        }
    }
}

// Between the name search at the first track and the write after the walk,
// someone else's file appears under the audio report's name: the report
// moves to the next free name of its sequence and the tracks go with it.
TEST_F(Sweep, AnAudioReportWhoseNameIsTakenBeforeTheMoveTakesTheNextFreeName) {
    Put("A.RAW", "first");
    Put("B.ISO");
    Put("C.RAW", "second");
    ASSERT_EQ(ListFiles(folder), (std::vector<std::string>{"A.RAW", "B.ISO", "C.RAW"}));
    Notices::Instance().OnNotice([&](const Notice& notice) {
        if (notice.name == "B.ISO.xml") {
            WriteBytes(Path("A.RAW.xml"), "someone else's");
        }
    });

    EXPECT_EQ(RunSweep(), 1);

    std::vector<Notice> expected = {{0, "B.ISO.xml", 0}, {0, "MRV00001.iso.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    const std::string audio = Read("MRV00001.iso.xml");
    EXPECT_NE(audio.find("Track02"), std::string::npos) << audio;
    EXPECT_FALSE(Has("A.RAW"));
    EXPECT_FALSE(Has("C.RAW"));
    EXPECT_EQ(Read("A.RAW.xml"), "someone else's");
}

TEST_F(Sweep, TwoSweepsAtOnceNeverTakeUpTheSameImage) {
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoder::Behaviour::SleepThenWriteReport, 1500));
    Put("CAP0005D.ISO");

    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = RunSweep(); });
    std::thread second([&] { results[1] = RunSweep(); });
    first.join();
    second.join();

    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    std::vector<Notice> expected = {{0, "CAP0005D.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_EQ(decoder.Runs().size(), 1u);
}

TEST_F(Sweep, ASweepStartedFromInsideTheCallbackRefusesInsteadOfHanging) {
    Put("CAP0006E.ISO");
    Put("CAP0007E.ISO");
    int nested = -1;
    DWORD reason = ERROR_SUCCESS;
    Notices::Instance().OnNotice([&](const Notice&) {
        nested = RunSweep();
        reason = GetLastError();
    });

    EXPECT_EQ(RunSweep(), 1);

    EXPECT_EQ(nested, 0);
    EXPECT_EQ(reason, DWORD(ERROR_POSSIBLE_DEADLOCK));
    std::vector<Notice> expected = {{0, "CAP0006E.ISO.xml", 0}, {0, "CAP0007E.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
}

} // namespace

TEST_F(Sweep, ATrackThatGotNoEntryIsNotDeleted) {
    Put("A.RAW", "first");
    Put("B.RAW", "second");
    // A writer that still holds B (sharing read, write and delete) keeps the
    // report from opening it, but would not stop a deletion.
    kw::UniqueFile writer(CreateFileA(Path("B.RAW").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(writer.Get(), INVALID_HANDLE_VALUE);

    EXPECT_EQ(RunSweep(), 1);
    writer.Reset();

    // B is a capture the sweep could not take up: the host hears of it.
    std::vector<Notice> expected = {{3, "B.RAW.xml", 0}, {0, "A.RAW.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    std::string report = Read("A.RAW.xml");
    EXPECT_NE(report.find("Track01"), std::string::npos);
    EXPECT_EQ(report.find("Track02"), std::string::npos);
    EXPECT_FALSE(Has("A.RAW"));
    // The report doesn't name B, so B must still be there for the next sweep.
    EXPECT_EQ(Read("B.RAW"), "second");
}

// A report writer that died leaves its temporary file behind, and a user may
// plant files under such names; the sweep removes every one that nobody holds
// (a living writer holds its file unshared until it has moved it into place),
// whatever process id or digits the name carries.
TEST_F(Sweep, TemporaryFilesNobodyHoldsAreRemovedHeldOnesStay) {
    char own[32], gone[32], held[32], fresh[32];
    std::snprintf(own, sizeof own, "~MRV%08lX0001.tmp", GetCurrentProcessId());
    std::snprintf(gone, sizeof gone, "~MRV%08X0002.tmp", 0xFFFFFFF1u);
    std::snprintf(held, sizeof held, "~MRV%08X00000003.tmp", 0xFFFFFFF5u);
    std::snprintf(fresh, sizeof fresh, "~MRV%08lX12345678.tmp", GetCurrentProcessId());
    const char* const names[] = {
        own, gone, held, fresh, "~MRV00000001.tmp", "~MRVFFFFFFF10004.txt"};
    for (const char* name : names) {
        Put(name, "half a report");
    }
    kw::UniqueFile holder(CreateFileA(Path(held).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(holder.Get(), INVALID_HANDLE_VALUE);

    EXPECT_EQ(RunSweep(), 1);
    holder.Reset();

    EXPECT_FALSE(Has(gone));
    EXPECT_FALSE(Has(own)) << "planted under this process's id";
    EXPECT_FALSE(Has(fresh));
    EXPECT_TRUE(Has(held)) << "still held by its writer";
    EXPECT_TRUE(Has("~MRV00000001.tmp")) << "not a temporary report name";
    EXPECT_TRUE(Has("~MRVFFFFFFF10004.txt"));
    EXPECT_TRUE(Notices::Instance().Take().empty());
}

// A decoder that users may change is never started: the image gets the
// not-started document and stays for a sweep with a protected decoder.
TEST_F(Sweep, AnImageIsNotDecodedByADecoderUsersMayChange) {
    const std::string install = FreshFolder("open-decoder");
    const std::string program = install + "MORVO.exe";
    ASSERT_TRUE(
        CopyFileA((decoder.InstallFolder() + "\\MORVO.exe").c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(testfiles::SetInstallerList(program));
    ASSERT_TRUE(testfiles::SetInstallerList(install, testfiles::kEveryoneFullControl));
    ASSERT_TRUE(registry.SetString(kProductKey, "Software", install.substr(0, install.size() - 1)));
    Put("CAP0004D.ISO");

    EXPECT_EQ(RunSweep(), 1);

    EXPECT_TRUE(decoder.Runs().empty());
    std::vector<Notice> expected = {{2, "CAP0004D.ISO.xml", 0}};
    EXPECT_EQ(Notices::Instance().Take(), expected);
    EXPECT_EQ(ErrorModeOf("CAP0004D.ISO.xml"), 2);
    EXPECT_TRUE(Has("CAP0004D.ISO"));
}
