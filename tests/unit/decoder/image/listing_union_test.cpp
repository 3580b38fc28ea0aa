#include "../lesser_listing_oracle.h"
#include "../listing_paths.h"
#include "../union_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace union_fixture;

// The better listing (a bridge disc's UDF tree) and the lesser one (its ISO
// 9660 tree) name the same data by different names.
// Names compared in place must fold as PairingName folds them.
TEST(ListingUnion, ComparesNamesInPlaceAsPairingNameFoldsThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"readme.txt", "README.TXT"},
        {"README.TXT;1", "readme.txt"},
        {"A.", "a"},
        {"A.;1", "A"},
        {"A;1.", "A"},
        {"A;x", "A"},
        {"A;", "A"},
        {"A;1;2", "A;1"},
        {"A;12", "A;1"},
        {"", ";1"},
        {".", ""},
        {"..", "."},
        {"\xC3\xA9", "\xC3\x89"},
        {"a b", "A B"},
        {"file-1.dat", "FILE-1.DAT;3"},
        {"file-1.dat", "file-2.dat"},
    };
    for (const auto& [a, b] : cases) {
        EXPECT_EQ(SamePairingName(a, b), PairingName(a) == PairingName(b)) << a << " / " << b;
        EXPECT_EQ(SamePairingName(b, a), PairingName(a) == PairingName(b)) << b << " / " << a;
        EXPECT_EQ(PairingNameHash(a) == PairingNameHash(b), PairingName(a) == PairingName(b))
            << a << " / " << b;
    }
}

// What trees' own limits make of a name is no other name; anything else is.
// hfs: what it is when b is an HFS tree's name, where that differs.
TEST(ListingUnion, TellsOtherNamesFromTreesOwnForms) {
    const std::string longName = std::string(70, 'x') + ".docx";
    const struct {
        std::string a, b;
        bool same;
        std::optional<bool> hfs = {};
    } cases[] = {
        {"harmless.txt", "secret.docx", false},
        {"report.txt", "REPORT.TXT;1", true},
        {"a:b.txt", "a_b.txt", true},                         // Joliet's replacements
        {"what?*.txt", "what__.txt", true},                   // a run of them
        {"caf\xC3\xA9.txt", "caf\xC3\x83\xC2\xA9.txt", true}, // another charset
        {longName, longName.substr(0, 64), true},             // cut short
        {longName, std::string(60, 'x') + ".docx", true},     // its ending kept
        {longName, std::string(61, 'x') + ".doc", true},      // its extension cut
        {longName, std::string(58, 'x') + "000.docx", true},  // a writer's counter
        {longName, std::string(40, 'x') + ".txt", false},     // another extension
        {"short.txt", "short.txt.exe", false},                // not at a limit
        {std::string(30, 'y') + ".txt", std::string(30, 'y') + "-secret.txt", false},
        {"notes.txt", "notes.txt.", true},
        // HFS: cut at 31 characters, "%" for ":".
        {longName, longName.substr(0, 31), false, true},
        {longName, longName.substr(0, 20), false},
        {"a:b.txt", "a%b.txt", false, true},
        {"a%b.txt", "a%b.txt", true},
        {longName, std::string(31, 'y'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameNameWithinLimits(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameNameWithinLimits(c.b, c.a), c.same) << c.b << " / " << c.a;
        EXPECT_EQ(SameHfsNameWithinLimits(c.a, c.b), c.hfs.value_or(c.same))
            << c.a << " / HFS " << c.b;
    }
}

// Files without data: by name first, the first of alike names in the lesser
// folder's order, then in order with the paired folder's unnamed ones.
TEST(ListingUnion, PairsFilesWithoutDataByNameThenInOrder) {
    struct Case {
        std::vector<std::string> listed, lesser;
        std::vector<size_t> unpaired;
    };
    const Case cases[] = {
        {{"A", "B"}, {"b", "a;1"}, {}},
        {{"A"}, {"X", "a"}, {0}},     // A by name; X beyond the folder's one
        {{"A", "B"}, {"X", "a"}, {}}, // X in order with B
        {{"A", "B"}, {"X", "Y", "a"}, {1}},
        {{"A"}, {"a", "a", "a"}, {1, 2}}, // one A to pair with
        {{"A", "A"}, {"a", "x", "a"}, {1}},
        {{}, {"a", "b"}, {0, 1}},
        {{"A", "B", "C"}, {}, {}},
        {{"C", "D"}, {"x", "c", "y", "z"}, {2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> names;
        for (const std::string& n : c.listed) {
            names.push_back(PairingNameHash(n));
        }
        std::vector<std::pair<uint64_t, size_t>> zeros;
        for (size_t j = 0; j < c.lesser.size(); ++j) {
            zeros.emplace_back(PairingNameHash(c.lesser[j]), j);
        }
        const auto named = [&names](uint64_t h) {
            return static_cast<uint64_t>(std::count(names.begin(), names.end(), h));
        };
        std::vector<size_t> unpaired{99};
        UnpairedFilesWithoutData(zeros, named, c.listed.size(), unpaired);
        EXPECT_EQ(unpaired, c.unpaired) << testing::PrintToString(c.lesser);
    }
}

TEST(ListingUnion, AddsWhatOnlyTheLesserListingNamesOnce) {
    struct Case {
        const char* what;
        std::vector<Folder> lesser;
        std::vector<std::string> expected;
    };
    // The numbers are the sector of the data and its size. READ_ME.TXT at 40 is therefore Read
    // Me.txt, and INSIDE.TXT at 42 ties LONG_FOL to Long Folder, which is how SECRET.TXT finds its
    // place. A boot image needs only the sector to match: 42 is enough although the sizes are 2048
    // and 3.
    const std::vector<Folder> better = {
        {"\\", {{"Read Me.txt", 40, 5}, {"empty.txt", 0, 0}}},
        {"\\Long Folder", {{"inside.txt", 42, 3}}},
    };
    const Case cases[] = {
        {"nothing more",
         {{"\\", {{"READ_ME.TXT", 40, 5}, {"EMPTY.TXT", 0, 0}}},
          {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}}},
         {"\\", "\\|Read Me.txt|5", "\\|empty.txt|0", "\\Long Folder",
          "\\Long Folder|inside.txt|3"}},
        {"a file beside others goes where they are",
         {{"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}, {"SECRET.TXT", 43, 7}}}},
         {"\\", "\\|Read Me.txt|5", "\\|empty.txt|0", "\\Long Folder", "\\Long Folder|inside.txt|3",
          "\\Long Folder|SECRET.TXT|7"}},
        {"a folder the better listing lacks is made, its file named once",
         {{"\\HIDDEN", {{"A.TXT", 50, 1}}}, {"\\HIDDEN2", {{"A.TXT", 50, 1}}}},
         {"\\", "\\|Read Me.txt|5", "\\|empty.txt|0", "\\Long Folder", "\\Long Folder|inside.txt|3",
          "\\HIDDEN", "\\HIDDEN|A.TXT|1"}},
        {"files without data: by name, then in order, then added",
         {{"\\",
           {{"READ_ME.TXT", 40, 5}, {"ZERO.TXT", 0, 0}, {"EMPTY.TXT", 0, 0}, {"MORE", 0, 0}}}},
         {"\\", "\\|Read Me.txt|5", "\\|empty.txt|0", "\\|ZERO.TXT|0", "\\|MORE|0", "\\Long Folder",
          "\\Long Folder|inside.txt|3"}},
        {"a boot image named by the better listing's file at its sector",
         {{"\\[BOOT]", {{"Boot-NoEmul.img", 42, 2048}, {"2-Boot-1.44M.img", 60, 1474560}}}},
         {"\\", "\\|Read Me.txt|5", "\\|empty.txt|0", "\\Long Folder", "\\Long Folder|inside.txt|3",
          "\\[BOOT]", "\\[BOOT]|2-Boot-1.44M.img|1474560"}},
    };
    for (const Case& c : cases) {
        DiscListing listing, lesser;
        DataLocations locations, lesserLocations;
        Build(better, listing, locations);
        Build(c.lesser, lesser, lesserLocations);
        // Marks the lesser listing as partial before the merge. The better listing must end with
        // exactly this bit, so the mark is carried over and the merge adds none of its own.
        lesser.Stop(ListingGap::DirectoryLoop);
        AddLesserListing(listing, locations, std::move(lesser), lesserLocations);
        EXPECT_EQ(Paths(listing), c.expected) << c.what;
        EXPECT_EQ(listing.gaps, static_cast<uint32_t>(ListingGap::DirectoryLoop)) << c.what;
    }
}

// Folders whose files name no data can only be paired by their place: by
// name among their parent's counterpart's folders, then in order.
TEST(ListingUnion, PairsFoldersWithoutDataByNameThenInOrder) {
    struct Case {
        const char* what;
        std::vector<Folder> lesser;
        std::vector<std::string> added; // what the better listing gains, in order
    };
    const std::vector<Folder> better = {
        {"\\", {}},
        {"\\Long Folder", {{"inside.txt", 42, 3}}},
        {"\\Long Folder\\Empty Inside", {{"nothing.txt", 0, 0}}},
        {"\\Long Folder\\sub", {{"x", 0, 0}}},
    };
    // In the second case SUB comes before EMPTY_IN. Pairing by order alone would match it with
    // Empty Inside, so names go first; EMPTY_IN then takes the folder left over, and HIDDEN, with
    // none left, is added under the better listing's parent path.
    const Case cases[] = {
        {"8.3 names, paired by name and in order",
         {{"\\", {}},
          {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}},
          {"\\LONG_FOL\\EMPTY_IN", {{"NOTHING.TXT", 0, 0}}},
          {"\\LONG_FOL\\SUB", {{"X", 0, 0}}}},
         {}},
        {"one folder more than the better listing has",
         {{"\\", {}},
          {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}},
          {"\\LONG_FOL\\SUB", {{"X", 0, 0}}},
          {"\\LONG_FOL\\EMPTY_IN", {{"NOTHING.TXT", 0, 0}}},
          {"\\LONG_FOL\\HIDDEN", {{"GHOST.TXT", 0, 0}}}},
         {"\\Long Folder\\HIDDEN", "\\Long Folder\\HIDDEN|GHOST.TXT|0"}},
    };
    for (const Case& c : cases) {
        DiscListing listing, lesser;
        DataLocations locations, lesserLocations;
        Build(better, listing, locations);
        // Taken before the merge, which changes the listing in place.
        const std::vector<std::string> before = Paths(listing);
        Build(c.lesser, lesser, lesserLocations);
        AddLesserListing(listing, locations, std::move(lesser), lesserLocations);
        std::vector<std::string> expected = before;
        // Gains are expected at the end, so a case whose new folder belongs before an existing one
        // can't be written in this table.
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(Paths(listing), expected) << c.what;
    }
}

} // namespace
