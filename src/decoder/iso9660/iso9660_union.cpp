#include "decoder/iso9660/iso9660_walker.h"

#include "decoder/image/disc_time.h"
#include "report/xml_escape.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// A volume has up to three trees (Joliet, the primary tree with or without
// Rock Ridge, ISO 9660:1999) that name the same files. They are walked
// together, one directory of the union at a time, depth first: the
// preferred tree's files first, each lesser tree's paired with them by where
// their data lies (data-less ones by name, then in order), and what only a
// lesser tree names added unless the preferred tree names that data
// anywhere. Directories pair by name, then by the data their files name.
// What waits on the stack and what a directory holds is counted against one
// budget; the listing goes out directory by directory as it is read.

namespace iso9660 {

namespace {

// Directories told to the image before their turn, so that neighbours are
// read together: those of up to two sectors.
constexpr uint32_t kToldDirectoryBytes = 2 * kSectorSize;

// Walks every tree of the volume at once, one directory of the union at a
// time, and lists each file once: trees name one file by where its data lies.
// The first tree is preferred; a file only a lesser tree names is listed under
// that tree's path.
class TreeUnion final : private Iso9660Walker::FileTaker {
public:
    static constexpr size_t kMaxTrees = 3;

    TreeUnion(const ByteSource& image, const std::vector<Tree>& trees, std::vector<BootImage>& boot,
              DiscListing& out, DataLocations* locations, const Iso9660Limits& limits,
              const NamedData* named)
        : m_trees(trees), m_boot(boot), m_out(out), m_locations(locations),
          m_budget(limits.heldBytes), m_limits(limits), m_image(image),
          m_noteOtherNames(named == nullptr), m_named(named) {
        for (size_t i = 0; i < boot.size(); ++i) {
            m_bootAt.emplace(boot[i].extent, i);
        }
        for (const Tree& t : trees) {
            m_walkers.push_back(std::make_unique<Iso9660Walker>(image, t.form, t.suspSkip, out,
                                                                m_budget, false, named));
            if (m_walkers.size() > 1) {
                m_walkers.back()->SetTaker(this);
            }
        }
    }

    void Walk();

private:
    struct Slot {
        bool present = false;
        uint32_t extent = 0, length = 0;
    };
    struct Node {
        std::string path;
        std::optional<DiscTime> time;
        int depth = 0;
        uint32_t treePaths = 0; // 1 + its index in m_treePaths, 0 for none
        uint64_t held = 0;      // charged to the budget while it waits on the stack
        std::array<Slot, kMaxTrees> slots;
    };
    // One union directory while it is read: its files so far and what they
    // are matched by.
    // The files themselves are m_unionFiles.
    struct Merge {
        std::string path;
        std::optional<DiscTime> time;
        std::vector<TreeFile> deferred;
        std::vector<uint8_t> deferredTree; // the tree that named each
        std::vector<Node> children;
        std::vector<std::string> childNames; // PairingName of each child
        void Clear() {
            deferred.clear();
            deferredTree.clear();
            children.clear();
            childNames.clear();
        }
    };

    void ReadNode(const Node& node, std::vector<Node>& children);
    // A lesser tree's files are paired by their data as they are read, and
    // those without data once its directory has been read.
    struct LesserMerge {
        bool sorted = false; // m_here made
        size_t cursor = 0;   // the union file tried first
        std::unordered_map<DataKey, size_t, DataKeyHash> deferredHere;
    };
    void Take(std::vector<TreeFile>& files) override;
    void NoteBootImages(const std::vector<TreeFile>& files);
    void BeginLesser(Merge& m);
    void MergeDataFiles(std::vector<TreeFile>& files, Merge& m);
    void MergeZeroFiles();
    void MergeDirectories(size_t tree, const Node& node, std::vector<TreeDirectory>& dirs,
                          Merge& m);
    void AddChild(size_t tree, const Node& node, TreeDirectory&& dir, Merge& m);
    void CollectClaims();
    bool ListLesser(const DataKey& key);
    void NoteOtherName(const TreeFile& listed, const TreeFile& other, const Merge& m);
    void NoteOtherName(size_t tree, const DiscFile& other, uint64_t size, bool sameName,
                       const Merge& m);
    void NoteTreePath(Node& child, size_t tree, const Node& parent, const std::string& name);
    const std::string& TreePath(const Node& node, size_t tree) const;
    bool HoldOtherNames(uint64_t bytes);

    const std::vector<Tree>& m_trees;
    std::vector<BootImage>& m_boot;
    std::unordered_multimap<uint32_t, size_t> m_bootAt; // extent: index in m_boot
    DiscListing& m_out;
    DataLocations* m_locations;
    Iso9660Walker::Budget m_budget; // what the walkers and the union hold, and the reads
    const Iso9660Limits& m_limits;
    std::vector<std::unique_ptr<Iso9660Walker>> m_walkers;
    const ByteSource& m_image;
    // Data the preferred tree names anywhere, and what was listed from a
    // lesser tree.
    ListedData<> m_claimed;
    bool m_claimsCollected = false;
    bool m_claimedWhole = true;         // false: a lesser-only file can't be told apart
    uint64_t m_keyBytes = 0;            // m_claimed, as counted against the bound
    std::vector<TreeFile> m_files;      // of a lesser tree's directory
    std::vector<TreeFile> m_unionFiles; // of the union directory: the preferred tree's first
    std::vector<TreeDirectory> m_dirs;
    std::vector<std::pair<DataKey, size_t>> m_here;
    Merge m_merge;                         // of the directory ReadNode reads
    LesserMerge m_lesser;                  // of the lesser tree being read
    std::vector<TreeFile> m_unpairedZeros; // of that tree, without data
    std::vector<size_t> m_openZeros;
    std::vector<uint64_t> m_openNames;
    std::vector<std::pair<uint64_t, size_t>> m_zeroHashes;
    size_t m_tree = 0; // being read
    // Another tree's names for the listed data are held to the end, in
    // m_out.otherNames; a lesser walk's files carry no names to compare.
    bool m_noteOtherNames;
    // Else a better tree's: it is told every tree's names for the data.
    const NamedData* m_named;
    bool m_otherNamesFull = false;
    uint64_t m_otherNameBytes = 0;
    const Node* m_node = nullptr; // being read
    // A lesser tree's own path of a folder it names apart (by the data its
    // files name), where that tree's names are kept; empty: the listed path.
    std::deque<std::array<std::string, kMaxTrees>> m_treePaths;
};

// The folder another tree's names go under; none for a plain ISO 9660 tree,
// whose short capital forms say nothing of their own.
const char* OtherNamesFolder(const Tree& tree) {
    switch (tree.form) {
    case NameForm::Joliet:
        return "\\[OTHER NAMES]\\Joliet";
    case NameForm::Enhanced:
        return "\\[OTHER NAMES]\\ISO 9660-1999";
    case NameForm::Iso:
        break;
    }
    return tree.suspSkip >= 0 ? "\\[OTHER NAMES]\\Rock Ridge" : nullptr;
}

void TreeUnion::Walk() {
    Node root;
    root.path = "\\";
    root.time = DecodeIsoShortDate(m_trees[0].vd + kVdRootRecord + kDrDate);
    for (size_t t = 0; t < m_trees.size(); ++t) {
        const uint8_t* record = m_trees[t].vd + kVdRootRecord;
        root.slots[t] = {true, Le32(record + kDrExtentLe), Le32(record + kDrDataLengthLe)};
    }
    std::vector<Node> stack;
    stack.push_back(std::move(root));
    std::vector<Node> children;
    while (!stack.empty() && !m_budget.held.Full()) {
        Node node = std::move(stack.back());
        stack.pop_back();
        m_budget.held.SetHeld(m_budget.held.Held() - node.held);
        children.clear();
        ReadNode(node, children);
        // Reversed, so that the first child is read next: depth-first order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    if (!stack.empty()) {
        m_out.Stop(ListingGap::ListingBudget);
    }
}

// A file only a lesser tree names is listed where that tree has it unless the
// preferred tree names its data anywhere, so when the first such file is met
// the preferred tree is walked once for the data it names: same order, same
// loop and depth rules as the listing walk, so both see the same directories.
// Trees that name the same files never need it. What it holds comes out of
// what the listing walk may hold.
void TreeUnion::CollectClaims() {
    struct Pending {
        uint32_t extent, length;
        int depth;
    };
    m_claimsCollected = true;
    const uint64_t room = m_budget.held.Room();
    const uint64_t keyBound = std::min(m_limits.dataKeyBytes, room);
    std::vector<TreeFile> files;
    std::vector<TreeDirectory> dirs;
    DiscListing scratch; // the listing walk records the same gaps
    Iso9660Walker::Budget budget(room);
    Iso9660Walker walker(m_image, m_trees[0].form, m_trees[0].suspSkip, scratch, budget, true);
    const uint8_t* record = m_trees[0].vd + kVdRootRecord;
    std::vector<Pending> stack{{Le32(record + kDrExtentLe), Le32(record + kDrDataLengthLe), 0}};
    while (!stack.empty() && m_claimedWhole) {
        const Pending dir = stack.back();
        stack.pop_back();
        files.clear();
        dirs.clear();
        std::optional<DiscTime> dotTime;
        // Only one directory's records are held here, beside the table.
        budget.held.SetHeld(m_keyBytes + stack.size() * kHeldClaimWalk);
        walker.ReadDirectory(dir.extent, dir.length, files, dirs, dotTime);
        m_claimedWhole = !budget.held.Full();
        for (auto f = files.begin(); f != files.end() && m_claimedWhole; ++f) {
            if (f->recordedSize == 0) {
                continue;
            }
            m_keyBytes += kHeldDataKey;
            m_claimedWhole = m_keyBytes <= keyBound;
            if (m_claimedWhole) {
                m_claimed.AddPreferred(f->extent, f->recordedSize, 0);
            }
        }
        if (dir.depth + 1 > kMaxDepth) {
            continue;
        }
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            stack.push_back({it->extent, it->length, dir.depth + 1});
        }
    }
    m_claimed.Seal();
    m_keyBytes = m_claimed.PreferredCount() * kHeldDataKey;
    // The table is held while the listing is read.
    m_budget.held.SetHeld(m_budget.held.Held() + m_keyBytes);
    if (!m_claimedWhole) {
        m_out.Stop(ListingGap::ListingBudget);
    }
}

// Whether a file only a lesser tree names is listed here: not when the
// preferred tree names its data anywhere, nor when it was listed already.
// Beyond the bound on what tells them apart, it is left out and said so.
bool TreeUnion::ListLesser(const DataKey& key) {
    if (!m_claimedWhole) {
        m_out.Stop(ListingGap::ListingBudget);
        return false;
    }
    const DataLocation location{key.extent, key.size};
    if (m_claimed.Listed(location)) {
        return false;
    }
    if (m_keyBytes + kHeldLesserEntry > m_limits.dataKeyBytes) {
        m_out.Stop(ListingGap::ListingBudget);
        return false;
    }
    m_claimed.Add(location, ListedData<>::kNoFolder);
    m_keyBytes += kHeldLesserEntry;
    return true;
}

void TreeUnion::ReadNode(const Node& node, std::vector<Node>& children) {
    // What this directory's files hold is released once it has gone out;
    // its children stay charged until they are read.
    uint64_t heldBefore = m_budget.held.Held();
    const uint64_t othersBefore = m_otherNameBytes;
    // Kept from directory to directory with its room: a directory would
    // otherwise cost a dozen allocations, which under Wine cost more than
    // reading it.
    Merge& m = m_merge;
    m_node = &node;
    m.Clear();
    m.path = node.path;
    m.time = node.time;
    m_unionFiles.clear();
    bool keep = false;
    bool first = true;
    for (size_t t = 0; t < m_trees.size(); ++t) {
        const Slot& slot = node.slots[t];
        if (!slot.present) {
            continue;
        }
        // The preferred tree's files are read where the union keeps them,
        // so that none is moved.
        std::vector<TreeFile>& files = t == 0 ? m_unionFiles : m_files;
        m_files.clear();
        m_dirs.clear();
        std::optional<DiscTime> dotTime;
        if (t != 0) {
            BeginLesser(m);
        } else {
            // Room made once, as much as the directory's records or the budget
            // allow (pages never touched cost no memory): a vector that grows
            // holds its old and its new room at once.
            const uint64_t room = m_budget.held.Room();
            m_unionFiles.reserve(static_cast<size_t>(
                std::min<uint64_t>(slot.length / kDrMinimumLength, room / kHeldFile) + 1));
        }
        m_tree = t;
        keep |= m_walkers[t]->ReadDirectory(slot.extent, slot.length, files, m_dirs, dotTime);
        if (m_named && OtherNamesFolder(m_trees[t])) {
            for (const TreeFile& f : files) {
                const DataKey k = KeyOf(f);
                m_named->OtherName(OtherNamesFolder(m_trees[t]), TreePath(node, t), f.file,
                                   {k.extent, k.size});
            }
        }
        // Old writers put a wrong date in the descriptor's copy of the root
        // record; the root's own "." record has the real one.
        if (first && node.depth == 0 && dotTime) {
            m.time = dotTime;
        }
        first = false;
        NoteBootImages(files);
        if (t != 0) {
            MergeDataFiles(files, m);
            MergeZeroFiles();
        }
        MergeDirectories(t, node, m_dirs, m);
    }
    uint64_t childrenHeld = 0;
    for (const Node& c : m.children) {
        childrenHeld += c.held;
        for (size_t t = 0; t < m_trees.size(); ++t) {
            // Only short directories: a long one is a read's worth by itself,
            // and told long before its turn it would only be read early.
            if (c.slots[t].present && c.slots[t].length <= kToldDirectoryBytes) {
                m_image.WillRead(uint64_t{c.slots[t].extent} * kSectorSize, c.slots[t].length);
            }
        }
    }
    if (!keep) {
        // nor its children, left unread
        m_budget.held.SetHeld(heldBefore + (m_otherNameBytes - othersBefore));
        return;
    }
    if (!m.deferred.empty() && !m_claimsCollected) {
        const uint64_t held = m_budget.held.Held();
        CollectClaims();
        heldBefore += m_budget.held.Held() - held;
    }
    const uint64_t keysBefore = m_keyBytes;
    for (size_t i = 0; i < m.deferred.size(); ++i) {
        TreeFile& f = m.deferred[i];
        const DataKey key{f.extent, f.recordedSize};
        if (ListLesser(key)) {
            m_unionFiles.push_back(std::move(f));
        } else if (m_claimedWhole && m_claimed.Preferred({key.extent, key.size})) {
            // The preferred tree lists this data in another folder: the
            // lesser tree's name and place for it are another name.
            NoteOtherName(m.deferredTree[i], f.file, f.file.size, false, m);
        }
    }
    if (m_locations) { // for a listing held in memory
        if (m_out.sink && !m_locations->empty()) {
            // The sink has taken the directories before: one is left, for its room.
            m_locations->resize(1);
            m_locations->back().clear();
        } else {
            m_locations->emplace_back();
        }
        std::vector<DataLocation>& here = m_locations->back();
        here.reserve(m_unionFiles.size());
        for (const TreeFile& f : m_unionFiles) {
            const DataKey k = KeyOf(f);
            here.push_back({k.extent, k.size});
        }
    }
    m_out.BeginDirectory(std::move(m.path), m.time);
    for (TreeFile& f : m_unionFiles) {
        const DataKey k = KeyOf(f);
        m_out.AddFile(std::move(f.file), {k.extent, k.size});
    }
    m_out.EndDirectory();
    // The set of files listed from lesser trees is held to the end.
    m_budget.held.SetHeld(heldBefore + childrenHeld + (m_keyBytes - keysBefore) +
                          (m_otherNameBytes - othersBefore));
    children.swap(m.children); // the caller's, cleared, keeps its room here
}

void TreeUnion::Take(std::vector<TreeFile>& files) {
    NoteBootImages(files);
    MergeDataFiles(files, m_merge);
}

void TreeUnion::NoteBootImages(const std::vector<TreeFile>& files) {
    if (m_bootAt.empty()) {
        return;
    }
    for (const TreeFile& f : files) {
        const auto [begin, end] = m_bootAt.equal_range(f.extent);
        for (auto it = begin; it != end && f.recordedSize != 0; ++it) {
            m_boot[it->second].named = true;
        }
    }
}

void TreeUnion::BeginLesser(Merge& m) {
    m_lesser.sorted = false;
    m_lesser.cursor = 0;
    m_lesser.deferredHere.clear();
    for (size_t i = 0; i < m.deferred.size(); ++i) {
        m_lesser.deferredHere.emplace(DataKey{m.deferred[i].extent, m.deferred[i].recordedSize}, i);
    }
    m_here.clear();
    m_unpairedZeros.clear();
}

void TreeUnion::MergeDataFiles(std::vector<TreeFile>& files, Merge& m) {
    // The union's files so far by where their data lies (the first of equal
    // ones), sorted: no node to allocate per file. Made when first needed.
    std::vector<std::pair<DataKey, size_t>>& here = m_here;
    LesserMerge& state = m_lesser;
    std::vector<TreeFile>& unionFiles = m_unionFiles;
    auto find = [&here, &state, &unionFiles](const DataKey& key) {
        if (!state.sorted) {
            for (size_t i = 0; i < unionFiles.size(); ++i) {
                if (unionFiles[i].recordedSize) {
                    here.emplace_back(KeyOf(unionFiles[i]), i);
                }
            }
            std::sort(here.begin(), here.end());
            state.sorted = true;
        }
        const auto it = std::lower_bound(
            here.begin(), here.end(), key,
            [](const std::pair<DataKey, size_t>& e, const DataKey& k) { return e.first < k; });
        return it != here.end() && it->first == key ? it : here.end();
    };
    // Trees mostly name a directory's files in one order: the union file
    // after the last one paired (and its data-less ones) is tried first.
    size_t& cursor = state.cursor;
    for (TreeFile& f : files) {
        if (f.recordedSize == 0) {
            m_unpairedZeros.push_back(std::move(f));
            continue;
        }
        const DataKey key{f.extent, f.recordedSize};
        while (cursor < unionFiles.size() && unionFiles[cursor].recordedSize == 0) {
            ++cursor;
        }
        if (cursor < unionFiles.size() && KeyOf(unionFiles[cursor]) == key && !f.compressed) {
            NoteOtherName(unionFiles[cursor], f, m);
            ++cursor; // paired, and nothing else to take from it
            continue;
        }
        if (const auto it = find(key); it != here.end()) {
            cursor = it->second + 1;
            // Only the Rock Ridge tree knows a compressed file's real size.
            if (f.compressed && !unionFiles[it->second].compressed) {
                unionFiles[it->second].file.size = f.file.size;
                unionFiles[it->second].compressed = true;
            }
            NoteOtherName(unionFiles[it->second], f, m);
        } else if (const auto d = state.deferredHere.find(key); d != state.deferredHere.end()) {
            if (f.compressed && !m.deferred[d->second].compressed) {
                m.deferred[d->second].file.size = f.file.size;
                m.deferred[d->second].compressed = true;
            }
        } else {
            // Listed after every tree was read, unless another directory of a
            // better tree names it.
            state.deferredHere.emplace(key, m.deferred.size());
            m.deferred.push_back(std::move(f));
            m.deferredTree.push_back(static_cast<uint8_t>(m_tree));
        }
    }
}

// A name the tree being read gives a listed file's data, where it differs
// beyond what the trees' limits make of names, is kept for \\[OTHER NAMES]:
// under that tree's folder and the folder's path, with the listed size.
void TreeUnion::NoteOtherName(const TreeFile& listed, const TreeFile& other, const Merge& m) {
    if (m_noteOtherNames && !listed.file.name.empty()) {
        NoteOtherName(m_tree, other.file, listed.file.size,
                      SameNameWithinLimits(listed.file.name, other.file.name), m);
    }
}

// sameName: the listed file in this folder has this name, as far as the trees'
// limits tell.
void TreeUnion::NoteOtherName(size_t tree, const DiscFile& other, uint64_t size, bool sameName,
                              const Merge& m) {
    const char* folder = OtherNamesFolder(m_trees[tree]);
    const std::string& treePath = TreePath(*m_node, tree);
    if (!m_noteOtherNames || !folder || other.name.empty() ||
        (sameName && &treePath == &m_node->path)) {
        return;
    }
    std::vector<DiscDirectory>& names = m_out.otherNames;
    const std::string path = treePath.size() == 1 ? folder : folder + treePath;
    // A folder gets one entry for each tree it has names in, so its own is
    // among the last few.
    auto same = names.rbegin();
    while (same != names.rend() && same - names.rbegin() < ptrdiff_t{kMaxTrees} &&
           same->path != path) {
        ++same;
    }
    const bool newFolder = same == names.rend() || same->path != path;
    if (!HoldOtherNames(XmlAttributeEscapedLength(other.name) + kHeldFile +
                        (newFolder ? XmlAttributeEscapedLength(path) + kHeldPending : 0))) {
        return;
    }
    DiscDirectory& here = newFolder ? names.emplace_back(DiscDirectory{path, m.time, {}}) : *same;
    here.files.push_back(other);
    here.files.back().size = size;
}

// What the other names and the paths they need hold is held to the end.
bool TreeUnion::HoldOtherNames(uint64_t bytes) {
    if (m_otherNamesFull || !m_budget.held.Hold(bytes)) {
        m_otherNamesFull = true;
        m_out.Stop(ListingGap::ListingBudget);
        return false;
    }
    m_otherNameBytes += bytes;
    return true;
}

const std::string& TreeUnion::TreePath(const Node& node, size_t tree) const {
    if (node.treePaths != 0 && !m_treePaths[node.treePaths - 1][tree].empty()) {
        return m_treePaths[node.treePaths - 1][tree];
    }
    return node.path;
}

// A folder named apart in a tree whose names are compared, or below one, keeps
// that tree's own path for them.
void TreeUnion::NoteTreePath(Node& child, size_t tree, const Node& parent,
                             const std::string& name) {
    if (!(m_noteOtherNames || m_named) || !OtherNamesFolder(m_trees[tree])) {
        return;
    }
    const std::string& parentPath = TreePath(parent, tree);
    if (&parentPath == &parent.path &&
        SameNameWithinLimits(child.path.substr(child.path.rfind('\\') + 1), name)) {
        return;
    }
    std::string path = parentPath.size() == 1 ? "\\" + name : parentPath + "\\" + name;
    if (!HoldOtherNames(XmlAttributeEscapedLength(path) +
                        (child.treePaths == 0 ? kHeldPending : 0))) {
        return;
    }
    if (child.treePaths == 0) {
        m_treePaths.emplace_back();
        child.treePaths = static_cast<uint32_t>(m_treePaths.size());
    }
    m_treePaths[child.treePaths - 1][tree] = std::move(path);
}

void TreeUnion::MergeZeroFiles() {
    std::vector<TreeFile>& unpairedZeros = m_unpairedZeros;
    if (unpairedZeros.empty()) {
        return;
    }
    std::vector<size_t>& open = m_openZeros;
    open.clear();
    for (size_t i = 0; i < m_unionFiles.size(); ++i) {
        if (m_unionFiles[i].recordedSize == 0) {
            open.push_back(i);
        }
    }
    // Trees mostly name them alike and in one order: then each pairs with
    // its counterpart in order, as by name, and no name is looked up.
    bool alike = open.size() == unpairedZeros.size();
    for (size_t j = 0; alike && j < open.size(); ++j) {
        alike = SamePairingName(m_unionFiles[open[j]].file.name, unpairedZeros[j].file.name);
    }
    if (alike) {
        return;
    }
    std::vector<uint64_t>& names = m_openNames;
    names.clear();
    for (const size_t i : open) {
        names.push_back(PairingNameHash(m_unionFiles[i].file.name));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::pair<uint64_t, size_t>>& zeros = m_zeroHashes;
    zeros.clear();
    for (size_t j = 0; j < unpairedZeros.size(); ++j) {
        zeros.emplace_back(PairingNameHash(unpairedZeros[j].file.name), j);
    }
    const auto named = [&names](uint64_t h) {
        const auto [first, last] = std::equal_range(names.begin(), names.end(), h);
        return static_cast<uint64_t>(last - first);
    };
    UnpairedFilesWithoutData(zeros, named, open.size(), open);
    for (const size_t j : open) {
        m_unionFiles.push_back(std::move(unpairedZeros[j]));
    }
}

void TreeUnion::AddChild(size_t tree, const Node& node, TreeDirectory&& dir, Merge& m) {
    if (node.depth + 1 > kMaxDepth) {
        m_out.Stop(ListingGap::DepthLimit);
        return;
    }
    Node child;
    child.path = node.path.size() == 1 ? "\\" + dir.name : node.path + "\\" + dir.name;
    child.time = dir.time;
    child.depth = node.depth + 1;
    child.slots[tree] = {true, dir.extent, dir.length};
    const size_t escaped = XmlAttributeEscapedLength(child.path);
    if (escaped > kMaxEscapedPath) {
        m_out.Stop(ListingGap::ListingBudget);
        return;
    }
    child.held = escaped + kHeldPending;
    if (m_walkers[tree]->Charge(child.held)) {
        NoteTreePath(child, tree, node, dir.name);
        m.childNames.push_back(PairingName(std::move(dir.name)));
        m.children.push_back(std::move(child));
    }
}

// Trees lay their directories out apart, so their extents differ: a lesser
// tree's directory is paired with the union's by name, then by the data its
// files name, then in order among those whose files name no data.
void TreeUnion::MergeDirectories(size_t tree, const Node& node, std::vector<TreeDirectory>& dirs,
                                 Merge& m) {
    const size_t known = m.children.size();
    std::unordered_multimap<std::string, size_t> byName;
    for (size_t i = 0; i < known; ++i) {
        byName.emplace(m.childNames[i], i);
    }
    std::vector<TreeDirectory*> left;
    for (TreeDirectory& d : dirs) {
        const auto it = known ? byName.find(PairingName(d.name)) : byName.end();
        if (it == byName.end()) {
            left.push_back(&d);
        } else {
            m.children[it->second].slots[tree] = {true, d.extent, d.length};
            byName.erase(it);
        }
    }
    std::vector<size_t> open; // children this tree has not paired
    for (size_t i = 0; i < known; ++i) {
        if (!m.children[i].slots[tree].present) {
            open.push_back(i);
        }
    }
    std::vector<bool> placed(left.size(), false);
    if (!left.empty() && !open.empty()) {
        std::unordered_map<DataKey, size_t, DataKeyHash> owner;
        std::vector<bool> hasData(m.children.size(), false);
        std::vector<DataKey> keys;
        for (size_t i : open) {
            const Node& c = m.children[i];
            for (size_t t = 0; t < m_trees.size(); ++t) {
                if (c.slots[t].present) {
                    keys.clear();
                    m_walkers[t]->PeekFileKeys(c.slots[t].extent, c.slots[t].length, keys);
                    for (const DataKey& k : keys) {
                        owner.emplace(k, i);
                    }
                    hasData[i] = !keys.empty();
                    break;
                }
            }
        }
        std::vector<size_t> noData;
        for (size_t j = 0; j < left.size(); ++j) {
            keys.clear();
            m_walkers[tree]->PeekFileKeys(left[j]->extent, left[j]->length, keys);
            for (const DataKey& k : keys) {
                const auto it = owner.find(k);
                if (it != owner.end() && !m.children[it->second].slots[tree].present) {
                    m.children[it->second].slots[tree] = {true, left[j]->extent, left[j]->length};
                    NoteTreePath(m.children[it->second], tree, node, left[j]->name);
                    placed[j] = true;
                    break;
                }
            }
            if (!placed[j] && keys.empty()) {
                noData.push_back(j);
            }
        }
        size_t next = 0;
        for (size_t j : noData) {
            while (next < open.size() &&
                   (hasData[open[next]] || m.children[open[next]].slots[tree].present)) {
                ++next;
            }
            if (next == open.size()) {
                break;
            }
            NoteTreePath(m.children[open[next]], tree, node, left[j]->name);
            m.children[open[next++]].slots[tree] = {true, left[j]->extent, left[j]->length};
            placed[j] = true;
        }
    }
    for (size_t j = 0; j < left.size(); ++j) {
        if (!placed[j]) {
            AddChild(tree, node, std::move(*left[j]), m);
        }
    }
}

} // namespace

void ListTreeUnion(const ByteSource& image, const std::vector<Tree>& trees,
                   std::vector<BootImage>& boot, DiscListing& out, DataLocations* locations,
                   const Iso9660Limits& limits, const NamedData* named) {
    TreeUnion(image, trees, boot, out, locations, limits, named).Walk();
}

} // namespace iso9660
