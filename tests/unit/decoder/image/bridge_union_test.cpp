/*
 * Checks that a bridge disc's two trees, joined folder by folder through BridgeUnion, give the
 * same XML as the union made whole in memory. Streamed feeds the better tree, then the lesser one,
 * then the better one again, and a sink gathers what comes out; Whole builds both listings and
 * joins them with AddLesserListing. Fixed cases and seeded random discs go through both paths and
 * their documents are compared as strings. The last tests shrink the limits to see what is
 * reported when the union does not fit, and which bound just holds it.
 */
#include "decoder/image/bridge_union.h"
#include "decoder/image/listing_xml.h"
#include "../listing_paths.h"
#include "../union_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace union_fixture;

// The union made whole in memory: what the streamed one must equal.
std::string Whole(const std::vector<Folder>& better, const std::vector<Folder>& lesser) {
    // Each listing goes with its own locations, filled by the same Build call. The join changes
    // the better listing in place and takes the lesser one by move, so only the better one is used
    // afterwards.
    DiscListing listing, other;
    DataLocations locations, otherLocations;
    Build(better, listing, locations);
    Build(lesser, other, otherLocations);
    AddLesserListing(listing, locations, std::move(other), otherLocations);
    return BuildListingDocument(listing, "");
}

// Turns the streamed calls back into a DiscListing, so that both ways of joining can go through
// the same BuildListingDocument.
class Collector final : public ListingSink {
public:
    // Holds a reference, not a copy: the listing has to outlive the collector and the output that
    // writes through it.
    explicit Collector(DiscListing& listing) : m_listing(listing) {}
    void Header(const std::string&, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {}
    // The folder starts with no files. The count is a field apart from the vector, so it is raised
    // here by hand.
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        m_listing.directories.push_back({path, time, {}});
        ++m_listing.directoryCount;
    }
    // A file goes to the folder begun last. With no folder begun, back() on the empty vector would
    // be undefined, so BeginDirectory has to come first.
    void File(const DiscFile& file) override { m_listing.directories.back().files.push_back(file); }
    // Nothing to close: the next BeginDirectory makes another folder the last one.
    void EndDirectory() override {}

private:
    DiscListing& m_listing;
};

// The three passes a bridge disc's reader makes, over listings in memory.
DiscListing Streamed(const std::vector<Folder>& better, const std::vector<Folder>& lesser,
                     BridgeUnion::Limits limits = {}) {
    BridgeUnion bridge(limits);
    // First pass: the better tree is only noted, with the sector and size of each file. Nothing is
    // listed yet.
    for (const Folder& f : better) {
        bridge.BetterDirectory(f.path);
        for (const Entry& e : f.files) {
            bridge.BetterFile({e.name, e.size, std::nullopt, false, false}, {e.sector, e.size});
        }
    }
    bridge.EndBetter();
    for (const Folder& f : lesser) {
        // Built afresh for each folder from a list of one, so index 0 is this folder in both the
        // listing and its locations. A path that occurs twice in the lesser tree thus arrives as
        // two separate calls.
        DiscListing one;
        DataLocations locations;
        Build({f}, one, locations);
        bridge.LesserDirectory(std::move(one.directories[0]), locations[0]);
    }
    DiscListing listing;
    Collector collector(listing);
    BridgeUnion::Output output = bridge.ListThrough(collector);
    // Third pass: the same folders and files in the same order as in the first, this time without
    // their sectors. What the lesser tree adds to a folder can reach the collector only through
    // this output.
    for (const Folder& f : better) {
        output.BeginDirectory(f.path, std::nullopt);
        for (const Entry& e : f.files) {
            output.File({e.name, e.size, std::nullopt, false, false});
        }
        output.EndDirectory();
    }
    // Comes after the last better folder has ended, so folders only the lesser tree has stand
    // behind all the better ones in the listing.
    bridge.ListMadeDirectories(listing);
    // Read last, so that a gap noted in any of the passes, or while the made folders were listed,
    // is counted.
    listing.gaps = bridge.Gaps();
    return listing;
}

TEST(BridgeUnion, ListsWhatTheWholeUnionLists) {
    struct Case {
        const char* what;
        std::vector<Folder> better, lesser;
    };
    // An entry is a name, a sector and a size; 0, 0 stands for a file without data, which can't be
    // matched by its place on the disc.
    const std::vector<Folder> disc = {
        {"\\", {{"Read Me.txt", 40, 5}, {"empty.txt", 0, 0}}},
        {"\\Long Folder", {{"inside.txt", 42, 3}}},
        {"\\Long Folder\\Empty Inside", {{"nothing.txt", 0, 0}}},
        {"\\Long Folder\\sub", {{"x", 0, 0}}},
    };
    // In the first case READ_ME.TXT;1 lies at sector 40 with 5 bytes, just like "Read Me.txt", so
    // it adds nothing. In the second, INSIDE.TXT at sector 42 ties \LONG_FOL to \Long Folder, and
    // SECRET.TXT at 43, which no better file names, is added there.
    const Case cases[] = {
        {"the same files by other names",
         disc,
         {{"\\", {{"READ_ME.TXT;1", 40, 5}, {"EMPTY.TXT;1", 0, 0}}},
          {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}},
          {"\\LONG_FOL\\EMPTY_IN", {{"NOTHING.TXT", 0, 0}}},
          {"\\LONG_FOL\\SUB", {{"X", 0, 0}}}}},
        {"hidden from the UDF tree, beside others",
         disc,
         {{"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}, {"SECRET.TXT", 43, 7}}}}},
        {"hidden from the ISO 9660 trees", disc, {{"\\", {{"READ_ME.TXT", 40, 5}}}}},
        {"no ISO 9660 listing", disc, {}},
        {"files without data: by name, in order, then added",
         disc,
         {{"\\", {{"READ_ME.TXT", 40, 5}, {"ZERO.TXT", 0, 0}, {"EMPTY.TXT", 0, 0}, {"MORE", 0, 0}}},
          {"\\LONG_FOL\\SUB", {{"Y", 0, 0}, {"X", 0, 0}, {"Z", 0, 0}}}}},
        {"two lesser folders add files without data to one folder",
         disc,
         {{"\\LONG_FOL\\SUB", {{"X", 0, 0}, {"Y", 0, 0}}},
          {"\\LONG FOLDER\\SUB.", {{"Y", 0, 0}, {"W", 0, 0}, {"X", 0, 0}}}}},
        {"a folder only the lesser tree has, and one inside it",
         disc,
         {{"\\", {}},
          {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}},
          {"\\LONG_FOL\\HIDDEN", {{"A.TXT", 50, 1}, {"B.TXT", 0, 0}}},
          {"\\LONG_FOL\\HIDDEN\\DEEPER", {{"C.TXT", 51, 2}}},
          {"\\LONG_FOL\\HIDDEN\\EMPTY", {}},
          {"\\LONG_FOL\\HIDDEN\\EMPTY\\LAST", {{"D", 0, 0}}}}},
        {"folders without data paired in order",
         disc,
         {{"\\", {}},
          {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}},
          {"\\LONG_FOL\\SUB", {{"X", 0, 0}}},
          {"\\LONG_FOL\\EMPTY_IN", {{"NOTHING.TXT", 0, 0}}},
          {"\\LONG_FOL\\GHOST", {{"GHOST.TXT", 0, 0}}}}},
        {"a folder found by its data elsewhere",
         disc,
         {{"\\ELSEWHERE", {{"INSIDE.TXT", 42, 3}, {"MORE.TXT", 44, 9}}},
          {"\\ELSEWHERE\\BELOW", {{"LOW.TXT", 45, 1}}}}},
        {"boot images, one the UDF tree names by its sector",
         disc,
         {{"\\[BOOT]", {{"Boot-NoEmul.img", 42, 2048}, {"2-Boot-1.44M.img", 60, 1474560}}}}},
        {"one file in two folders the UDF tree lacks",
         disc,
         {{"\\HIDDEN", {{"A.TXT", 50, 1}}},
          {"\\HIDDEN2", {{"A.TXT", 50, 1}, {"B.TXT", 52, 1}}},
          {"\\HIDDEN2\\IN", {{"C.TXT", 53, 1}, {"Z", 0, 0}}}}},
        {"folders whose paths fold alike",
         {{"\\", {}},
          {"\\a", {{"one", 10, 1}, {"z", 0, 0}}},
          {"\\A", {{"two", 11, 1}}},
          {"\\A.", {}},
          {"\\a\\in", {{"three", 12, 1}}}},
         {{"\\", {}},
          {"\\A", {{"ONE", 10, 1}, {"Z", 0, 0}, {"NEW", 13, 1}}},
          {"\\A;1", {{"NEWER", 14, 1}}},
          {"\\A\\IN", {{"THREE", 12, 1}, {"FOUR", 15, 1}}},
          {"\\A\\OUT", {{"FIVE", 16, 1}}}}},
        {"a name holding a backslash",
         {{"\\", {}}, {"\\x\\y", {{"f", 20, 1}}}, {"\\x", {}}},
         {{"\\", {}}, {"\\X", {{"G", 21, 1}}}, {"\\X\\Y", {{"F", 20, 1}, {"H", 22, 1}}}}},
        {"a lesser tree with the same folder twice",
         disc,
         {{"\\", {}},
          {"\\NEW", {{"A", 30, 1}}},
          {"\\NEW", {{"B", 31, 1}, {"Z", 0, 0}}},
          {"\\NEW\\IN", {{"C", 32, 1}}}}},
    };
    for (const Case& c : cases) {
        const DiscListing streamed = Streamed(c.better, c.lesser);
        // Equality with the whole union is promised only when everything fitted, so a gap under
        // the default limits is a failure of its own.
        EXPECT_EQ(streamed.gaps, 0u) << c.what;
        EXPECT_EQ(BuildListingDocument(streamed, ""), Whole(c.better, c.lesser)) << c.what;
    }
}

// A folder only a lesser tree has was burnt, though it holds nothing: it is
// listed where that tree has it, and so is an empty one inside it.
TEST(BridgeUnion, ListsAnEmptyFolderOnlyTheLesserTreeHas) {
    const std::vector<Folder> better{{"\\", {{"Read Me.txt", 40, 5}}},
                                     {"\\Long Folder", {{"inside.txt", 42, 3}}}};
    const std::vector<Folder> lesser{{"\\", {{"READ_ME.TXT", 40, 5}}},
                                     {"\\LONG_FOL", {{"INSIDE.TXT", 42, 3}}},
                                     {"\\LONG_FOL\\HIDDEN", {}},
                                     {"\\LONG_FOL\\HIDDEN\\DEEPER", {}},
                                     {"\\NEW", {}}};
    // Made folders take the better tree's name for a parent it has: \LONG_FOL\HIDDEN becomes \Long
    // Folder\HIDDEN. Lines with bars are files, as folder, name and size.
    const std::vector<std::string> expected{"\\",
                                            "\\|Read Me.txt|5",
                                            "\\Long Folder",
                                            "\\Long Folder|inside.txt|3",
                                            "\\Long Folder\\HIDDEN",
                                            "\\Long Folder\\HIDDEN\\DEEPER",
                                            "\\NEW"};
    const DiscListing streamed = Streamed(better, lesser);
    // Compared with a written-out list as well, since two unions that both dropped the empty
    // folders would still agree with each other.
    EXPECT_EQ(Paths(streamed), expected);
    EXPECT_EQ(BuildListingDocument(streamed, ""), Whole(better, lesser));
}

// Random discs: one tree of files, the UDF tree with some of them left out,
// the ISO 9660 trees with others left out, in capitals and another order.
TEST(BridgeUnion, ListsWhatTheWholeUnionListsForRandomDiscs) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        // The standard fixes the sequence of std::mt19937, and values are taken from it by modulo,
        // so the seed printed on a failure brings back the same disc.
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
        struct Node {
            std::string path;
            std::vector<Entry> files;
        };
        std::vector<Node> tree{{"\\", {}}};
        const int folders = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < folders; ++i) {
            // Refers into the vector that grows below. The new path is built in full before
            // push_back can move the elements, so the reference is not read after that.
            const std::string& parent = tree[random() % tree.size()].path;
            // The root already ends in a backslash and gets no second one: "\" gives "\d2", and
            // "\d2" gives "\d2\d1". With only four names to draw from, the same path can turn up
            // twice.
            tree.push_back(
                {(parent.size() == 1 ? parent : parent + "\\") + "d" + std::to_string(random() % 4),
                 {}});
        }
        uint64_t sector = 100;
        std::vector<Entry> all;
        for (Node& n : tree) {
            const int files = static_cast<int>(random() % 5);
            for (int i = 0; i < files; ++i) {
                // Starts as a file without data and stays one unless a branch below gives it a
                // sector. Six names for up to four files make alike names in one folder possible.
                Entry e{"f" + std::to_string(random() % 6), 0, 0};
                if (chance(20) && !all.empty()) {
                    e.sector = all[random() % all.size()].sector; // a hard link
                    e.size = all[random() % all.size()].size;
                } else if (!chance(30)) {
                    // A new sector for each such file, so two files share one only through the
                    // branch above.
                    e.sector = sector++;
                    e.size = 1 + random() % 3;
                }
                all.push_back(e);
                n.files.push_back(e);
            }
        }
        std::vector<Folder> better, lesser;
        for (const Node& n : tree) {
            // The root is never left out. Folders below a missing one are still listed, so the
            // better tree can hold a path whose parent it lacks.
            if (n.path.size() > 1 && chance(10)) {
                continue; // this folder's own listing is missing from the UDF tree
            }
            Folder f{n.path, {}};
            for (const Entry& e : n.files) {
                if (!chance(15)) {
                    f.files.push_back(e);
                }
            }
            better.push_back(std::move(f));
        }
        // Keeps every folder but draws its own files to leave out, so a file may be missing from
        // either tree, from both or from neither.
        for (const Node& n : tree) {
            std::string path = n.path;
            for (char& ch : path) {
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
            }
            Folder f{path, {}};
            for (const Entry& e : n.files) {
                if (!chance(15)) {
                    std::string name = e.name;
                    for (char& ch : name) {
                        ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
                    }
                    // About half the names get a version suffix, which pairing has to ignore.
                    f.files.push_back({chance(50) ? name + ";1" : name, e.sector, e.size});
                }
            }
            if (chance(30)) {
                // Order matters for files without data: those that no name pairs are paired in the
                // order they stand.
                std::reverse(f.files.begin(), f.files.end());
            }
            lesser.push_back(std::move(f));
        }
        if (chance(20)) {
            // Sectors 100 to 107 are the first ones handed out above, so the boot image can fall
            // on a file's sector or on one no file uses.
            lesser.push_back({"\\[BOOT]", {{"Boot-NoEmul.img", 100 + random() % 8, 2048}}});
        }
        const DiscListing streamed = Streamed(better, lesser);
        ASSERT_EQ(streamed.gaps, 0u) << "seed " << seed;
        ASSERT_EQ(BuildListingDocument(streamed, ""), Whole(better, lesser)) << "seed " << seed;
    }
}

// Counts entries, not distinct data: a file listed in two folders counts twice.
size_t Files(const DiscListing& listing) {
    size_t n = 0;
    for (const DiscDirectory& d : listing.directories) {
        n += d.files.size();
    }
    return n;
}

// What does not fit is left out, and the listing says so; what fits is
// listed as the whole union lists it.
TEST(BridgeUnion, SaysWhatDidNotFit) {
    std::vector<Folder> better{{"\\", {}}}, lesser{{"\\", {}}};
    for (int i = 0; i < 200; ++i) {
        // Root files lie at sectors 1000 to 1199 in both trees and pair up. Those in the ONLY
        // folders lie at 6000 to 6199, so each one is an addition: 200 + 200 = 400 files.
        const uint64_t sector = 1000 + static_cast<uint64_t>(i);
        better[0].files.push_back({"file" + std::to_string(i), sector, 1});
        lesser[0].files.push_back({"FILE" + std::to_string(i), sector, 1});
        lesser.push_back({"\\ONLY" + std::to_string(i), {{"X", 5000 + sector, 2}}});
    }
    const size_t whole = Files(Streamed(better, lesser));
    ASSERT_EQ(whole, 400u);
    struct Case {
        const char* what;
        BridgeUnion::Limits limits;
    };
    const Case cases[] = {
        {"little room for folders and additions", {4096, 1u << 20}},
        {"room for a few data locations", {16u << 20, 50}},
        {"no room at all", {0, 0}},
    };
    for (const Case& c : cases) {
        const DiscListing streamed = Streamed(better, lesser, c.limits);
        // Equality, not a bit test: no other gap may be reported alongside this one.
        EXPECT_EQ(streamed.gaps, static_cast<uint32_t>(ListingGap::ListingBudget)) << c.what;
        EXPECT_GE(Files(streamed), 200u) << c.what; // the UDF tree's own, always
    }
}

// What is held is counted alike on every build, not by the size a record
// takes in one build's memory: the smallest bound that holds a union whole
// is the same on x86 and x64.
TEST(BridgeUnion, CountsWhatItHoldsAlikeOnEveryBuild) {
    const std::vector<Folder> better{{"\\", {{"Read Me.txt", 40, 5}, {"empty", 0, 0}}}};
    const std::vector<Folder> lesser{{"\\", {{"READ_ME.TXT", 40, 5}, {"EMPTY", 0, 0}}},
                                     {"\\ONLY", {{"X.TXT", 50, 2}, {"ZERO", 0, 0}}},
                                     {"\\ONLY\\SUB", {{"Y.TXT", 60, 3}}}};
    // Only the bound on held bytes varies; the other stays at 1 << 20, large enough not to decide
    // the result.
    auto whole = [&](size_t heldBytes) {
        return Streamed(better, lesser, {heldBytes, 1u << 20}).gaps == 0;
    };
    // The search needs an upper end that is known to hold the union; without one it would close in
    // on a meaningless number.
    ASSERT_TRUE(whole(BridgeUnion::Limits{}.heldBytes));
    size_t low = 0, high = BridgeUnion::Limits{}.heldBytes; // whole(high), !whole(low)
    // Halves the range until the ends are neighbours. With low 1392 and high 1394 the middle is
    // 1393; it holds the union, so high becomes 1393 and the loop ends.
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        (whole(middle) ? high : low) = middle;
    }
    // One byte less leaves a gap. A change to how held data is counted, or to the folders above,
    // can move this number.
    EXPECT_EQ(high, 1393u);
}

} // namespace
