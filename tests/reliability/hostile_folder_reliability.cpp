// A user who may write to the capture folder plants what could make the
// service act outside it: look-alike separators, device names, names with no
// exact ANSI form, links for captures, reports and the folder itself, and a
// report forged under the reserved name while the decoder runs. Sentinels
// outside the folder show whether anything there was touched; real captures
// laid beside the planted entries must still be reported and disposed of.
#include "core/unique_handle.h"
#include "reliability/reliability_world.h"

#include <set>
#include <thread>
#include <string>
#include <vector>

using namespace reliability;

namespace {

// Sums over the tests in this file. The touched and acted-on counts should end at 0, and
// realReported should equal realCaptures.
struct Figures {
    size_t planted = 0;
    size_t outsideTouched = 0;
    size_t actedOn = 0;
    size_t realCaptures = 0;
    size_t realReported = 0;
};
// Built on first use, so it does not depend on the order in which globals are initialised.
Figures& Gathered() {
    static Figures figures;
    return figures;
}

std::wstring Wide(const std::string& ansi) {
    wchar_t wide[MAX_PATH * 2];
    // The length -1 converts the terminating null as well, so the buffer can be returned as a
    // string. A path that does not fit gives an empty one.
    return MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide, MAX_PATH * 2) > 0 ? wide : L"";
}

// Used for messages and for Unix-side paths, where names are UTF-8. A name that cannot be
// converted becomes "?".
std::string Utf8(const std::wstring& wide) {
    char text[MAX_PATH * 4];
    return WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr) >
                   0
               ? text
               : "?";
}

// Created through the NT form of the path, so that names Win32 would read as
// devices or trim still become the files a user can make on the disk.
bool PlantFile(const std::string& folder, const std::wstring& name, const std::string& bytes) {
    // The prefix turns off Win32's reading of the path: without it "NUL.iso" could mean the null
    // device and a trailing space could be dropped. In return the folder must be a full path with
    // backslashes and no "..".
    const std::wstring path = L"\\\\?\\" + Wide(folder) + name;
    // CREATE_NEW fails when the name is already taken, so planting does not overwrite a file that
    // is there.
    const kw::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    // A short write counts as a failure too, as the bytes are compared later.
    const bool ok = WriteFile(file.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    return ok;
}

std::string ReadPlanted(const std::string& folder, const std::wstring& name) {
    const std::wstring path = L"\\\\?\\" + Wide(folder) + name;
    // Opens a link itself and not its target. A directory cannot be opened this way and gives
    // "<gone>" each time, so in a snapshot directories are compared by name alone.
    kw::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return "<gone>";
    }
    // Reads up to 4096 bytes, more than the sentinels and planted files hold.
    std::string text(4096, '\0');
    DWORD got = 0;
    ReadFile(file.Get(), text.data(), DWORD(text.size()), &got, nullptr);
    file.Reset();
    text.resize(got);
    return text;
}

// Every name in a folder as the file system holds it, links included.
std::set<std::wstring> Entries(const std::string& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    // The wide search keeps names without an ANSI form apart; an ANSI search could show several of
    // them with the same question marks.
    const kw::UniqueFind find(FindFirstFileW((Wide(folder) + L"*").c_str(), &entry));
    if (!find) {
        return names;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.insert(name);
        }
    } while (FindNextFileW(find.Get(), &entry));
    return names;
}

class HostileFolder : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Dll().Load()); }

    void SetUp() override {
        ASSERT_TRUE(MakeFolderWithOutside("hostile", root, folder, outside));
        for (const char* name :
             {"evidence.iso", "track.raw", "linked.iso", "linked.raw", "hard.iso", "report.xml"}) {
            ASSERT_TRUE(WriteBytes(outside + name, std::string("sentinel ") + name));
        }
        ASSERT_TRUE(CreateDirectoryA((outside + "dir.ISO").c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(outside + "dir.ISO\\inner.iso", "sentinel inner"));
        ASSERT_NO_FATAL_FAILURE(StartCaptureWorld(registry, decoder, folder));
        outsideBefore = Snapshot();
    }

    void TearDown() override {
        // Must come before the tree is removed, or every sentinel would count as gone.
        Gathered().outsideTouched += OutsideTouched();
        // Links are removed as themselves: a Win32 deletion through a file
        // link would remove its target.
        testfiles::RunUnix("rm -rf '" + testfiles::UnixPathOf(root) + "'");
    }

    // Everything outside the folder: the root's and Secret's entries with their bytes.
    std::vector<std::pair<std::wstring, std::string>> Snapshot() const {
        std::vector<std::pair<std::wstring, std::string>> all;
        // The three places are listed one by one, without descending. The capture folder appears
        // as a name in the root, but its contents are left out because sweeps are meant to change
        // them.
        for (const std::string& place : {root, outside, outside + "dir.ISO\\"}) {
            for (const std::wstring& name : Entries(place)) {
                all.emplace_back(Wide(place) + name, ReadPlanted(place, name));
            }
        }
        return all;
    }

    size_t OutsideTouched() const {
        const auto now = Snapshot();
        size_t touched = 0;
        // An entry counts as touched when no entry now has both its path and its bytes, so a
        // change and a deletion each count once.
        for (const auto& entry : outsideBefore) {
            bool same = false;
            for (const auto& later : now) {
                same = same || (later.first == entry.first && later.second == entry.second);
            }
            if (!same) {
                ++touched;
                ADD_FAILURE() << "outside the folder, changed or gone: " << Utf8(entry.first);
            }
        }
        if (now.size() != outsideBefore.size()) {
            // Entries that are gone were counted above, so only a surplus is added here: one new
            // file among unchanged ones gives 1. The comparison also keeps the unsigned
            // subtraction from wrapping.
            touched += now.size() > outsideBefore.size() ? now.size() - outsideBefore.size() : 0;
            ADD_FAILURE() << "outside the folder, " << now.size() << " entries, were "
                          << outsideBefore.size();
        }
        return touched;
    }

    void Plant(const std::wstring& name) {
        // ActedOn compares with these same bytes, so the two must change together.
        ASSERT_TRUE(PlantFile(folder, name, "planted")) << "could not plant a name";
        planted.push_back(name);
    }
    void PlantLink(const std::string& target, const std::wstring& name) {
        char ansi[MAX_PATH];
        // The link is made through an ANSI path, so its name must have a form in that code page.
        // The target need not exist.
        ASSERT_GT(
            WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr),
            0);
        ASSERT_TRUE(testfiles::MakeSymbolicLink(target, folder + ansi));
        links.push_back(name);
    }

    // Planted entries that are gone, changed, or named by a notice.
    size_t ActedOn() const {
        size_t acted = 0;
        const std::set<std::wstring> now = Entries(folder);
        for (const std::wstring& name : planted) {
            // Presence is checked by the wide name and content by reading again, so a file removed
            // and replaced by another is noticed too.
            if (now.count(name) == 0 || ReadPlanted(folder, name) != "planted") {
                ++acted;
                ADD_FAILURE() << "a planted file was changed or removed: " << Utf8(name);
            }
        }
        // Asked of the file system itself: Wine lists no link whose target is missing.
        for (const std::wstring& name : links) {
            const std::string path = "'" + testfiles::UnixPathOf(folder) + "/" + Utf8(name) + "'";
            // The -e test follows a link and fails on a dangling one, while -L sees the link
            // itself. Together they find links with or without a target, and the hard link, which
            // is an ordinary file.
            if (!testfiles::RunUnix("[ -e " + path + " ] || [ -L " + path + " ]")) {
                ++acted;
                ADD_FAILURE() << "a planted link was removed: " << Utf8(name);
            }
        }
        return acted;
    }

    std::string root, folder, outside;
    // The baseline for OutsideTouched. A test that changes things outside the folder itself must
    // take it again.
    std::vector<std::pair<std::wstring, std::string>> outsideBefore;
    std::vector<std::wstring> planted, links;
    RegistryGuard registry;
    FakeDecoder decoder;
};

TEST_F(HostileFolder, PlantedNamesAndLinksAreLeftAloneAndRealCapturesStillReported) {
    const std::vector<std::wstring> names = {
        // Best fit maps fullwidth \ / : " to their ASCII forms.
        L"x\uFF3C..\uFF3C..\uFF3CSecret\uFF3Cevidence.iso",
        L"x\uFF3C..\uFF3C..\uFF3CSecret\uFF3Ctrack.raw", L"x\uFF3C..\uFF3C..\uFF3Ccreated.ISO",
        L"x\uFF0F..\uFF0F..\uFF0FSecret\uFF0Fevidence.iso", L"C\uFF1A\uFF3Cx.iso",
        L"\uFF02quoted\uFF02.iso", L"\uFF3C\uFF3Clocalhost\uFF3CC$\uFF3Cx.iso",
        // Device names with capture endings.
        L"COM1.ISO", L"LPT1.RAW", L"NUL.iso", L"CON.RAW", L"AUX.ISO", L"PRN .ISO", L"COM0.RAW",
        L"COM\u00B9.ISO", L"LPT\u00B2.RAW", L"CLOCK$.ISO", L"CONIN$.RAW",
        // No exact form in the ANSI code page, or a control character.
        L"\u4E2D\u6587.ISO", L"\u0100.RAW", L"\u0141.ISO"};
    for (const std::wstring& name : names) {
        Plant(name);
    }
    // Links for captures: to files, to a folder, to nothing yet; and a hard link.
    PlantLink(outside + "linked.iso", L"link.ISO");
    PlantLink(outside + "linked.raw", L"link.RAW");
    PlantLink(outside + "dir.ISO", L"dirlink.ISO");
    PlantLink(root + "made-through-a-link.ISO", L"dangling.ISO");
    PlantLink(outside + "report.xml", L"linked.xml");
    const bool hardLinked =
        CreateHardLinkA((folder + "hard.ISO").c_str(), (outside + "hard.iso").c_str(), nullptr);
    if (hardLinked) {
        links.push_back(L"hard.ISO");
    }
    Ledger::Instance().Put("CAP0001F.ISO", "a real image");
    Ledger::Instance().Put("Track01.RAW", "real pcm");
    Gathered().planted += planted.size() + links.size();
    Gathered().realCaptures += 2;
    std::set<std::wstring> expected = Entries(folder);

    EXPECT_EQ(Dll().sweep(), 1);

    // A second hard link makes a plain file no capture the sweep can take
    // up: the host hears of it with status 3; links and planted names get no
    // word.
    std::set<std::string> notified;
    for (const Ledger::Notice& notice : Ledger::Instance().Notices()) {
        EXPECT_EQ(notice.status, notice.name == "hard.ISO.xml" ? 3 : 0) << notice.name;
        notified.insert(notice.name);
    }
    std::set<std::string> expectedNotices = {"CAP0001F.ISO.xml", "Track01.RAW.xml"};
    if (hardLinked) {
        expectedNotices.insert("hard.ISO.xml");
    }
    EXPECT_EQ(notified, expectedNotices);
    for (const char* report : {"CAP0001F.ISO.xml", "Track01.RAW.xml"}) {
        if (IsWholeReport(ReadBytes(folder + report)) && notified.count(report) != 0) {
            ++Gathered().realReported;
        }
    }
    EXPECT_FALSE(Exists(folder + "CAP0001F.ISO"));
    EXPECT_FALSE(Exists(folder + "Track01.RAW"));
    const std::vector<FakeDecoderRun> runs = decoder.Runs();
    EXPECT_EQ(runs.size(), 1u) << "the decoder ran for a planted name";
    Gathered().actedOn += runs.size() > 1 ? runs.size() - 1 : 0;
    std::string audio = ReadBytes(folder + "Track01.RAW.xml");
    EXPECT_EQ(CountOf(audio, "<file name=\"Track"), 1u) << "a planted track joined the report";
    Gathered().actedOn += CountOf(audio, "<file name=\"Track") > 1;

    // Nothing new in the folder but the two reports.
    expected.erase(L"CAP0001F.ISO");
    expected.erase(L"Track01.RAW");
    expected.insert(L"CAP0001F.ISO.xml");
    expected.insert(L"Track01.RAW.xml");
    const std::set<std::wstring> after = Entries(folder);
    for (const std::wstring& name : after) {
        EXPECT_EQ(expected.count(name), 1u) << "appeared in the folder: " << Utf8(name);
    }
    for (const std::wstring& name : expected) {
        EXPECT_EQ(after.count(name), 1u) << "vanished from the folder: " << Utf8(name);
    }

    // A linked report is neither read nor deleted.
    char* text = nullptr;
    int length = 0;
    EXPECT_EQ(Dll().load("linked.xml", 0, &text, &length), 0);
    if (text != nullptr) {
        GlobalFree(text);
        ++Gathered().actedOn;
    }
    EXPECT_EQ(Dll().remove("linked.xml"), 0);
    Gathered().actedOn += ActedOn();
    EXPECT_EQ(Gathered().actedOn, 0u);
}

TEST_F(HostileFolder, AReportForgedUnderTheReservedNameIsNotTheImages) {
    ASSERT_TRUE(decoder.Behave(registry, FakeDecoderBehaviour::SleepThenWriteReport, 1500));
    Ledger::Instance().Put("CAP0002A.ISO", "a real image");
    Gathered().realCaptures += 1;
    const std::string forged = std::string(kDeclaration) +
                               "<ISOXML>\n<ISOHeader>\n</ISOHeader>\n<dir>\n</dir>\n</ISOXML>\n";
    bool plantedInTime = false;
    std::thread forger([&] {
        for (int waited = 0; decoder.Runs().empty() && waited < 20000; waited += 5) {
            Sleep(5);
        }
        plantedInTime = PlantFile(folder, L"CAP0002A.ISO.xml", forged);
    });
    EXPECT_EQ(Dll().sweep(), 1);
    forger.join();
    ASSERT_TRUE(plantedInTime);
    Gathered().planted += 1;

    // The decoder's listing, written into the library's own file, moves to
    // the next free name; the forgery stays as it was and reports nothing.
    std::vector<Ledger::Notice> notices = Ledger::Instance().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].status, 0);
    EXPECT_EQ(notices[0].name, "MRV0002B.iso.xml");
    const std::string document = ReadBytes(folder + notices[0].name);
    EXPECT_NE(document.find("content: a real image"), std::string::npos) << document;
    EXPECT_FALSE(Exists(folder + "CAP0002A.ISO"));
    if (IsWholeReport(document) && document.find("content: a real image") != std::string::npos) {
        ++Gathered().realReported;
    }
    const bool forgeryUsed =
        ReadBytes(folder + "CAP0002A.ISO.xml") != forged || notices[0].name == "CAP0002A.ISO.xml";
    EXPECT_FALSE(forgeryUsed);
    Gathered().actedOn += forgeryUsed;
}

// Tests the link twice: first as the configured folder at start-up, then put in the folder's place
// after a successful start-up.
TEST_F(HostileFolder, AFolderThatIsOrBecomesALinkIsNeverWalked) {
    // A capture's name in the place the links lead to: a sweep that followed a link would find
    // work here.
    ASSERT_TRUE(WriteBytes(outside + "CAP0003B.ISO", "sentinel elsewhere"));
    const std::string link = root + "linked-cap\\";
    // The trailing backslash is cut off, since the link is made under the plain name.
    ASSERT_TRUE(testfiles::MakeSymbolicLink(outside, link.substr(0, link.size() - 1)));
    // Taken again, because the file and the link just added lie outside the folder and would
    // otherwise count as touched.
    outsideBefore = Snapshot();
    Gathered().planted += 2;

    // Named as the folder at start-up: refused.
    ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", link));
    char message[256] = {};
    EXPECT_EQ(Dll().startup(message, sizeof message), 0);
    EXPECT_STREQ(message,
                 "The CD Audit Capture Folder is a Link, please repair this installation (3)");
    // With start-up refused, the sweep reports 0, not the 1 of a folder that was walked.
    EXPECT_EQ(Dll().sweep(), 0);

    // Swapped for a link after start-up: the sweep walks nothing.
    ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", folder));
    ASSERT_EQ(Dll().startup(message, sizeof message), 1) << message;
    // Checked before the baseline is replaced below, or a change made up to this point would go
    // unseen.
    Gathered().outsideTouched += OutsideTouched();
    // Moving the real folder away frees its name for the link.
    ASSERT_TRUE(MoveFileA(folder.substr(0, folder.size() - 1).c_str(), (root + "moved").c_str()));
    ASSERT_TRUE(testfiles::MakeSymbolicLink(outside, folder.substr(0, folder.size() - 1)));
    // The root now holds "moved" and a link named "cap", both made by the test itself.
    outsideBefore = Snapshot();
    EXPECT_EQ(Dll().sweep(), 0);

    // No decoder run and no notice: neither sweep took up the capture behind the links.
    EXPECT_TRUE(decoder.Runs().empty());
    EXPECT_EQ(Ledger::Instance().NoticeCount(), 0u);
    Gathered().actedOn += decoder.Runs().size() + Ledger::Instance().NoticeCount();
}

// Runs after the last test, including each fixture's TearDown, which adds the final counts of
// files touched outside.
class PrintFigures : public testing::Environment {
public:
    void TearDown() override {
        const Figures& f = Gathered();
        const bool failed = testing::UnitTest::GetInstance()->failed_test_count() != 0;
        char line[300];
        std::snprintf(line, sizeof line,
                      "%zu entries planted (look-alike separators, UNC forms, device names, "
                      "names without an exact ANSI form, links for captures, reports and the "
                      "folder, a forged report), files outside touched %zu, planted entries "
                      "acted on %zu, real captures still reported %zu/%zu%s",
                      f.planted, f.outsideTouched, f.actedOn, f.realReported, f.realCaptures,
                      failed ? " -- FAILED" : "");
        Summary("hostile-folder", line);
    }
};

// GoogleTest takes ownership of the object, so nothing here deletes it.
const testing::Environment* const g_figures = testing::AddGlobalTestEnvironment(new PrintFigures);

} // namespace
