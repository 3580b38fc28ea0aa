#pragma once
#include "decoder/image/disc_listing.h"
#include "decoder/image/listing_union.h"
#include "decoder/image/tree_merger.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The union of a bridge disc's trees (the tests' AddLesserListing makes the
// same in memory), made without holding either listing. The better (UDF) tree is walked twice:
// first to note its folders, where its data lies and the names of its files without data; then to
// be listed, each folder followed by what the lesser (ISO 9660) tree adds to it. In between the
// lesser tree is walked once and only what it adds is kept. Everything held is counted; what does
// not fit is left out and the listing says "listing budget".
class BridgeUnion {
public:
    struct Limits {
        size_t heldBytes = 16u << 20;  // folders, additions, names of files without data
        size_t dataEntries = 1u << 20; // where the better tree's data lies, 28 bytes each
    };
    explicit BridgeUnion(Limits limits);
    BridgeUnion() : BridgeUnion(Limits{}) {}

    // The better tree as it is walked: each directory, then its files.
    void BetterDirectory(const std::string& path);
    void BetterFile(const DiscFile& file, const DataLocation& location);
    void EndBetter();

    // After EndBetter: whether the better tree names this data. Such a file
    // is listed under the better tree's name, so LesserDirectory never reads
    // the lesser tree's name for it.
    bool BetterNames(const DataLocation& location) const;
    // After EndBetter: a lesser tree's name for data the better tree names.
    // Kept, until the second walk compares it with the better tree's name,
    // unless its fingerprint and folder tell it is that name.
    // hfs: compared by SameHfsNameWithinLimits.
    void LesserName(const char* folder, const std::string& path, const DiscFile& file,
                    const DataLocation& location, bool hfs = false);

    // Before each lesser tree: its folders pair anew, with the better tree's
    // and those made for the trees before it; what those added stays added.
    void BeginLesser();
    // The lesser tree, one whole directory at a time, in its order.
    void LesserDirectory(DiscDirectory&& directory, const std::vector<DataLocation>& locations);

    // The second walk of the better tree goes through this sink to out: each
    // directory gains what the lesser tree adds to it.
    class Output final : public ListingSink {
    public:
        Output(const BridgeUnion& bridge, ListingSink& out) : m_bridge(bridge), m_out(out) {}
        void Header(const std::string& volumeIdentifier,
                    const std::optional<DiscTime>& creationTime,
                    const std::optional<DiscTime>& modificationTime) override;
        void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override;
        void File(const DiscFile& file) override;
        void EndDirectory() override;
        // The walk goes as the first one went.
        bool WantsLocations() const override { return true; }
        // The lesser trees' names that differ from the better tree's, each
        // under its tree's folder and path.
        void TakeOtherNames(std::vector<DiscDirectory>& into);

    private:
        const BridgeUnion& m_bridge;
        ListingSink& m_out;
        uint32_t m_directory = 0;
        size_t m_next = 0; // in m_bridge.m_additions
        uint32_t m_file = 0;
        size_t m_nextName = 0; // in m_bridge.m_lesserNames
        std::string m_path;
        std::optional<DiscTime> m_time;
        std::vector<DiscDirectory> m_otherNames;
        std::unordered_map<std::string, size_t> m_otherNamesAt;
    };
    Output ListThrough(ListingSink& out);

    // Then the folders only a lesser tree has, empty ones too, in the order
    // they were made.
    void ListMadeDirectories(DiscListing& listing);

    // ListingGap bits for what did not fit.
    uint32_t Gaps() const { return m_gaps | m_budget.Gaps(); }

private:
    static constexpr uint32_t kNone = ListedData<>::kNoFolder;

    struct BetterFolder {
        uint32_t pathBegin = 0, pathLength = 0; // in m_paths, when pathKept
        uint32_t zeroBegin = 0, zeroCount = 0;  // files without data; names in m_zeroNames
        bool hasData = false;
        bool pathKept = false;
        bool zeroNamesKept = true;
    };
    struct LesserFolder {
        uint32_t mapped;   // the union folder it went to, kNone for none
        std::string place; // where it would go, when mapped is kNone
    };
    struct Addition {
        uint32_t folder;
        DiscFile file;
    };
    // The better tree's file that names a piece of data, in the walk's
    // order, and its name's LimitsFingerprint: 12 bytes beside each entry.
    struct NameNote {
        uint32_t file;
        uint32_t fingerprintLow, fingerprintHigh;
        uint64_t Fingerprint() const { return uint64_t{fingerprintHigh} << 32 | fingerprintLow; }
    };
    struct HeldName {
        uint32_t file; // NameNote::file
        const char* folder;
        bool hfs;
        std::string path;
        DiscFile name;
    };
    struct MadeFolder {
        std::string path;
        std::optional<DiscTime> time;
        std::vector<DiscFile> files;
    };

    bool Hold(uint64_t bytes) { return m_budget.Hold(bytes); }
    // Whether path, a lesser tree's, is the better tree's folder as far as
    // the trees' limits tell.
    bool SameFolder(uint32_t folder, const std::string& path, bool hfs);
    struct {
        uint32_t folder = UINT32_MAX;
        bool hfs = false, same = false;
        std::string path;
    } m_sameFolder; // SameFolder's last answer
    std::string BetterPath(uint32_t folder) const;
    std::string UnionPath(uint32_t folder) const;
    uint32_t CounterpartChild(uint32_t counterpart, const std::string& path, bool lesserHasData);
    // Of a lesser folder's files without data (zeros, indices in dir.files),
    // keeps those that pair with none of target's.
    void MatchZeroNames(uint32_t target, const DiscDirectory& dir, std::vector<size_t>& zeros);
    const BetterFolder* Better(uint32_t folder) const;
    // A folder only a lesser tree has, at place; lesser folder self goes to it.
    // kNone when it does not fit.
    uint32_t MakeFolder(std::string&& place, const std::optional<DiscTime>& time, uint32_t self);

    Limits m_limits;
    MergeBudget m_budget;
    uint32_t m_gaps = 0; // beside the budget's
    // The better tree, in its order.
    uint32_t m_betterCount = 0;
    std::vector<BetterFolder> m_better; // shorter than m_betterCount when the budget ran out
    std::string m_paths;
    std::vector<uint64_t> m_zeroNames; // hashes of folded names
    // Where the better tree's data lies, and what the lesser trees added.
    ListedData<NameNote> m_data;
    uint32_t m_betterFiles = 0;
    uint64_t m_fingerprintKey;
    mutable size_t m_nextNote = 0;       // after the entry LesserName found last
    std::vector<HeldName> m_lesserNames; // by file once the walks are done
    bool m_lesserNamesSorted = true;
    mutable size_t m_nextData = 0;                  // after the entry Owner found last
    mutable size_t m_nextNamed = 0;                 // after the entry BetterNames found last
    std::vector<uint32_t> m_childBegin, m_children; // folders by the folder their path is under
    std::vector<bool> m_taken;
    std::vector<uint32_t>
        m_nextFree; // per folder: its children before this are paired or hold data
    std::unordered_map<uint64_t, uint32_t> m_childByLeaf; // ChildKey: first such child
    static uint64_t ChildKey(uint32_t parent, const std::string& foldedLeaf);
    // Folded path: first folder, the better tree's then the made ones.
    std::unordered_map<std::string, uint32_t> m_byPath;
    // The lesser tree.
    std::vector<LesserFolder> m_lesser;
    std::unordered_map<std::string, uint32_t> m_lesserByPath;
    // What it adds.
    struct AddedZeros {
        uint64_t total = 0;
        std::unordered_map<uint64_t, uint64_t> names; // hash: how many
    };
    std::unordered_map<uint32_t, AddedZeros> m_addedZeroNames;
    std::vector<Addition> m_additions; // to the better tree's folders, by folder after the walk
    bool m_additionsSorted = true;
    std::vector<MadeFolder> m_made; // folder m_betterCount + i
    // A lesser folder's files, sorted out.
    std::vector<size_t> m_orphans, m_zeros;
    std::vector<std::pair<uint64_t, size_t>> m_zeroHashes;
};
