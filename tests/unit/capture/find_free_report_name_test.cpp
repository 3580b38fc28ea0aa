#include "capture/report_naming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "../report/test_folder.h"
#include "capture/report_name_rule.h"
#include "core/unique_handle.h"

namespace {

// Lists the plain files only, so "." and ".." don't count and an empty folder gives an empty set.
// A search that can't start gives the empty set too. The set makes two listings comparable
// whatever order Windows returns them in.
std::set<std::string> FolderContent(const TestFolder& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    const kw::UniqueFind find(FindFirstFileA((folder / "*").c_str(), &found));
    if (find) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                names.insert(found.cFileName);
            }
        } while (FindNextFileA(find.Get(), &found));
    }
    return names;
}

// A result buffer filled with a pattern, to see whether a call wrote to it.
struct ResultBuffer {
    char bytes[kReportNameBufferSize];
    ResultBuffer() { memset(bytes, 0x5A, sizeof bytes); }
    // One changed byte is enough to give false, so even a lone terminating zero written by a
    // failed call is noticed.
    bool Untouched() const {
        for (char b : bytes) {
            if (b != 0x5A) {
                return false;
            }
        }
        return true;
    }
};

TEST(FindFreeReportName, FreeBaseNameIsTakenAndNoFileIsLeft) {
    TestFolder folder("free");
    ResultBuffer result;
    ASSERT_EQ(FindFreeReportName(folder.path().c_str(), "CAP0001F.ISO.xml", result.bytes), 1);
    EXPECT_STREQ(result.bytes, "CAP0001F.ISO.xml");
    EXPECT_TRUE(FolderContent(folder).empty());
}

TEST(FindFreeReportName, TakenBaseNameGivesFallbacksFromTheBaseName) {
    // The number is read as signed hex from the fifth character and the probe count is added.
    // "CAP0001F" gives 0x1F, so the first fallback is 0x20; "CAP0-0005" gives -5, and -5 + 1 = -4
    // prints as FFFFFFFC.
    struct {
        const char* baseName;
        std::set<std::string> alsoTaken;
        const char* found;
    } cases[] = {
        {"CAP0001F.ISO.xml", {}, "MRV00020.iso.xml"},
        {"CAP0001F.ISO.xml", {"MRV00020.iso.xml"}, "MRV00021.iso.xml"},
        {"CAP0001F.ISO.xml", {"MRV00020.iso.xml", "MRV00021.iso.xml"}, "MRV00022.iso.xml"},
        {"Track01.RAW.xml", {}, "MRV00001.iso.xml"},
        {"CAP0-0005.ISO.xml", {}, "MRVFFFFFFFC.iso.xml"},
        {"CAP0-0005.ISO.xml", {"MRVFFFFFFFC.iso.xml"}, "MRVFFFFFFFD.iso.xml"},
    };
    for (const auto& c : cases) {
        TestFolder folder("fallback");
        ASSERT_TRUE(MakeFile(folder / c.baseName, 1));
        for (const std::string& name : c.alsoTaken) {
            ASSERT_TRUE(MakeFile(folder / name, 1));
        }
        // Taken after planting and before the search, so the comparison below shows both a
        // leftover probe file and a planted file that went missing.
        std::set<std::string> before = FolderContent(folder);
        ResultBuffer result;
        EXPECT_EQ(FindFreeReportName(folder.path().c_str(), c.baseName, result.bytes), 1)
            << c.baseName;
        EXPECT_STREQ(result.bytes, c.found) << c.baseName;
        EXPECT_EQ(FolderContent(folder), before) << "a probe was left behind";
    }
}

// A null buffer is allowed: the caller then learns from the return value alone that a name is
// free.
TEST(FindFreeReportName, NullResultFindsWithoutCopying) {
    TestFolder folder("null-result");
    EXPECT_EQ(FindFreeReportName(folder.path().c_str(), "x.RAW.xml", nullptr), 1);
    EXPECT_TRUE(FolderContent(folder).empty());
}

// The base name and up to 2,999 fallbacks; the last one printed with six digits.
TEST(FindFreeReportName, ThreeThousandProbesAtMost) {
    TestFolder folder("exhausted");
    const char* baseName = "CAP0FFFFF.ISO.xml";
    ASSERT_TRUE(MakeFile(folder / baseName, 0));
    const int32_t seed = FallbackNameSeed(baseName);
    // The base name is probe 0 and this loop takes probes 1 to 2998, which leaves just number 2999
    // free. 0xFFFFF + 2999 = 0x100BB6, the name expected below.
    for (int probe = 1; probe < kMaxReportNameProbes - 1; ++probe) {
        char name[kFallbackNameSize];
        FormatFallbackName(seed, probe, name);
        ASSERT_TRUE(MakeFile(folder / name, 0)) << name;
    }
    ResultBuffer result;
    ASSERT_EQ(FindFreeReportName(folder.path().c_str(), baseName, result.bytes), 1);
    EXPECT_STREQ(result.bytes, "MRV100BB6.iso.xml");

    // Takes the last free name, so the next search runs through its whole range and must give 0.
    ASSERT_TRUE(MakeFile(folder / "MRV100BB6.iso.xml", 0));
    ResultBuffer none;
    EXPECT_EQ(FindFreeReportName(folder.path().c_str(), baseName, none.bytes), 0);
    EXPECT_TRUE(none.Untouched());
    // 1 base name + 2998 fallbacks + the last one = 3000 files: the failed search added none.
    EXPECT_EQ(FolderContent(folder).size(), size_t(kMaxReportNameProbes));
}

// Any failure but an existing file ends the search at once.
TEST(FindFreeReportName, OtherFailuresStopAtTheFirstProbe) {
    TestFolder folder("other-failure");
    struct {
        const char* what;
        std::string folder;
        const char* baseName;
    } cases[] = {
        {"missing folder", folder / "missing\\", "CAP0001F.ISO.xml"},
        // The fallback names would be free here: only stopping gives 0.
        {"invalid base name", folder.path(), "CAP0<01F.ISO.xml"},
    };
    for (const auto& c : cases) {
        ResultBuffer result;
        EXPECT_EQ(FindFreeReportName(c.folder.c_str(), c.baseName, result.bytes), 0) << c.what;
        EXPECT_TRUE(result.Untouched()) << c.what;
    }
    EXPECT_TRUE(FolderContent(folder).empty());
}

TEST(FindFreeReportName, ProbeIsExclusiveAgainstAnOpenFile) {
    // A file held open is still an existing file: the search moves on.
    TestFolder folder("held");
    // Share mode 0 refuses other opens while the handle lives, yet the search must treat this as a
    // taken name and not as a failure that ends it. Being declared after folder, the handle is
    // closed before the folder object is destroyed.
    const kw::UniqueFile held(CreateFileA((folder / "Track01.RAW.xml").c_str(), GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(held.Get(), INVALID_HANDLE_VALUE);
    ResultBuffer result;
    EXPECT_EQ(FindFreeReportName(folder.path().c_str(), "Track01.RAW.xml", result.bytes), 1);
    EXPECT_STREQ(result.bytes, "MRV00001.iso.xml");
}

} // namespace

namespace {

// A finished report, open for the move, in folder.
kw::UniqueFile FinishedReport(const TestFolder& folder, const char* text) {
    kw::UniqueFile file(CreateFileA((folder / "~draft.tmp").c_str(), GENERIC_WRITE | DELETE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) {
        WriteFile(file.Get(), text, DWORD(strlen(text)), &written, nullptr);
    }
    return file;
}

} // namespace

// The report takes the first name of its sequence free at the moment of the
// move; whatever holds a taken name (a file, a folder) stays as it was.
TEST(PlaceReportFile, MovesToTheFirstNameFreeAtTheMoment) {
    struct {
        const char* what;
        std::set<std::string> takenFiles;
        const char* takenFolder;
        const char* placed;
    } cases[] = {
        {"base name free", {}, nullptr, "CAP0001F.ISO.xml"},
        {"base name a file", {"CAP0001F.ISO.xml"}, nullptr, "MRV00020.iso.xml"},
        {"base name a folder", {}, "CAP0001F.ISO.xml", "MRV00020.iso.xml"},
        {"base and first fallback", {"CAP0001F.ISO.xml"}, "MRV00020.iso.xml", "MRV00021.iso.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder folder((std::string("place-") + std::to_string(&c - cases)).c_str());
        for (const std::string& name : c.takenFiles) {
            ASSERT_TRUE(MakeFileWithText(folder / name, "taken"));
        }
        if (c.takenFolder != nullptr) {
            ASSERT_TRUE(CreateDirectoryA((folder / c.takenFolder).c_str(), nullptr));
        }
        kw::UniqueFile report = FinishedReport(folder, "mine");
        ASSERT_TRUE(report.IsValid());
        ResultBuffer result;
        ASSERT_EQ(PlaceReportFile(report.Get(), "CAP0001F.ISO.xml", result.bytes), 1);
        report.Reset();
        if (c.takenFolder != nullptr) {
            RemoveDirectoryA((folder / c.takenFolder).c_str());
        }
        EXPECT_STREQ(result.bytes, c.placed);
        EXPECT_EQ(ReadWholeFile(folder / c.placed), "mine");
        for (const std::string& name : c.takenFiles) {
            EXPECT_EQ(ReadWholeFile(folder / name), "taken");
        }
    }
}

TEST(PlaceReportFile, WhenTheWholeSequenceIsTakenTheReportStaysWhereItIs) {
    TestFolder folder("place-all-taken");
    ASSERT_TRUE(MakeFileWithText(folder / "Track01.RAW.xml", "taken"));
    for (int probe = 1; probe < kMaxReportNameProbes; ++probe) {
        char name[kFallbackNameSize];
        FormatFallbackName(0, probe, name);
        ASSERT_TRUE(MakeFileWithText(folder / name, "taken"));
    }
    kw::UniqueFile report = FinishedReport(folder, "mine");
    ASSERT_TRUE(report.IsValid());
    ResultBuffer result;
    EXPECT_EQ(PlaceReportFile(report.Get(), "Track01.RAW.xml", result.bytes), 0);
    EXPECT_TRUE(result.Untouched());
    report.Reset();
    EXPECT_EQ(ReadWholeFile(folder / "~draft.tmp"), "mine");
    EXPECT_EQ(FolderContent(folder).size(), size_t(kMaxReportNameProbes) + 1);
}
