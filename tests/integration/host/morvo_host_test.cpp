// morvo-host.exe run as an operator runs it, against a capture folder the
// test prepares: what it prints on each stream and the exit code it ends with.
#include "program_run.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testfiles::Exists;

// Runs morvo-host.exe as a separate process against a prepared folder and registry, and compares
// standard output, standard error and exit code. Short commands go through RunHost, which returns
// once the process has ended. The listening tests keep a ProgramRun instead, so they can wait for
// its output, lay track files and set the MorvoISO event while the host is running. Framed cuts
// one report out of the printed text, so it can be compared with the file or with its announced
// length.
constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
constexpr char kProductKey[] = "SOFTWARE\\Ostrel\\Harlune";
// Ends in a backslash because file names are appended to it directly.
const std::string kFolder = "C:\\cdaudit-host-test\\";

const std::string kReport =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ISOXML>\n<dir>\n</dir>\n</ISOXML>\n";
// The first 48 bytes of the report fill a line of 64 characters. The other 23 bytes give 32
// characters, the last of them padding, and each line ends in CR LF.
const std::string kReportBase64 =
    "PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0idXRmLTgiID8+PElTT1hNTD4K\r\n"
    "PGRpcj4KPC9kaXI+CjwvSVNPWE1MPgo=\r\n";

FinishedRun RunHost(const std::string& arguments) {
    return RunProgram("morvo-host.exe", arguments);
}

std::vector<std::string> FolderFiles() {
    return testfiles::ListFiles(kFolder);
}

// The text between the host's frame lines for one report.
std::string Framed(const std::string& out, const std::string& header, const std::string& name) {
    const size_t begin = out.find(header);
    if (begin == std::string::npos) {
        // A bracketed text stands in for a report that was not found, so the caller's comparison
        // fails and its message shows which part was missing.
        return "<no " + header + ">";
    }
    const size_t text = out.find('\n', begin) + 1;
    // Starts at the text itself, so an end line of an earlier report with the same name is not
    // taken for this one's.
    const size_t end = out.find("--- end of " + name + "\n", text);
    return end == std::string::npos ? "<no end>" : out.substr(text, end - text);
}

std::string DecodeBase64(const std::string& text) {
    DWORD size = 0;
    // The first call has no buffer and only asks for the decoded size; the second fills a string
    // of that size. The line breaks in the text are accepted by this format.
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
        return "<not Base64>";
    }
    std::string bytes(size, '\0');
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                         reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr);
    return bytes;
}

// Two track files of an audio burn, the way the capture driver leaves them.
void PlaceTracks() {
    // The sizes 4000 and 2500 differ so that each track can be recognised by the size its report
    // entry gives.
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "CAP0001T01.RAW", std::string(4000, '\x11')));
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "CAP0001T02.RAW", std::string(2500, '\x22')));
}

// Gives each test an empty capture folder and a registry where only ISOStorage is set among the
// two keys used here.
class MorvoHostTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guard.DeleteKey(kParametersKey));
        // No product settings: ISOSave absent, so handled captures are deleted.
        ASSERT_TRUE(guard.DeleteKey(kProductKey));
        // Has to follow the deletion of the parameters key, which would take this value with it.
        ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", kFolder));
        CreateDirectoryA(kFolder.c_str(), nullptr);
        // Files left by an interrupted run would be swept or listed along with those of the test.
        for (const std::string& name : FolderFiles()) {
            DeleteFileA((kFolder + name).c_str());
        }
    }
    void TearDown() override {
        for (const std::string& name : FolderFiles()) {
            DeleteFileA((kFolder + name).c_str());
        }
        // Windows removes only an empty directory, hence the deletions first.
        RemoveDirectoryA(kFolder.c_str());
    }

    RegistryGuard guard;
};

TEST_F(MorvoHostTest, LoadPrintsTheReportByteForByteInEitherForm) {
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "CAP0001F.ISO.xml", kReport));

    FinishedRun plain = RunHost("load CAP0001F.ISO.xml");
    EXPECT_EQ(0u, plain.code) << plain.err;
    EXPECT_EQ(kReport, plain.out) << "no line-end translation, nothing added";
    EXPECT_EQ("", plain.err);

    FinishedRun base64 = RunHost("load CAP0001F.ISO.xml --base64");
    EXPECT_EQ(0u, base64.code) << base64.err;
    EXPECT_EQ(kReportBase64, base64.out);

    EXPECT_TRUE(Exists(kFolder + "CAP0001F.ISO.xml")) << "loading leaves the report";
}

TEST_F(MorvoHostTest, DeleteRemovesTheReportOnce) {
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "CAP0001F.ISO.xml", kReport));

    FinishedRun first = RunHost("delete CAP0001F.ISO.xml");
    EXPECT_EQ(0u, first.code) << first.err;
    EXPECT_EQ("deleted CAP0001F.ISO.xml\n", first.out);
    EXPECT_FALSE(Exists(kFolder + "CAP0001F.ISO.xml"));

    // A report that is already gone is an error with code 3, not a silent success.
    FinishedRun second = RunHost("delete CAP0001F.ISO.xml");
    EXPECT_EQ(3u, second.code);
    EXPECT_EQ("morvo-host: report \"CAP0001F.ISO.xml\" not deleted (missing or in use)\n",
              second.err);
}

TEST_F(MorvoHostTest, RefusalsAreOneLineOnStandardErrorWithTheirExitCode) {
    // Outside the capture folder, to be sure a refused name never reaches it.
    ASSERT_TRUE(testfiles::WriteBytes("C:\\cdaudit-host-outside.xml", kReport));
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "held.xml", kReport));
    // Sharing mode 0 keeps other processes from opening or deleting the file while this handle is
    // open, which produces the "in use" half of the message.
    kw::UniqueFile held(CreateFileA((kFolder + "held.xml").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(INVALID_HANDLE_VALUE, held.Get());

    // Code 2 means the name itself was refused: a folder part with either slash, a drive, or "..".
    // Code 3 means the name was acceptable but the report could not be read or deleted.
    const struct {
        const char* arguments;
        DWORD code;
        const char* line;
    } cases[] = {
        {"load missing.xml", 3,
         "morvo-host: no report \"missing.xml\" in the capture folder (missing or in use)"},
        {"load held.xml", 3,
         "morvo-host: no report \"held.xml\" in the capture folder (missing or in use)"},
        {"load ..\\cdaudit-host-outside.xml", 2,
         "morvo-host: \"..\\cdaudit-host-outside.xml\" is not a bare report name"},
        {"load ../cdaudit-host-outside.xml --base64", 2,
         "morvo-host: \"../cdaudit-host-outside.xml\" is not a bare report name"},
        {"load C:\\cdaudit-host-outside.xml", 2,
         "morvo-host: \"C:\\cdaudit-host-outside.xml\" is not a bare report name"},
        {"load ..", 2, "morvo-host: \"..\" is not a bare report name"},
        {"delete C:\\cdaudit-host-outside.xml", 2,
         "morvo-host: \"C:\\cdaudit-host-outside.xml\" is not a bare report name"},
        {"delete held.xml", 3, "morvo-host: report \"held.xml\" not deleted (missing or in use)"},
    };
    for (const auto& c : cases) {
        FinishedRun run = RunHost(c.arguments);
        EXPECT_EQ(c.code, run.code) << c.arguments;
        EXPECT_EQ(std::string(c.line) + "\n", run.err) << c.arguments;
        EXPECT_EQ("", run.out) << c.arguments;
    }
    // One of the cases asked for this file to be deleted by its full path, so its presence shows
    // that the refusal came before any deletion.
    EXPECT_TRUE(Exists("C:\\cdaudit-host-outside.xml"));
    EXPECT_TRUE(Exists(kFolder + "held.xml"));
    // The handle must be closed before TearDown, which could otherwise delete neither the file nor
    // the folder.
    held.Reset();
    DeleteFileA("C:\\cdaudit-host-outside.xml");
}

TEST_F(MorvoHostTest, BadCommandLinesGiveTheUsageAndCodeTwo) {
    // Covers missing and surplus arguments, numbers that are malformed or below 1, unknown words,
    // and an option given to a command that does not take it, such as --count with sweep.
    const char* const cases[] = {
        "",
        "no-such-command",
        "load",
        "load a.xml b.xml",
        "delete",
        "startup extra",
        "listen --count 0",
        "listen --count -1",
        "listen --seconds abc",
        "listen --seconds",
        "listen --verbose",
        "sweep --count 1",
    };
    for (const char* arguments : cases) {
        FinishedRun run = RunHost(arguments);
        EXPECT_EQ(2u, run.code) << arguments;
        // Position 0 means that the usage text opens standard error, with nothing printed ahead of
        // it.
        EXPECT_EQ(0u, run.err.find("usage: morvo-host COMMAND")) << arguments << ": " << run.err;
        EXPECT_EQ("", run.out) << arguments;
    }
}

TEST_F(MorvoHostTest, EveryCommandThatNeedsTheLibrarySaysWhyStartUpRefused) {
    ASSERT_TRUE(guard.DeleteKey(kParametersKey));
    const std::string line = "morvo-host: start-up refused: A Required CD Audit Registry Key is "
                             "Missing, please repair this installation (1)\n";
    // The one-second limit on listen keeps the test short should start-up succeed after all.
    for (const char* arguments : {"load a.xml", "delete a.xml", "sweep", "listen --seconds 1"}) {
        FinishedRun run = RunHost(arguments);
        EXPECT_EQ(1u, run.code) << arguments;
        EXPECT_EQ(line, run.err) << arguments;
    }
}

TEST_F(MorvoHostTest, SweepPrintsEachNotificationShowsAndDeletesTheReport) {
    PlaceTracks();

    FinishedRun run = RunHost("sweep --show --delete");
    EXPECT_EQ(0u, run.code) << run.err;
    EXPECT_EQ("", run.err);
    // Searched for, not compared whole, because other text comes before the status on that line.
    EXPECT_NE(std::string::npos, run.out.find(" status 0 (report made) CAP0001T01.RAW.xml\n"))
        << run.out;
    // The two tracks of the burn share one report, which is named after the first track.
    const std::string report = Framed(run.out, "--- CAP0001T01.RAW.xml, ", "CAP0001T01.RAW.xml");
    EXPECT_EQ(0u, report.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?><ISOXML>\n")) << report;
    EXPECT_NE(std::string::npos, report.find("<file name=\"Track01\" size=\"4000\" time=\""));
    EXPECT_NE(std::string::npos, report.find("<file name=\"Track02\" size=\"2500\" time=\""));
    // The length is counted from the framed text, so the header line and the text must agree to
    // the byte.
    EXPECT_NE(std::string::npos,
              run.out.find("--- CAP0001T01.RAW.xml, " + std::to_string(report.size()) + " bytes\n"))
        << "the announced length is the text's";
    EXPECT_NE(std::string::npos, run.out.find("deleted CAP0001T01.RAW.xml\n"));
    // The tracks go because ISOSave is absent, the report because of --delete.
    EXPECT_EQ(std::vector<std::string>{}, FolderFiles()) << "tracks and report are gone";
}

TEST_F(MorvoHostTest, SweepOfAnEmptyFolderNotifiesNothing) {
    FinishedRun run = RunHost("sweep");
    EXPECT_EQ(0u, run.code) << run.err;
    // No report means no notification line at all, and the run still counts as a success.
    EXPECT_EQ("", run.out);
}

TEST_F(MorvoHostTest, ListenHandlesASignalledBurnAndStopsAtTheCount) {
    // The host runs alongside the test. The count ends it after one report, and the 60 seconds
    // only bound the run if the signal gets lost.
    ProgramRun host("morvo-host.exe", "listen --show --base64 --count 1 --seconds 60");
    // The event is opened further down and must exist by then, so the test first waits until the
    // host says it is listening.
    ASSERT_TRUE(host.ReadUntil("listening for captures")) << host.out;
    PlaceTracks();
    // OpenEventA never creates an event, so a valid handle proves that the host made it.
    kw::UniqueEvent signal(OpenEventA(EVENT_MODIFY_STATE, FALSE, "MorvoISO"));
    ASSERT_NE(nullptr, signal.Get()) << "the listener made the driver's event";
    ASSERT_TRUE(SetEvent(signal.Get()));

    EXPECT_EQ(0u, host.Finish()) << host.err;
    EXPECT_EQ("", host.err);
    EXPECT_NE(std::string::npos, host.out.find(" status 0 (report made) CAP0001T01.RAW.xml\n"))
        << host.out;
    const std::string stored = testfiles::ReadBytes(kFolder + "CAP0001T01.RAW.xml");
    ASSERT_NE("", stored) << "without --delete the report stays";
    EXPECT_EQ(stored, Framed(host.out, "--- CAP0001T01.RAW.xml, ", "CAP0001T01.RAW.xml"));
    // The two headers differ right after the report name, by a comma or by " (Base64),", so each
    // search finds its own form of the report.
    const std::string base64 =
        Framed(host.out, "--- CAP0001T01.RAW.xml (Base64), ", "CAP0001T01.RAW.xml");
    // Decoding both checks the Base64 form against the stored bytes and makes the test independent
    // of where its lines break.
    EXPECT_EQ(stored, DecodeBase64(base64)) << base64;
    EXPECT_NE(std::string::npos, host.out.find("stopped (count reached) after 1 notification(s)\n"))
        << host.out;
}

TEST_F(MorvoHostTest, ListenStopsCleanlyOnCtrlCAndCountsWhatItHandled) {
    // Ctrl+C reaches the processes of a console: give the host one of its own
    // and send it there, ignoring it here.
    ProgramRun host("morvo-host.exe", "listen --seconds 60", CREATE_NEW_CONSOLE);
    ASSERT_TRUE(host.ReadUntil("listening for captures")) << host.out;
    PlaceTracks();
    kw::UniqueEvent signal(OpenEventA(EVENT_MODIFY_STATE, FALSE, "MorvoISO"));
    ASSERT_NE(nullptr, signal.Get());
    ASSERT_TRUE(SetEvent(signal.Get()));
    // Waiting for the notification before interrupting makes the final count of 1 certain.
    ASSERT_TRUE(host.ReadUntil("CAP0001T01.RAW.xml\n")) << host.out;
    // A process can be attached to one console at a time, so the test gives up its own before
    // joining the host's.
    FreeConsole();
    ASSERT_TRUE(AttachConsole(host.ProcessId())) << GetLastError();
    // Must come before the event is sent: group 0 reaches all processes of the console, and the
    // test is now one of them.
    SetConsoleCtrlHandler(nullptr, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    const ULONGLONG sent = GetTickCount64();

    EXPECT_EQ(0u, host.Finish()) << host.err;
    // The host would end by itself after 60 seconds. An end within 30 seconds of the key press can
    // therefore be put down to the interruption.
    EXPECT_LT(GetTickCount64() - sent, 30000u) << "stopped by the signal, not by the time";
    // Leaves the host's console before Ctrl+C takes effect in this process again.
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);
    EXPECT_NE(std::string::npos, host.out.find("stopped (interrupted) after 1 notification(s)\n"))
        << host.out;
}

TEST_F(MorvoHostTest, ListenThatTimesOutShortOfTheCountSaysSo) {
    FinishedRun run = RunHost("listen --count 1 --seconds 1");
    // Missing the requested count has its own exit code 5, so a script can tell it from a planned
    // end, although both runs stop because the time is up.
    EXPECT_EQ(5u, run.code) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("stopped (time is up) after 0 notification(s)\n"))
        << run.out;

    FinishedRun untimed = RunHost("listen --seconds 1");
    EXPECT_EQ(0u, untimed.code) << "without a count, the time is the planned end";
}

} // namespace
