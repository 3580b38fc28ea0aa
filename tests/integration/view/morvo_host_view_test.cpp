// morvo-host view against a capture folder of real and stored reports: the
// pages it writes (checked in a browser by check_pages.sh afterwards), and
// how it refuses.
#include "../host/program_run.h"
#include "core/unique_handle.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testfiles::Exists;

// Runs morvo-host.exe and checks its exit code, its output streams and the HTML it produces. SetUp
// points the ISOStorage registry value at an empty kFolder; each test then fills that folder with
// copied fixture reports or hand-written files before RunHost starts the program. Pages written
// with --out go to the VIEW_PAGES folder, which outlives the tests, while TearDown removes
// kFolder. The registry value and both folders are common to all the tests, so they can't run side
// by side.
constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
const std::string kFolder = "C:\\cdaudit-view-test\\";

// The added backslash lets names be appended directly. An unset variable gives an empty string
// without one, which is what SetUp tests for.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) + "\\" : std::string();
}

FinishedRun RunHost(const std::string& arguments) {
    return RunProgram("morvo-host.exe", arguments);
}

// Keeps names ending in lower-case .xml with something before it. The size test also stops the
// substr start from wrapping below zero, as 3 - 4 would for "a.c".
std::vector<std::string> XmlFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : testfiles::ListFiles(folder)) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") {
            names.push_back(name);
        }
    }
    return names;
}

class MorvoHostViewTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(reports.empty()) << "VIEW_REPORTS is not set";
        ASSERT_FALSE(pages.empty()) << "VIEW_PAGES is not set";
        // The result goes unchecked because the folder may exist from an earlier run.
        CreateDirectoryA(pages.c_str(), nullptr);
        ASSERT_TRUE(guard.DeleteKey(kParametersKey));
        ASSERT_TRUE(guard.SetString(kParametersKey, "ISOStorage", kFolder));
        // A run that was cut short may have left the folder, and CreateDirectoryA fails on one
        // that exists.
        testfiles::RemoveTree(kFolder);
        ASSERT_TRUE(CreateDirectoryA(kFolder.c_str(), nullptr));
    }
    void TearDown() override { testfiles::RemoveTree(kFolder); }

    void PlaceReports() {
        const std::vector<std::string> names = XmlFiles(reports);
        // Without a minimum, an empty fixture folder would let the loops over reports pass with
        // nothing checked.
        ASSERT_GE(names.size(), 6u) << "the fixture reports are missing from " << reports;
        for (const std::string& name : names) {
            ASSERT_TRUE(CopyFileA((reports + name).c_str(), (kFolder + name).c_str(), TRUE))
                << name;
        }
    }

    const std::string reports = Env("VIEW_REPORTS");
    const std::string pages = Env("VIEW_PAGES");
    RegistryGuard guard;
};

TEST_F(MorvoHostViewTest, WritesAPageForEachReportAndOneForAll) {
    PlaceReports();
    for (const std::string& name : XmlFiles(kFolder)) {
        const std::string page = pages + name + ".html";
        // A page left by an earlier run could otherwise pass for this one's.
        DeleteFileA(page.c_str());
        const FinishedRun run = RunHost("view " + name + " --out \"" + page + "\"");
        EXPECT_EQ(0u, run.code) << name << ": " << run.err;
        EXPECT_EQ("", run.out) << name;
        EXPECT_EQ("", run.err) << name;
        EXPECT_EQ(0u, testfiles::ReadBytes(page).rfind("<!DOCTYPE html>\n", 0)) << name;
    }
    const FinishedRun all = RunHost("view --all --out \"" + pages + "all.html\"");
    EXPECT_EQ(0u, all.code) << all.err;
    const std::string page = testfiles::ReadBytes(pages + "all.html");
    for (const std::string& name : XmlFiles(kFolder)) {
        // The angle brackets ask for the name as an element's whole text; one inside an attribute
        // doesn't count.
        EXPECT_NE(std::string::npos, page.find(">" + name + "<")) << name << " is on the page";
    }
    for (const std::string& name : testfiles::ListFiles(pages)) {
        EXPECT_EQ(std::string::npos, name.find(".tmp")) << "left behind: " << name;
    }
}

TEST_F(MorvoHostViewTest, WithoutOutThePageGoesToStandardOutput) {
    PlaceReports();
    const FinishedRun run = RunHost("view CAP0001F.ISO.xml");
    EXPECT_EQ(0u, run.code) << run.err;
    EXPECT_EQ(0u, run.out.rfind("<!DOCTYPE html>\n", 0));
    // The literal is split because a hex escape takes every hex digit that follows: the b and e of
    // the word would join the 9C.
    EXPECT_NE(std::string::npos, run.out.find("\xC3\x9C"
                                              "bersicht.txt"))
        << "UTF-8, unchanged";
    EXPECT_EQ(std::string::npos, run.out.find('\r')) << "no text-mode line ends";
}

TEST_F(MorvoHostViewTest, AReportThatCantBeShownGetsNoPageAndItsOwnCode) {
    ASSERT_TRUE(CreateDirectoryA((kFolder + "folder.xml").c_str(), nullptr));
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "cut.xml", declaration + "<ISOXML>\n<dir>\n"));
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "dtd.xml",
                                      declaration + "<!DOCTYPE ISOXML [<!ENTITY e \"x\">]>"
                                                    "<ISOXML>\n</ISOXML>\n"));
    const std::string page = pages + "refused.html";
    const struct {
        std::string arguments;
        DWORD code;
        const char* error;
    } cases[] = {
        {"view missing.xml", 3, "could not be loaded"},
        {"view cut.xml", 6, "not well-formed"},
        {"view dtd.xml", 6, "document type declaration"},
        {"view " + kFolder + "cut.xml", 6, "not well-formed"},
        {"view C:\\cdaudit-view-nowhere\\cut.xml", 3, "could not be opened"},
        {"view " + kFolder + "folder.xml", 3, "could not be opened"},
        {"view --all C:\\cdaudit-view-nowhere", 4, "folder could not be read"},
        {"view bad?name.xml", 2, "not a bare report name"},
        {"view", 2, "usage"},
        {"view cut.xml dtd.xml", 2, "usage"},
        {"view --all " + kFolder + " cut.xml", 2, "usage"},
        {"view --all --all", 2, "usage"},
        {"view cut.xml --out", 2, "usage"},
    };
    for (const auto& c : cases) {
        DeleteFileA(page.c_str());
        const bool writesPage = c.arguments.find("--out") == std::string::npos && c.code != 2;
        const FinishedRun run =
            RunHost(c.arguments + (writesPage ? " --out \"" + page + "\"" : std::string()));
        EXPECT_EQ(c.code, run.code) << c.arguments << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << c.arguments << ": " << run.err;
        EXPECT_EQ("", run.out) << c.arguments;
        EXPECT_FALSE(Exists(page)) << c.arguments << ": no page for a refused report";
    }
}

TEST_F(MorvoHostViewTest, AllShowsTheReportsItCanAndSaysWhichItCant) {
    PlaceReports();
    ASSERT_TRUE(testfiles::WriteBytes(kFolder + "CAP0009F.ISO.xml", "not a report"));
    const std::string page = pages + "all-with-error.html";
    // The planted page shows that --all writes its page even when it ends with code 6: one bad
    // report doesn't hold back the others.
    ASSERT_TRUE(testfiles::WriteBytes(page, "an older page"));
    const FinishedRun run = RunHost("view --all --out \"" + page + "\"");
    EXPECT_EQ(6u, run.code) << run.err;
    const std::string html = testfiles::ReadBytes(page);
    EXPECT_NE(std::string::npos, html.find("This report could not be shown."));
    EXPECT_NE(std::string::npos, html.find("Q4 figures (draft).txt")) << "the readable ones stay";
    EXPECT_EQ(std::string::npos, html.find("an older page")) << "the page is replaced whole";
}

struct FileState {
    std::string name;
    DWORD attributes;
    uint64_t size;
    FILETIME created, written;
};

bool operator==(const FileState& a, const FileState& b) {
    return a.name == b.name && a.attributes == b.attributes && a.size == b.size &&
           CompareFileTime(&a.created, &b.created) == 0 &&
           CompareFileTime(&a.written, &b.written) == 0;
}

std::ostream& operator<<(std::ostream& out, const FileState& state) {
    return out << state.name << " (" << state.size << " bytes, attributes " << state.attributes
               << ", written " << state.written.dwHighDateTime << ":" << state.written.dwLowDateTime
               << ")";
}

// The folder itself (as ".") and every entry in it, as FindFirstFile sees them.
std::vector<FileState> FolderState(const std::string& folder) {
    std::vector<FileState> states;
    WIN32_FIND_DATAA found;
    const kw::UniqueFind find(FindFirstFileA((folder + "*").c_str(), &found));
    if (!find) {
        return states;
    }
    do {
        if (std::string(found.cFileName) != "..") {
            states.push_back({found.cFileName, found.dwFileAttributes,
                              (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow,
                              found.ftCreationTime, found.ftLastWriteTime});
        }
    } while (FindNextFileA(find.Get(), &found));
    std::sort(states.begin(), states.end(),
              [](const FileState& a, const FileState& b) { return a.name < b.name; });
    return states;
}

// Reports copied elsewhere, on a machine where CD audit was never set up:
// shown from where they lie, and nothing there, in the capture folder or in
// the registry changes.
TEST_F(MorvoHostViewTest, AReportCopiedElsewhereIsShownWithoutSetUpAndNothingChanges) {
    const std::string copies = "C:\\cdaudit-view-copies\\";
    testfiles::RemoveTree(copies);
    ASSERT_TRUE(CreateDirectoryA(copies.c_str(), nullptr));
    const std::vector<std::string> names = XmlFiles(reports);
    for (const std::string& name : names) {
        ASSERT_TRUE(CopyFileA((reports + name).c_str(), (copies + name).c_str(), TRUE)) << name;
    }
    ASSERT_TRUE(testfiles::WriteBytes(copies + "notes.txt", "not a report"));
    ASSERT_TRUE(guard.DeleteKey(kParametersKey));
    testfiles::RemoveTree(kFolder);
    Sleep(50); // so that a change made now would show in the times
    const std::vector<FileState> before = FolderState(copies);
    ASSERT_EQ(names.size() + 2, before.size());

    const std::string page = pages + "copied-all.html";
    const FinishedRun all = RunHost("view --all " + copies + " --out \"" + page + "\"");
    EXPECT_EQ(0u, all.code) << all.err;
    const std::string html = testfiles::ReadBytes(page);
    EXPECT_NE(std::string::npos, html.find("from the folder <bdi>" + copies + "</bdi>"));
    for (const std::string& name : names) {
        EXPECT_NE(std::string::npos, html.find(">" + name + "<")) << name << " is on the page";
    }
    EXPECT_EQ(std::string::npos, html.find("notes.txt"));
    for (const char* format : {"%s%s", "%s.\\..\\cdaudit-view-copies\\%s"}) {
        char path[MAX_PATH];
        std::snprintf(path, sizeof path, format, copies.c_str(), "CAP0001F.ISO.xml");
        const FinishedRun one = RunHost(std::string("view ") + path);
        EXPECT_EQ(0u, one.code) << path << ": " << one.err;
        EXPECT_NE(std::string::npos, one.out.find("<h1>CD audit report: <bdi>CAP0001F.ISO.xml<"))
            << path;
        EXPECT_NE(std::string::npos, one.out.find("Q4 figures (draft).txt")) << path;
        EXPECT_EQ(std::string::npos, one.out.find("not in the form")) << path;
    }

    EXPECT_EQ(before, FolderState(copies));
    EXPECT_FALSE(Exists(kFolder)) << "no capture folder was made";
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key))
        << "no registry value was set";
    testfiles::RemoveTree(copies);
}

// A report edited by hand, or made by another program, is still shown, and
// its page says that it is not what the library or the decoder writes.
TEST_F(MorvoHostViewTest, AReportNotInTheWritersFormSaysSoOnItsPage) {
    const std::string original = testfiles::ReadBytes(reports + "CAP0001F.ISO.xml");
    ASSERT_NE(std::string::npos, original.find("<dir>\n"));
    std::string edited = original;
    edited.replace(edited.find("<dir>\n"), 6, "<dir >\n");
    const std::string path = kFolder + "edited.xml";
    ASSERT_TRUE(testfiles::WriteBytes(path, edited));
    const FinishedRun run = RunHost("view " + path);
    EXPECT_EQ(0u, run.code) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("This report is not in the form the library or the "
                                              "decoder writes:</strong> from line 7 on"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Q4 figures (draft).txt")) << "shown all the same";
}

// A folder named like a report, and a name the ANSI code page can't carry
// (which the library would not load), are no reports.
TEST_F(MorvoHostViewTest, AllOfAFolderWithoutReportsSaysSo) {
    ASSERT_TRUE(CreateDirectoryA((kFolder + "folder.xml").c_str(), nullptr));
    const std::wstring unmappable = std::wstring(kFolder.begin(), kFolder.end()) + L"\x0416.xml";
    kw::UniqueFile file(CreateFileW(unmappable.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(INVALID_HANDLE_VALUE, file.Get());
    // Closed before the run: it was opened without sharing, so the host could have passed it over
    // for being locked and not for its name.
    file.Reset();
    const FinishedRun run = RunHost("view --all");
    // The ANSI helpers of the fixture can't name it.
    EXPECT_TRUE(DeleteFileW(unmappable.c_str()));
    // Finding no reports is a success, and the page saying so goes to standard output because no
    // --out was given.
    EXPECT_EQ(0u, run.code) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("The capture folder holds no reports."));
}

} // namespace
