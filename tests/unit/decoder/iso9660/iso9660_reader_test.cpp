#include "decoder/iso9660/iso9660_reader.h"
#include "iso_hostile_shapes.h"
#include "iso_image_builder.h"
#include "../listing_paths.h"

#include "decoder/image/listing_xml.h"
#include "decoder/image/read_ahead_source.h"
#include "report/xml_escape.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>

namespace {

constexpr uint32_t kRoot = 20;

RecordSpec File(const std::string& name, uint32_t size, uint8_t flags = 0) {
    RecordSpec r;
    r.name = name;
    r.extent = 30;
    r.size = size;
    r.flags = flags;
    return r;
}

RecordSpec Dir(const std::string& name, uint32_t extent, uint32_t size = 2048) {
    RecordSpec r;
    r.name = name;
    r.extent = extent;
    r.size = size;
    r.flags = kDirFlag;
    return r;
}

IsoImageBuilder PrimaryOnly(uint32_t sectors = 40) {
    IsoImageBuilder b(sectors);
    b.Descriptor(16, 1, kRoot, 2048);
    b.Terminator(17);
    return b;
}

DiscListing Read(const std::vector<uint8_t>& bytes, bool expectVolume = true) {
    MemoryByteSource source(bytes.data(), bytes.size());
    DiscListing listing;
    EXPECT_EQ(ReadIso9660Listing(source, listing), expectVolume);
    return listing;
}

const DiscDirectory* FindDirectory(const DiscListing& listing, const std::string& path) {
    for (const DiscDirectory& d : listing.directories) {
        if (d.path == path) {
            return &d;
        }
    }
    return nullptr;
}

TEST(Iso9660Reader, ListsDirectoriesDepthFirstWithVersionAndTrailingDotRemoved) {
    IsoImageBuilder b = PrimaryOnly();
    b.Directory(kRoot, kRoot, {Dir("A", 21), File("README.TXT;1", 1234), Dir("B", 23)});
    b.Directory(21, kRoot, {File("NOEXT.;1", 5), Dir("DEEP", 22)});
    b.Directory(22, 21, {File("X.BIN;1", 7)});
    b.Directory(23, kRoot, {File("Y;12", 0)});
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, 0u);
    EXPECT_EQ(listing.volumeIdentifier, "TESTVOL");
    const std::vector<std::string> expected = {
        "\\",        "\\|README.TXT|1234", "\\A", "\\A|NOEXT|5",
        "\\A\\DEEP", "\\A\\DEEP|X.BIN|7",  "\\B", "\\B|Y|0"};
    EXPECT_EQ(Paths(listing), expected);
}

TEST(Iso9660Reader, AppliesTheGmtOffsetOfVolumeAndRecordDates) {
    IsoImageBuilder b = PrimaryOnly();
    RecordSpec f = File("F;1", 1);
    const uint8_t date[7] = {124, 1, 1, 0, 30, 0, static_cast<uint8_t>(4)}; // 00:30 at +01:00
    std::memcpy(f.date, date, 7);
    b.Directory(kRoot, kRoot, {f});
    const DiscListing listing = Read(b.bytes);
    ASSERT_TRUE(listing.creationTime.has_value());
    EXPECT_EQ(listing.creationTime->hour, 13); // 14:07 at +01:00
    ASSERT_EQ(listing.directories.at(0).files.size(), 1u);
    const DiscTime t = listing.directories[0].files[0].time.value();
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute}),
              std::vector<int>({2023, 12, 31, 23, 30}));
}

TEST(Iso9660Reader, ListsHiddenAndAssociatedFilesWithTheirFlags) {
    IsoImageBuilder b = PrimaryOnly();
    b.Directory(kRoot, kRoot, {File("HIDDEN;1", 1, 0x01), File("ASSOC;1", 2, 0x04)});
    const DiscListing listing = Read(b.bytes);
    const auto& files = listing.directories.at(0).files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].hidden);
    EXPECT_TRUE(files[1].associated);
}

TEST(Iso9660Reader, AddsTheExtentsOfAMultiExtentFilePastFourGiB) {
    IsoImageBuilder b = PrimaryOnly();
    b.Directory(kRoot, kRoot,
                {File("BIG;1", 0xFFFFF800u, 0x80), File("BIG;1", 0xFFFFF800u, 0x80),
                 File("BIG;1", 1000), File("AFTER;1", 3)});
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, 0u);
    const std::vector<std::string> expected = {"\\", "\\|BIG|8589931496", "\\|AFTER|3"};
    EXPECT_EQ(Paths(listing), expected);
}

TEST(Iso9660Reader, PrefersJolietNamesAndDecodesUtf16Pairs) {
    IsoImageBuilder b = PrimaryOnly();
    b.Joliet(17, 24, 2048);
    b.Terminator(18);
    b.Directory(kRoot, kRoot, {File("ISO.TXT;1", 1)});
    // "ü 😀;1": U+00FC, blank, the pair D83D DE00, then ";1".
    const std::string joliet("\x00\xFC\x00\x20\xD8\x3D\xDE\x00\x00;\x00\x31", 12);
    RecordSpec lone = File(std::string("\xD8\x00\x00x", 4), 2); // lone high surrogate
    b.Directory(24, 24, {File(joliet, 1), lone});
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.volumeIdentifier, "JVOL");
    const std::vector<std::string> expected = {"\\", "\\|\xC3\xBC \xF0\x9F\x98\x80|1",
                                               "\\|\xEF\xBF\xBDx|2"};
    EXPECT_EQ(Paths(listing), expected);
}

TEST(Iso9660Reader, ReadsRockRidgeNamesAcrossContinuationAreas) {
    IsoImageBuilder b = PrimaryOnly();
    RecordSpec f = File("LONGNA~1.TXT;1", 9);
    f.systemUse = Concat({NmEntry("a long ", 0x01), CeEntry(25, 100, 40)});
    b.Directory(kRoot, kRoot, {f}, SpEntry());
    const auto tail = NmEntry("name & more.txt");
    std::memcpy(b.Sector(25) + 100, tail.data(), tail.size());
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, 0u);
    const std::vector<std::string> expected = {"\\", "\\|a long name & more.txt|9"};
    EXPECT_EQ(Paths(listing), expected);
}

// Through a source with one small window the continuation's read takes the
// window the record lies in: the record's own fields and the records after
// it must still be read from the directory, not from the continuation area.
TEST(Iso9660Reader, ReadsARecordWholeWhenItsContinuationTakesTheWindow) {
    IsoImageBuilder b = PrimaryOnly();
    RecordSpec f = File("LONGNA~1.TXT;1", 9);
    f.systemUse = Concat({NmEntry("a long ", 0x01), CeEntry(25, 100, 40)});
    RecordSpec moved = File("MOVED;1", 0);
    moved.systemUse = Concat({NmEntry("moved"), ClEntry(26)});
    b.Directory(kRoot, kRoot, {f, File("AFTER.TXT;1", 5), moved, File("LAST.TXT;1", 7)}, SpEntry());
    b.Directory(26, kRoot, {File("IN.TXT;1", 3)});
    const auto tail = NmEntry("name & more.txt");
    std::memcpy(b.Sector(25) + 100, tail.data(), tail.size());
    const MemoryByteSource memory(b.bytes.data(), b.bytes.size());
    const ReadAheadSource oneWindow(memory, 4096, 1);
    DiscListing listing;
    ASSERT_TRUE(ReadIso9660Listing(oneWindow, listing));
    EXPECT_EQ(listing.gaps, 0u);
    const std::vector<std::string> expected = {"\\",
                                               "\\|a long name & more.txt|9",
                                               "\\|AFTER.TXT|5",
                                               "\\|LAST.TXT|7",
                                               "\\moved",
                                               "\\moved|IN.TXT|3"};
    EXPECT_EQ(Paths(listing), expected);
}

TEST(Iso9660Reader, FollowsRockRidgeRelocationAndHidesTheMovedOriginal) {
    IsoImageBuilder b = PrimaryOnly();
    RecordSpec moved = File("DEEP;1", 0);
    moved.systemUse = Concat({NmEntry("deep"), ClEntry(22)});
    RecordSpec original = Dir("DEEP", 22);
    original.systemUse = Concat({NmEntry("deep"), ReEntry()});
    b.Directory(kRoot, kRoot, {Dir("RR_MOVED", 21), Dir("A", 23)}, SpEntry());
    b.Directory(21, kRoot, {original});
    b.Directory(22, 21, {File("IN.TXT;1", 4)});
    b.Directory(23, kRoot, {moved});
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, 0u);
    ASSERT_NE(FindDirectory(listing, "\\A\\deep"), nullptr);
    EXPECT_EQ(FindDirectory(listing, "\\A\\deep")->files.at(0).name, "IN.TXT");
    EXPECT_EQ(FindDirectory(listing, "\\RR_MOVED\\deep"), nullptr);
    EXPECT_EQ(FindDirectory(listing, "\\RR_MOVED"), nullptr); // only moved-away entries

    b.Directory(21, kRoot, {original, File("USER.TXT;1", 1)});
    const DiscListing withFile = Read(b.bytes);
    ASSERT_NE(FindDirectory(withFile, "\\RR_MOVED"), nullptr);
    EXPECT_EQ(FindDirectory(withFile, "\\RR_MOVED")->files.size(), 1u);
}

TEST(Iso9660Reader, ReportsTheRealSizeOfACompressedFile) {
    IsoImageBuilder b = PrimaryOnly();
    RecordSpec f = File("BIG.BIN;1", 3881);
    // ZF: algorithm "pz", header 16 bytes, blocks of 2^15, real size 1,200,000.
    f.systemUse = {'Z', 'F', 16, 1, 'p', 'z', 4, 15, 0x80, 0x4F, 0x12, 0, 0, 0x12, 0x4F, 0x80};
    b.Directory(kRoot, kRoot, {f, File("PLAIN.TXT;1", 5)}, SpEntry());
    const std::vector<std::string> expected = {"\\", "\\|BIG.BIN|1200000", "\\|PLAIN.TXT|5"};
    EXPECT_EQ(Paths(Read(b.bytes)), expected);
}

TEST(Iso9660Reader, TakesTheRootTimeFromItsOwnDotRecord) {
    struct Case {
        const char* what;
        uint8_t dotYear; // years since 1900; 0 month makes the date garbage
        uint8_t dotMonth;
        int expectedYear;
    };
    const Case cases[] = {
        {"the copy in the descriptor says 1969", 124, 3, 2024},
        {"the dot record's date is garbage", 124, 0, 1969},
    };
    for (const Case& c : cases) {
        IsoImageBuilder b = PrimaryOnly();
        b.Directory(kRoot, kRoot, {});
        b.Sector(16)[156 + 18] = 69;
        b.Sector(kRoot)[18] = c.dotYear;
        b.Sector(kRoot)[19] = c.dotMonth;
        const DiscListing listing = Read(b.bytes);
        ASSERT_TRUE(listing.directories.at(0).time.has_value()) << c.what;
        EXPECT_EQ(listing.directories[0].time->year, c.expectedYear) << c.what;
    }
}

// The new session of an appended disc alone: its extents count from the
// disc's start, 1,000 sectors before the image's; files of the earlier
// session are named but their data is not in the image.
TEST(Iso9660Reader, ListsALaterSessionCapturedAlone) {
    IsoImageBuilder b(40);
    b.discOffset = 1000;
    b.Descriptor(16, 1, 1020, 2048);
    b.Terminator(17);
    RecordSpec name = File("LONGNAME.TXT;1", 4);
    name.systemUse = Concat({NmEntry("long ", 0x01), CeEntry(1025, 0, 10)});
    b.Directory(20, 1020, {File("OLD.TXT;1", 1), Dir("NEW", 1021), name}, SpEntry());
    b.Directory(21, 1020, {File("IN.TXT;1", 3)});
    const auto tail = NmEntry("name");
    std::memcpy(b.Sector(25), tail.data(), tail.size());
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, 0u);
    const std::vector<std::string> expected = {"\\", "\\|OLD.TXT|1", "\\|long name|4", "\\NEW",
                                               "\\NEW|IN.TXT|3"};
    EXPECT_EQ(Paths(listing), expected);
}

// A capture of the whole disc: the session a drive shows is the last one.
TEST(Iso9660Reader, ListsTheLastSessionOfAWholeDisc) {
    struct Case {
        const char* what;
        bool secondSession;
        const char* volume;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"second session after a gap", true, "SECOND", {"\\", "\\|OLD.TXT|1", "\\|NEW.TXT|2"}},
        // An image file burnt in the only session is data, not a session.
        {"image file inside the session", false, "FIRST", {"\\", "\\|INNER.ISO|163840"}},
    };
    for (const Case& c : cases) {
        IsoImageBuilder b(160);
        b.Descriptor(16, 1, 20, 2048, "FIRST");
        b.Terminator(17);
        RecordSpec inner = File("INNER.ISO;1", 80 * 2048);
        inner.extent = 40;
        b.Directory(20, 20, {c.secondSession ? File("OLD.TXT;1", 1) : inner});
        // The inner image's descriptors, at its own sector 16.
        b.Descriptor(56, 1, 60, 2048, "INNER");
        b.Terminator(57);
        b.Directory(60, 60, {File("X.TXT;1", 9)});
        if (c.secondSession) {
            IsoImageBuilder::Both32(b.Sector(16) + 80, 100); // the first session's end
            b.Descriptor(126, 1, 130, 2048, "SECOND");       // after a gap of 10 sectors
            b.Terminator(127);
            b.Directory(130, 130, {File("OLD.TXT;1", 1), File("NEW.TXT;1", 2)});
        }
        const DiscListing listing = Read(b.bytes);
        EXPECT_EQ(listing.gaps, 0u) << c.what;
        EXPECT_EQ(listing.volumeIdentifier, c.volume) << c.what;
        EXPECT_EQ(Paths(listing), c.expected) << c.what;
    }
}

RecordSpec At(RecordSpec r, uint32_t extent) {
    r.extent = extent;
    return r;
}

// Joliet at sector 24 and the primary tree at 20 name the same disc; a writer
// hid some of it from one tree or the other.
IsoImageBuilder JolietAndPrimary() {
    IsoImageBuilder b(60);
    b.Descriptor(16, 1, kRoot, 2048);
    b.Joliet(17, 24, 2048);
    b.Terminator(18);
    return b;
}

// Joliet hides files and names folders otherwise than the primary tree.
std::vector<uint8_t> LesserTreeImage() {
    IsoImageBuilder b = JolietAndPrimary();
    b.Directory(24, 24,
                {At(File(Ucs2("Read Me.txt;1"), 5), 40), Dir(Ucs2("docs"), 25),
                 Dir(Ucs2("Long Directory Name"), 26), Dir(Ucs2("Empty Folder"), 27)});
    b.Directory(25, 24, {At(File(Ucs2("moved.txt;1"), 9), 44)});
    b.Directory(26, 24, {At(File(Ucs2("inside.txt;1"), 3), 42)});
    b.Directory(27, 24, {});
    b.Directory(kRoot, kRoot,
                {At(File("READ_ME.TXT;1", 5), 40), At(File("SECRET.TXT;1", 7), 41),
                 At(File("MOVED.TXT;1", 9), 44), Dir("DOCS", 21), Dir("EMPTY_FO", 22),
                 Dir("LONG_DIR", 23), Dir("HIDDEN", 28)});
    b.Directory(21, kRoot, {At(File("DOCS.TXT;1", 2), 45)});
    b.Directory(22, kRoot, {});
    b.Directory(23, kRoot, {At(File("INSIDE.TXT;1", 3), 42), At(File("ALSO.TXT;1", 1), 43)});
    b.Directory(28, kRoot, {At(File("DEEP.TXT;1", 4), 46)});
    return b.bytes;
}

TEST(Iso9660Reader, ListsFilesThatOnlyALesserTreeNames) {
    const DiscListing listing = Read(LesserTreeImage());
    EXPECT_EQ(listing.gaps, 0u);
    // Joliet's names and paths where Joliet names a file; the primary tree's
    // for what Joliet hides. A file both name in different folders is listed
    // once, where the preferred tree has it.
    const std::vector<std::string> expected = {"\\",
                                               "\\|Read Me.txt|5",
                                               "\\|SECRET.TXT|7",
                                               "\\docs",
                                               "\\docs|moved.txt|9",
                                               "\\docs|DOCS.TXT|2",
                                               "\\Long Directory Name",
                                               "\\Long Directory Name|inside.txt|3",
                                               "\\Long Directory Name|ALSO.TXT|1",
                                               "\\Empty Folder",
                                               "\\HIDDEN",
                                               "\\HIDDEN|DEEP.TXT|4"};
    EXPECT_EQ(Paths(listing), expected);
}

// Trees read in turn through one small window: each walker's bytes are gone
// once another tree was read, directories peeked at for pairing included.
TEST(Iso9660Reader, ListsEveryTreeAsFromMemoryThroughOneSmallWindow) {
    // Folders named apart, paired by their data: each tree's is peeked at,
    // then read, with the other tree's read between.
    IsoImageBuilder peeked = JolietAndPrimary();
    peeked.Directory(24, 24, {Dir(Ucs2("folder"), 25)});
    peeked.Directory(25, 24, {At(File(Ucs2("both.txt;1"), 5), 40)});
    peeked.Directory(kRoot, kRoot, {Dir("FOLDER_1", 21)});
    peeked.Directory(21, kRoot, {At(File("BOTH.TXT;1", 5), 40), At(File("ONLY.TXT;1", 7), 41)});
    for (const std::vector<uint8_t>& image : {LesserTreeImage(), peeked.bytes}) {
        const MemoryByteSource memory(image.data(), image.size());
        const ReadAheadSource oneWindow(memory, 4096, 1);
        DiscListing listing;
        ASSERT_TRUE(ReadIso9660Listing(oneWindow, listing));
        EXPECT_EQ(Paths(listing), Paths(Read(image)));
        EXPECT_GT(Paths(listing).size(), 3u);
    }
}

// Takes the listing as the reader passes it on, in the form Paths gives.
class RecordingSink final : public ListingSink {
public:
    std::vector<std::string> lines;
    size_t headers = 0, open = 0, files = 0;
    bool keepLines = true;

    void Header(const std::string&, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {
        ++headers;
    }
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>&) override {
        EXPECT_EQ(open++, 0u) << path;
        m_path = path;
        if (keepLines) {
            lines.push_back(path);
        }
    }
    void File(const DiscFile& file) override {
        EXPECT_EQ(open, 1u) << file.name;
        ++files;
        if (keepLines) {
            lines.push_back(m_path + "|" + file.name + "|" + std::to_string(file.size));
        }
    }
    void EndDirectory() override { --open; }

private:
    std::string m_path;
};

// A union of trees goes out directory by directory as it is read, the same
// listing as one read whole: a file a lesser tree names in an earlier
// directory than the preferred tree is still listed only where the preferred
// tree has it.
TEST(Iso9660Reader, PassesTheUnionOfTreesToASinkAsItReads) {
    IsoImageBuilder b = JolietAndPrimary();
    b.Directory(24, 24, {At(File(Ucs2("a.txt;1"), 5), 40), Dir(Ucs2("later"), 25)});
    b.Directory(25, 24, {At(File(Ucs2("moved.txt;1"), 9), 44)});
    b.Directory(kRoot, kRoot,
                {At(File("A.TXT;1", 5), 40), At(File("MOVED.TXT;1", 9), 44),
                 At(File("ONLY.TXT;1", 7), 41), Dir("LATER", 21)});
    b.Directory(21, kRoot, {At(File("ONLY.TXT;1", 7), 41), At(File("MOVED.TXT;1", 9), 44)});
    MemoryByteSource source(b.bytes.data(), b.bytes.size());
    DiscListing listing;
    RecordingSink sink;
    listing.sink = &sink;
    ASSERT_TRUE(ReadIso9660Listing(source, listing));
    EXPECT_EQ(listing.gaps, 0u);
    EXPECT_TRUE(listing.directories.empty());
    EXPECT_EQ(listing.directoryCount, 2u);
    EXPECT_EQ(sink.headers, 1u);
    const std::vector<std::string> expected = {"\\", "\\|a.txt|5", "\\|ONLY.TXT|7", "\\later",
                                               "\\later|moved.txt|9"};
    EXPECT_EQ(sink.lines, expected);
    EXPECT_EQ(Paths(Read(b.bytes)), expected);
}

// The preferred tree's table of what it names stays as the pre-pass left it
// while the listing is read: a file a lesser tree names beside files the
// preferred tree lists first is found in it wherever it sorts.
TEST(Iso9660Reader, FindsWhatThePreferredTreeNamesElsewhereWhateverItsPlace) {
    IsoImageBuilder b = JolietAndPrimary();
    std::vector<RecordSpec> joliet = {At(File(Ucs2("a.txt;1"), 1), 40),
                                      At(File(Ucs2("b.txt;1"), 1), 41), Dir(Ucs2("d"), 25)};
    std::vector<RecordSpec> inside, primaryInside;
    for (uint32_t i = 0; i < 6; ++i) {
        inside.push_back(At(File(Ucs2("f" + std::to_string(i) + ".txt;1"), 1), 42 + i));
        primaryInside.push_back(At(File("F" + std::to_string(i) + ".TXT;1", 1), 42 + i));
    }
    b.Directory(24, 24, joliet);
    b.Directory(25, 24, inside);
    b.Directory(kRoot, kRoot,
                {At(File("A.TXT;1", 1), 40), At(File("B.TXT;1", 1), 41),
                 At(File("F4.TXT;1", 1), 46), Dir("D", 21)});
    b.Directory(21, kRoot, primaryInside);
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, 0u);
    std::vector<std::string> expected = {"\\", "\\|a.txt|1", "\\|b.txt|1", "\\d"};
    for (uint32_t i = 0; i < 6; ++i) {
        expected.push_back("\\d|f" + std::to_string(i) + ".txt|1");
    }
    EXPECT_EQ(Paths(listing), expected);
}

// What keeps a file from being listed twice is bounded: when the preferred
// tree's table of where its files lie, or the set of files listed from a
// lesser tree, would pass its bound, what only a lesser tree names is left
// out with the listing marked, never listed a second time.
TEST(Iso9660Reader, BoundsWhatItHoldsToListEachFileOnce) {
    IsoImageBuilder b = JolietAndPrimary();
    b.Directory(24, 24, {At(File(Ucs2("a.txt;1"), 1), 40), Dir(Ucs2("d"), 25)});
    b.Directory(25, 24, {At(File(Ucs2("f.txt;1"), 1), 45)});
    // The primary tree names f.txt in the root too, where Joliet doesn't.
    b.Directory(kRoot, kRoot,
                {At(File("A.TXT;1", 1), 40), At(File("F.TXT;1", 1), 45),
                 At(File("SECRET.TXT;1", 7), 41), Dir("D", 21)});
    b.Directory(21, kRoot, {At(File("F.TXT;1", 1), 45)});
    constexpr uint64_t kTwoKeys = 2 * 16; // the preferred tree names two files
    const uint32_t budget = static_cast<uint32_t>(ListingGap::ListingBudget);
    const std::vector<std::string> whole = {"\\", "\\|a.txt|1", "\\|SECRET.TXT|7", "\\d",
                                            "\\d|f.txt|1"};
    const std::vector<std::string> preferredOnly = {"\\", "\\|a.txt|1", "\\d", "\\d|f.txt|1"};
    struct BoundCase {
        const char* what;
        uint64_t dataKeyBytes;
        uint32_t gaps;
        std::vector<std::string> expected;
    };
    for (const BoundCase& c : {
             BoundCase{"room for all", Iso9660Limits{}.dataKeyBytes, 0, whole},
             BoundCase{"preferred tree's table full", kTwoKeys - 1, budget, preferredOnly},
             BoundCase{"lesser-only set full", kTwoKeys + 1, budget, preferredOnly},
         }) {
        MemoryByteSource source(b.bytes.data(), b.bytes.size());
        DiscListing listing;
        Iso9660Limits limits;
        limits.dataKeyBytes = c.dataKeyBytes;
        ASSERT_TRUE(ReadIso9660Listing(source, listing, nullptr, limits)) << c.what;
        EXPECT_EQ(listing.gaps, c.gaps) << c.what;
        EXPECT_EQ(Paths(listing), c.expected) << c.what;
    }
}

// A directory's path as the report writes it is at most 32 KiB: deeper ones
// are left out and the listing says so, so that a small image of long
// escaped names can't make a report thousands of times its size.
TEST(Iso9660Reader, LeavesOutDirectoriesWhosePathPassesTheBound) {
    // 30 levels of 221 tabs, 1,327 bytes a level once escaped: 24 fit.
    const DiscListing listing = Read(isotest::TabNameChainImage(30, 221, 1));
    // The leaves share one extent: a loop too.
    EXPECT_EQ(listing.gaps, static_cast<uint32_t>(ListingGap::ListingBudget) |
                                static_cast<uint32_t>(ListingGap::DirectoryLoop));
    size_t longest = 0;
    for (const DiscDirectory& d : listing.directories) {
        longest = std::max(longest, XmlAttributeEscapedLength(d.path));
    }
    EXPECT_EQ(longest, 24u * 1327);
    // Each of the 25 levels listed, and the empty leaf of all but the last.
    EXPECT_EQ(listing.directories.size(), 25u + 24u);
}

// Every byte that reaches an image in memory.
class ReadCounter final : public ByteSource {
public:
    explicit ReadCounter(const std::vector<uint8_t>& bytes) : m_image(bytes.data(), bytes.size()) {}
    uint64_t Size() const override { return m_image.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        read += length;
        ++reads;
        return m_image.ReadAt(offset, out, length);
    }
    mutable uint64_t read = 0;
    mutable uint64_t reads = 0;

private:
    MemoryByteSource m_image;
};

// The worst shapes built for the benchmark, small: each ends with the guard
// it must trip and reads no more than a few times the image's size.
TEST(Iso9660Reader, HostileShapesEndWithinTheirBounds) {
    auto bits = [](std::initializer_list<ListingGap> gaps) {
        uint32_t all = 0;
        for (ListingGap g : gaps) {
            all |= static_cast<uint32_t>(g);
        }
        return all;
    };
    struct ShapeCase {
        const char* what;
        std::vector<uint8_t> image;
        uint32_t gaps;
    };
    const ShapeCase cases[] = {
        {"tab names under tab names", isotest::TabNameChainImage(30, 221, 4),
         bits({ListingGap::ListingBudget, ListingGap::DirectoryLoop})},
        {"every ancestor named again", isotest::AncestorLoopImage(40),
         bits({ListingGap::DirectoryLoop})},
        {"a chain past the depth limit", isotest::DeepChainImage(1002, 1),
         bits({ListingGap::DepthLimit})},
        {"a multi-extent chain without end", isotest::MultiExtentChainImage(2000, false),
         bits({ListingGap::BrokenMultiExtentFile})},
        {"trees whose directories don't pair", isotest::UnpairedTreesImage(200, 8),
         bits({ListingGap::DirectoryLoop})},
        {"one continuation area for all", isotest::SharedContinuationImage(2000),
         bits({ListingGap::ReadBudget})},
    };
    for (const ShapeCase& c : cases) {
        ReadCounter image(c.image);
        DiscListing listing;
        RecordingSink sink;
        sink.keepLines = false;
        listing.sink = &sink;
        ASSERT_TRUE(ReadIso9660Listing(image, listing)) << c.what;
        EXPECT_EQ(listing.gaps, c.gaps) << c.what;
        EXPECT_LE(image.read, 4 * c.image.size()) << c.what;
    }
}

// Directories packed together but named in shuffled order: the walk tells
// the image where they lie, and the decoder's source reads many in one read,
// not one read each. A source that ignores the hints lists the same.
TEST(Iso9660Reader, ReadsNeighbouringDirectoriesTogether) {
    const std::vector<uint8_t> bytes = isotest::ShuffledDirectoriesImage(10000);
    const DiscListing plain = Read(bytes);
    ReadCounter image(bytes);
    const ReadAheadSource cached(image, 256 * 1024, 16);
    DiscListing listing;
    ASSERT_TRUE(ReadIso9660Listing(cached, listing));
    EXPECT_EQ(listing.gaps, 0u);
    EXPECT_EQ(listing.directories.size(), 10001u);
    EXPECT_EQ(BuildListingDocument(listing, "E"), BuildListingDocument(plain, "E"));
    EXPECT_LT(image.reads, 10000u / 16);
    EXPECT_LT(image.read, 2 * bytes.size());
}

// Directories packed together but named in shuffled order: through the
// windows the decoder reads with, each directory read alone read its whole
// window.
TEST(Iso9660Reader, DirectoriesInShuffledOrderCostAFewTimesTheirBytes) {
    const std::vector<uint8_t> bytes = isotest::ShuffledDirectoriesImage(10000);
    const DiscListing plain = Read(bytes);
    ReadCounter image(bytes);
    const ReadAheadSource cached(image, 256 * 1024, 16);
    DiscListing listing;
    ASSERT_TRUE(ReadIso9660Listing(cached, listing));
    EXPECT_EQ(listing.gaps, 0u);
    EXPECT_EQ(Paths(listing), Paths(plain));
    EXPECT_EQ(listing.directories.size(), 10001u);
    // A window each was 1.9 GB for this 21 MB image.
    EXPECT_LT(image.read, 6 * bytes.size()) << bytes.size();
}

// Files without data share no location (writers give them all one extent):
// paired by name, then in order, and added only beyond what the preferred
// tree's directory holds.
TEST(Iso9660Reader, PairsFilesWithoutDataByNameThenInOrder) {
    struct Case {
        const char* what;
        std::vector<RecordSpec> primary;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same names in capitals",
         {File("ZERO.TXT;1", 0), File("EMPTY.TXT;1", 0)},
         {"\\", "\\|empty.txt|0", "\\|zero.txt|0"}},
        {"8.3 forms, paired in order",
         {File("EMPTY_ON.TXT;1", 0), File("ZERO_TWO.TXT;1", 0)},
         {"\\", "\\|empty.txt|0", "\\|zero.txt|0"}},
        {"one more than Joliet names",
         {File("EMPTY.TXT;1", 0), File("GHOST.;1", 0), File("ZERO.TXT;1", 0)},
         {"\\", "\\|empty.txt|0", "\\|zero.txt|0", "\\|GHOST|0"}},
    };
    for (const Case& c : cases) {
        IsoImageBuilder b = JolietAndPrimary();
        b.Directory(24, 24, {File(Ucs2("empty.txt;1"), 0), File(Ucs2("zero.txt;1"), 0)});
        b.Directory(kRoot, kRoot, c.primary);
        const DiscListing listing = Read(b.bytes);
        EXPECT_EQ(listing.gaps, 0u) << c.what;
        EXPECT_EQ(Paths(listing), c.expected) << c.what;
    }
}

TEST(Iso9660Reader, TakesTheRealSizeOfACompressedFileFromRockRidgeUnderJolietNames) {
    IsoImageBuilder b = JolietAndPrimary();
    b.Directory(24, 24, {At(File(Ucs2("big.bin;1"), 3881), 40)});
    RecordSpec f = At(File("BIG.BIN;1", 3881), 40);
    f.systemUse = {'Z', 'F', 16, 1, 'p', 'z', 4, 15, 0x80, 0x4F, 0x12, 0, 0, 0x12, 0x4F, 0x80};
    b.Directory(kRoot, kRoot, {f}, SpEntry());
    const std::vector<std::string> expected = {"\\", "\\|big.bin|1200000"};
    EXPECT_EQ(Paths(Read(b.bytes)), expected);
}

// A bridge disc's UDF tree names some of the data: every tree whose names say
// something of their own tells it its names, for all the data, so that they
// are compared with UDF's; the files keep their names.
TEST(Iso9660Reader, TellsABetterTreeEveryTreesNamesForTheData) {
    struct Named final : NamedData {
        bool Names(const DataLocation& l) const override { return l == DataLocation{40, 100}; }
        void OtherName(const char* folder, const std::string& path, const DiscFile& file,
                       const DataLocation& l) const override {
            told.push_back(std::string(folder) + "|" + path + "|" + file.name + "|" +
                           std::to_string(l.sector) + "|" + std::to_string(l.size));
        }
        mutable std::vector<std::string> told;
    };
    IsoImageBuilder b = JolietAndPrimary();
    b.Directory(24, 24,
                {At(File(Ucs2("known.bin;1"), 100), 40), At(File(Ucs2("other.bin;1"), 200), 41),
                 At(File(Ucs2("empty;1"), 0), 43), At(File(Ucs2("parts;1"), 2048, 0x80), 44),
                 At(File(Ucs2("parts;1"), 50), 45)});
    b.Directory(kRoot, kRoot,
                {At(File("KNOWN.BIN;1", 100), 40), At(File("OTHER.BIN;1", 200), 41),
                 At(File("EMPTY;1", 0), 43), At(File("PARTS;1", 2048, 0x80), 44),
                 At(File("PARTS;1", 50), 45)});
    const std::vector<uint8_t> bytes = b.bytes;
    MemoryByteSource source(bytes.data(), bytes.size());
    DiscListing listing;
    DataLocations locations;
    const Named named;
    ASSERT_TRUE(ReadIso9660Listing(source, listing, locations, named));
    const std::vector<std::string> expected = {"\\", "\\|known.bin|100", "\\|other.bin|200",
                                               "\\|empty|0", "\\|parts|2098"};
    EXPECT_EQ(Paths(listing), expected);
    // The plain ISO 9660 tree's capital short forms say nothing of their own.
    const std::vector<std::string> told = {"\\[OTHER NAMES]\\Joliet|\\|known.bin|40|100",
                                           "\\[OTHER NAMES]\\Joliet|\\|other.bin|41|200",
                                           "\\[OTHER NAMES]\\Joliet|\\|empty|0|0",
                                           "\\[OTHER NAMES]\\Joliet|\\|parts|44|2098"};
    EXPECT_EQ(named.told, told);
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0].size(), 4u);
}

// The boot catalogue at sector 30 names a no-emulation image at 31 and, in a
// section, a 1.44 MB floppy image at 35.
IsoImageBuilder WithBootCatalog() {
    IsoImageBuilder b(60);
    b.Descriptor(16, 1, kRoot, 2048);
    uint8_t* br = b.Sector(17);
    br[0] = 0;
    std::memcpy(br + 1, "CD001", 5);
    br[6] = 1;
    std::memcpy(br + 7, "EL TORITO SPECIFICATION", 23);
    br[71] = 30;
    b.Terminator(18);
    uint8_t* cat = b.Sector(30);
    cat[0] = 1;
    cat[30] = 0x55;
    cat[31] = 0xAA;
    cat[32] = 0x88; // default entry: no emulation, 4 sectors of 512 bytes
    cat[32 + 6] = 4;
    cat[32 + 8] = 31;
    cat[64] = 0x91; // the final section header, one entry
    cat[64 + 2] = 1;
    cat[96] = 0x88;
    cat[96 + 1] = 2;
    cat[96 + 8] = 35;
    return b;
}

TEST(Iso9660Reader, ListsBootImagesNoTreeNamesUnderBoot) {
    struct Case {
        const char* what;
        std::vector<RecordSpec> root;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"both hidden",
         {},
         {"\\", "\\[BOOT]", "\\[BOOT]|Boot-NoEmul.img|2048", "\\[BOOT]|2-Boot-1.44M.img|1474560"}},
        {"the first named by a file",
         {At(File("BOOT.IMG;1", 2048), 31)},
         {"\\", "\\|BOOT.IMG|2048", "\\[BOOT]", "\\[BOOT]|2-Boot-1.44M.img|1474560"}},
        {"both named",
         {At(File("BOOT.IMG;1", 2048), 31), At(File("FLOPPY.IMG;1", 1474560), 35)},
         {"\\", "\\|BOOT.IMG|2048", "\\|FLOPPY.IMG|1474560"}},
    };
    for (const Case& c : cases) {
        IsoImageBuilder b = WithBootCatalog();
        b.Directory(kRoot, kRoot, c.root);
        const DiscListing listing = Read(b.bytes);
        EXPECT_EQ(listing.gaps, 0u) << c.what;
        EXPECT_EQ(Paths(listing), c.expected) << c.what;
    }
}

TEST(Iso9660Reader, ReadsTheIso9660_1999TreeWhenThereIsNoJolietOrRockRidge) {
    IsoImageBuilder b = PrimaryOnly();
    b.Descriptor(17, 2, 24, 2048, "ENHANCED", 2);
    b.Terminator(18);
    b.Directory(kRoot, kRoot, {File("SHORT.TXT;1", 1)});
    b.Directory(24, 24, {File("A long name.with.dots", 1)});
    const DiscListing listing = Read(b.bytes);
    const std::vector<std::string> expected = {"\\", "\\|A long name.with.dots|1"};
    EXPECT_EQ(Paths(listing), expected);
}

TEST(Iso9660Reader, FindsNoVolumeWithoutDescriptors) {
    struct Case {
        const char* what;
        std::function<void(IsoImageBuilder&)> make;
    };
    const Case cases[] = {
        {"zero-filled image", [](IsoImageBuilder&) {}},
        {"only a terminator", [](IsoImageBuilder& b) { b.Terminator(16); }},
        {"descriptor without root record",
         [](IsoImageBuilder& b) {
             b.Descriptor(16, 1, kRoot, 2048);
             b.Sector(16)[156] = 0;
         }},
        // "CD001" followed by garbage: not an empty disc named after the garbage.
        {"descriptor version 0",
         [](IsoImageBuilder& b) { b.Descriptor(16, 1, kRoot, 2048, "G", 0); }},
        {"logical block size 512",
         [](IsoImageBuilder& b) {
             b.Descriptor(16, 1, kRoot, 2048);
             b.Sector(16)[129] = 0x02;
         }},
        {"root record that is a file's",
         [](IsoImageBuilder& b) {
             b.Descriptor(16, 1, kRoot, 2048);
             b.Sector(16)[156 + 25] = 0;
         }},
        {"root record with a name",
         [](IsoImageBuilder& b) {
             b.Descriptor(16, 1, kRoot, 2048);
             b.Sector(16)[156 + 32] = 5;
         }},
        {"Joliet descriptor of version 3 and no primary",
         [](IsoImageBuilder& b) {
             b.Joliet(16, kRoot, 2048);
             b.Sector(16)[6] = 3;
         }},
    };
    for (const Case& c : cases) {
        IsoImageBuilder b(40);
        c.make(b);
        MemoryByteSource source(b.bytes.data(), b.bytes.size());
        EXPECT_FALSE(HasIso9660Volume(source)) << c.what;
        DiscListing listing;
        EXPECT_FALSE(ReadIso9660Listing(source, listing)) << c.what;
    }
    const std::vector<uint8_t> tiny(16 * 2048 + 100, 0); // truncated mid-descriptor
    MemoryByteSource source(tiny.data(), tiny.size());
    EXPECT_FALSE(HasIso9660Volume(source));
}

// Each hostile image lists what can be read, says it is partial, and ends.
TEST(Iso9660Reader, HostileImagesGivePartialListings) {
    struct Case {
        const char* what;
        std::function<void(IsoImageBuilder&)> make;
        std::vector<std::string> expected;
        ListingGap why; // the one guard the case must trip
    };
    const Case cases[] = {
        {"record length below 34",
         [](IsoImageBuilder& b) {
             RecordSpec bad = File("BAD;1", 1);
             bad.lengthOverride = 20;
             b.Directory(kRoot, kRoot, {File("OK;1", 1), bad, File("LOST;1", 1)});
         },
         {"\\", "\\|OK|1"},
         ListingGap::BadRecordLength},
        {"name length past the record",
         [](IsoImageBuilder& b) {
             RecordSpec bad = File("BAD;1", 1);
             bad.nameLengthOverride = 200;
             b.Directory(kRoot, kRoot, {bad, File("NEXT;1", 2)});
         },
         {"\\", "\\|NEXT|2"},
         ListingGap::BadRecordLength},
        {"record running past its directory's extent",
         [](IsoImageBuilder& b) {
             b.Directory(kRoot, kRoot, {Dir("A", 21, 80)}); // ".", ".." and 12 bytes
             b.Directory(21, kRoot, {File("CUT.TXT;1", 1)});
         },
         {"\\", "\\A"},
         ListingGap::BadRecordLength},
        {"subdirectory extent outside the image",
         [](IsoImageBuilder& b) {
             b.Directory(kRoot, kRoot, {Dir("FAR", 900000), File("F;1", 1)});
         },
         {"\\", "\\|F|1", "\\FAR"},
         ListingGap::ExtentOutsideImage},
        {"directory length past the image end",
         [](IsoImageBuilder& b) { b.Directory(kRoot, kRoot, {Dir("HUGE", 39, 0xFFFFFFFFu)}); },
         {"\\", "\\HUGE"},
         ListingGap::ExtentOutsideImage},
        {"child pointing at the root",
         [](IsoImageBuilder& b) {
             b.Directory(kRoot, kRoot, {Dir("LOOP", kRoot), File("F;1", 1)});
         },
         {"\\", "\\|F|1", "\\LOOP"},
         ListingGap::DirectoryLoop},
        {"grandchild pointing at its parent",
         [](IsoImageBuilder& b) {
             b.Directory(kRoot, kRoot, {Dir("A", 21)});
             b.Directory(21, kRoot, {Dir("B", 21)});
         },
         {"\\", "\\A", "\\A\\B"},
         ListingGap::DirectoryLoop},
        {"Rock Ridge continuation pointing at itself",
         [](IsoImageBuilder& b) {
             RecordSpec f = File("F;1", 1);
             f.systemUse = Concat({NmEntry("x", 0x01), CeEntry(25, 0, 28)});
             b.Directory(kRoot, kRoot, {f}, SpEntry());
             const auto self = CeEntry(25, 0, 28);
             std::memcpy(b.Sector(25), self.data(), self.size());
         },
         {"\\", "\\|x|1"},
         ListingGap::ContinuationChain},
        {"continuation whose offset plus length overflows",
         [](IsoImageBuilder& b) {
             RecordSpec f = File("F;1", 1);
             f.systemUse = Concat({NmEntry("y", 0x01), CeEntry(25, 0xFFFFFFF0u, 0x20)});
             b.Directory(kRoot, kRoot, {f}, SpEntry());
         },
         {"\\", "\\|y|1"},
         ListingGap::ContinuationChain},
        {"continuation leaving its block",
         [](IsoImageBuilder& b) {
             RecordSpec f = File("F;1", 1);
             f.systemUse = Concat({NmEntry("z", 0x01), CeEntry(25, 2000, 100)});
             b.Directory(kRoot, kRoot, {f}, SpEntry());
         },
         {"\\", "\\|z|1"},
         ListingGap::ContinuationChain},
        {"relocation pointing back at the root",
         [](IsoImageBuilder& b) {
             RecordSpec f = File("C;1", 0);
             f.systemUse = ClEntry(kRoot);
             b.Directory(kRoot, kRoot, {f}, SpEntry());
         },
         {"\\", "\\C"},
         ListingGap::DirectoryLoop},
        {"multi-extent chain cut off by the directory end",
         [](IsoImageBuilder& b) { b.Directory(kRoot, kRoot, {File("M;1", 10, 0x80)}); },
         {"\\", "\\|M|10"},
         ListingGap::BrokenMultiExtentFile},
    };
    for (const Case& c : cases) {
        IsoImageBuilder b = PrimaryOnly();
        c.make(b);
        const DiscListing listing = Read(b.bytes);
        EXPECT_EQ(listing.gaps, static_cast<uint32_t>(c.why)) << c.what;
        EXPECT_EQ(Paths(listing), c.expected) << c.what;
    }
}

TEST(Iso9660Reader, RecordRunningPastItsSectorEndsTheSector) {
    IsoImageBuilder b = PrimaryOnly();
    size_t pos = b.Directory(kRoot, kRoot, {File("OK;1", 1)});
    RecordSpec pad = File(std::string(180, 'P'), 1); // 214 bytes a record
    int pads = 0;
    while (2048 - pos >= 250) {
        pos += IsoImageBuilder::WriteRecord(b.Sector(kRoot) + pos, pad);
        ++pads;
    }
    RecordSpec bad = File("BAD;1", 1);
    bad.lengthOverride = 250;
    IsoImageBuilder::WriteRecord(b.Sector(kRoot) + pos, bad);
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, static_cast<uint32_t>(ListingGap::BadRecordLength));
    const auto& files = listing.directories.at(0).files;
    ASSERT_EQ(files.size(), 1u + pads);
    EXPECT_EQ(files.back().name, pad.name);
}

TEST(Iso9660Reader, BoundsTheContinuationAreasReadForAllRecordsTogether) {
    // Fifty records share one 2,040-byte area: 102,000 bytes to read from an
    // image of 81,920; the names of the later records fall back to ISO 9660.
    IsoImageBuilder b = PrimaryOnly();
    std::vector<RecordSpec> records;
    for (int i = 0; i < 50; ++i) {
        RecordSpec f = File("F" + std::to_string(100 + i) + ";1", 1);
        f.systemUse = CeEntry(25, 0, 2040);
        records.push_back(f);
    }
    const size_t used =
        b.Directory(kRoot, kRoot, {records.begin(), records.begin() + 25}, SpEntry());
    ASSERT_LE(used, 2048u);
    b.Directory(21, kRoot, {records.begin() + 25, records.end()});
    RecordSpec more = Dir("MORE", 21);
    IsoImageBuilder::WriteRecord(b.Sector(kRoot) + used, more);
    const auto name = NmEntry("rock ridge name");
    std::memcpy(b.Sector(25), name.data(), name.size());
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, static_cast<uint32_t>(ListingGap::ReadBudget));
    EXPECT_EQ(listing.directories.at(0).files.at(0).name, "rock ridge name");
    ASSERT_NE(FindDirectory(listing, "\\MORE"), nullptr);
    EXPECT_EQ(FindDirectory(listing, "\\MORE")->files.back().name, "F149");
}

// Damage that SUSP readers must survive without losing the ISO name.
TEST(Iso9660Reader, BrokenSuspEntriesFallBackToTheIsoName) {
    const std::vector<std::vector<uint8_t>> areas = {
        {'N', 'M', 0, 1, 0, 'x'},       // entry length 0
        {'N', 'M', 60, 1, 0, 'x', 'y'}, // entry longer than the area
        NmEntry(""),                    // NM piece without bytes
    };
    for (const auto& area : areas) {
        IsoImageBuilder b = PrimaryOnly();
        RecordSpec f = File("ISONAME.TXT;1", 3);
        f.systemUse = area;
        b.Directory(kRoot, kRoot, {f}, SpEntry());
        const DiscListing listing = Read(b.bytes);
        ASSERT_EQ(listing.directories.at(0).files.size(), 1u);
        EXPECT_EQ(listing.directories[0].files[0].name, "ISONAME.TXT");
    }
}

TEST(Iso9660Reader, StopsAtADescriptorSetWithoutTerminator) {
    IsoImageBuilder b(400);
    for (uint32_t s = 16; s < 380; ++s) {
        b.Descriptor(s, 0, 0, 0); // boot records only, endlessly
    }
    b.Descriptor(390, 1, kRoot, 2048); // beyond the bound: not looked at
    MemoryByteSource source(b.bytes.data(), b.bytes.size());
    EXPECT_FALSE(HasIso9660Volume(source));
}

TEST(Iso9660Reader, BoundsTheDepthOfAChainOfDirectories) {
    constexpr uint32_t kLevels = 1200;
    IsoImageBuilder b(kRoot + kLevels + 2);
    b.Descriptor(16, 1, kRoot, 2048);
    b.Terminator(17);
    for (uint32_t i = 0; i < kLevels; ++i) {
        b.Directory(kRoot + i, i == 0 ? kRoot : kRoot + i - 1, {Dir("D", kRoot + i + 1)});
    }
    b.Directory(kRoot + kLevels, kRoot + kLevels - 1, {});
    const DiscListing listing = Read(b.bytes);
    EXPECT_EQ(listing.gaps, static_cast<uint32_t>(ListingGap::DepthLimit));
    EXPECT_EQ(listing.directories.size(), 1001u); // the root and 1000 levels below it
    EXPECT_EQ(listing.directories.back().path.size(), 2000u);
}

TEST(Iso9660Reader, GarbageRecordDatesGiveNoTime) {
    const uint8_t dates[][7] = {
        {124, 0, 5, 1, 1, 1, 0},  // month 0
        {124, 13, 5, 1, 1, 1, 0}, // month 13
        {124, 2, 30, 1, 1, 1, 0}, // 30 February
        {124, 3, 5, 24, 0, 0, 0}, // hour 24
    };
    for (const auto& date : dates) {
        IsoImageBuilder b = PrimaryOnly();
        RecordSpec f = File("F;1", 1);
        std::memcpy(f.date, date, 7);
        b.Directory(kRoot, kRoot, {f});
        const DiscListing listing = Read(b.bytes);
        ASSERT_EQ(listing.directories.at(0).files.size(), 1u);
        EXPECT_FALSE(listing.directories[0].files[0].time.has_value()) << int(date[1]);
    }
}

// A root directory of Rock Ridge named files over as many sectors as they need.
std::vector<uint8_t> ManyNamedFiles(uint32_t files, const std::string& name) {
    constexpr uint32_t kPerSector = 8;
    const uint32_t sectors = (files + kPerSector - 1) / kPerSector + 1;
    IsoImageBuilder b(kRoot + sectors + 1);
    b.Descriptor(16, 1, kRoot, sectors * 2048);
    b.Terminator(17);
    RecordSpec file = File("F;1", 1);
    file.systemUse = NmEntry(name);
    b.Directory(kRoot, kRoot, {}, SpEntry());
    uint8_t scratch[256];
    const size_t length = IsoImageBuilder::WriteRecord(scratch, file);
    for (uint32_t i = 0; i < files; ++i) {
        std::memcpy(b.Sector(kRoot + 1 + i / kPerSector) + (i % kPerSector) * length, scratch,
                    length);
    }
    return b.bytes;
}

// What the listing holds is counted as the report writes it: a tab is six
// bytes there, so names of tabs reach the bound sooner than names of letters
// of the same length.
TEST(Iso9660Reader, CountsWhatItHoldsAsEscapedText) {
    struct HeldCase {
        const char* what;
        char letter;
        uint32_t gaps;
    };
    for (const HeldCase& c :
         {HeldCase{"letters", 'a', 0},
          HeldCase{"tabs", '\t', static_cast<uint32_t>(ListingGap::ListingBudget)}}) {
        const DiscListing listing = Read(ManyNamedFiles(120000, std::string(200, c.letter)));
        EXPECT_EQ(listing.gaps, c.gaps) << c.what;
        if (c.gaps == 0) {
            ASSERT_EQ(listing.directories.size(), 1u) << c.what;
            EXPECT_EQ(listing.directories[0].files.size(), 120000u) << c.what;
        }
    }
}

// The files of the image passed through a sink, none of them kept.
size_t FilesThroughSink(const std::vector<uint8_t>& bytes, DiscListing& listing) {
    MemoryByteSource source(bytes.data(), bytes.size());
    RecordingSink sink;
    sink.keepLines = false;
    listing.sink = &sink;
    EXPECT_TRUE(ReadIso9660Listing(source, listing));
    listing.sink = nullptr;
    return sink.files;
}

// One flat directory of files named f0000000.dat... by a Joliet tree and
// a primary tree with Rock Ridge names, as genisoimage -J -R writes it: each
// tree's directory records packed sector by sector.
std::vector<uint8_t> FlatTwoTrees(uint32_t files) {
    auto name = [](uint32_t i) {
        char text[16];
        std::snprintf(text, sizeof text, "f%07u.dat", i);
        return std::string(text);
    };
    auto records = [&](bool joliet) {
        std::vector<RecordSpec> all;
        for (uint32_t i = 0; i < files; ++i) {
            std::string upper = name(i);
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            RecordSpec r = At(File(joliet ? Ucs2(name(i) + ";1") : upper + ";1", 1), 100 + i);
            if (!joliet) {
                r.systemUse = NmEntry(name(i));
            }
            all.push_back(std::move(r));
        }
        return all;
    };
    const std::vector<RecordSpec> joliet = records(true), primary = records(false);
    // Sectors each tree's directory needs, "." and ".." in the first.
    auto sectorsOf = [](const std::vector<RecordSpec>& rs) {
        uint32_t sectors = 1;
        size_t used = 2 * 34 + 7;
        for (const RecordSpec& r : rs) {
            const size_t length =
                33 + r.name.size() + (r.name.size() % 2 == 0) + r.systemUse.size();
            if (used + length > 2048) {
                ++sectors;
                used = 0;
            }
            used += length;
        }
        return sectors;
    };
    const uint32_t primarySectors = sectorsOf(primary), jolietSectors = sectorsOf(joliet);
    const uint32_t jolietRoot = kRoot + primarySectors;
    IsoImageBuilder b(jolietRoot + jolietSectors + 1);
    b.Descriptor(16, 1, kRoot, primarySectors * 2048);
    b.Joliet(17, jolietRoot, jolietSectors * 2048);
    b.Terminator(18);
    auto write = [&b](uint32_t root, const std::vector<RecordSpec>& rs, std::vector<uint8_t> dot) {
        size_t at = b.Directory(root, root, {}, std::move(dot));
        uint32_t sector = root;
        for (const RecordSpec& r : rs) {
            uint8_t record[256];
            const size_t length = IsoImageBuilder::WriteRecord(record, r);
            if (at + length > 2048) {
                ++sector;
                at = 0;
            }
            std::memcpy(b.Sector(sector) + at, record, length);
            at += length;
        }
    };
    write(kRoot, primary, SpEntry());
    write(jolietRoot, joliet, {});
    return b.bytes;
}

// What the listing holds is counted alike on every build, not by the size
// its records take in one build's memory: one image reaches the bound at the
// same place on x86 and x64. A flat directory of 200,000 files in two trees
// lists whole; each file held counts its escaped name and 88 bytes beside.
TEST(Iso9660Reader, CountsWhatItHoldsAlikeOnEveryBuild) {
    DiscListing whole;
    EXPECT_EQ(FilesThroughSink(FlatTwoTrees(200000), whole), 200000u);
    EXPECT_EQ(whole.gaps, 0u);

    // 1,000 files of one tree with Rock Ridge names of 4 letters.
    const std::vector<uint8_t> small = ManyNamedFiles(1000, "name");
    struct BoundCase {
        uint64_t heldBytes;
        uint32_t gaps;
    };
    for (const BoundCase& c :
         {BoundCase{1000 * (4 + 88), 0},
          BoundCase{1000 * (4 + 88) - 1, static_cast<uint32_t>(ListingGap::ListingBudget)}}) {
        MemoryByteSource image(small.data(), small.size());
        DiscListing listing;
        Iso9660Limits limits;
        limits.heldBytes = c.heldBytes;
        ASSERT_TRUE(ReadIso9660Listing(image, listing, nullptr, limits)) << c.heldBytes;
        EXPECT_EQ(listing.gaps, c.gaps) << c.heldBytes;
    }
}

} // namespace

// Only what waits to be read is held, not what has gone out: a listing whose
// names, escaped, come to more than the held bound is listed whole when no
// directory comes near it.
TEST(Iso9660Reader, ListsWholeAListingLargerThanWhatItHolds) {
    constexpr uint32_t kDirectories = 48, kFilesEach = 3072, kPerSector = 8;
    constexpr uint32_t kSectorsEach = kFilesEach / kPerSector;
    constexpr uint32_t kFirst = kRoot + 1;
    IsoImageBuilder b(kFirst + kDirectories * (kSectorsEach + 1) + 1);
    b.Descriptor(16, 1, kRoot, 2048);
    b.Terminator(17);
    std::vector<RecordSpec> dirs;
    for (uint32_t d = 0; d < kDirectories; ++d) {
        dirs.push_back(Dir("D" + std::to_string(d), kFirst + d * (kSectorsEach + 1),
                           (kSectorsEach + 1) * 2048));
    }
    b.Directory(kRoot, kRoot, dirs, SpEntry());
    RecordSpec file = File("F;1", 1);
    file.systemUse = NmEntry(std::string(200, '\t')); // 1,200 bytes escaped
    uint8_t record[256];
    const size_t length = IsoImageBuilder::WriteRecord(record, file);
    for (uint32_t d = 0; d < kDirectories; ++d) {
        const uint32_t at = kFirst + d * (kSectorsEach + 1);
        b.Directory(at, kRoot, {});
        for (uint32_t i = 0; i < kFilesEach; ++i) {
            std::memcpy(b.Sector(at + 1 + i / kPerSector) + (i % kPerSector) * length, record,
                        length);
        }
    }
    DiscListing listing;
    EXPECT_EQ(FilesThroughSink(b.bytes, listing), size_t{kDirectories} * kFilesEach);
    EXPECT_EQ(listing.gaps, 0u);
    EXPECT_EQ(listing.directoryCount, kDirectories + 1);
}
