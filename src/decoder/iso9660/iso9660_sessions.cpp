#include "decoder/image/partition_tables.h"
#include "decoder/image/sector_set.h"
#include "decoder/iso9660/iso9660_tree.h"
#include "decoder/iso9660/iso9660_walker.h"
#include "report/xml_escape.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A drive shows a multisession disc as its last session, but the earlier
// sessions' trees are still on the disc and a reader that mounts one shows
// them: what the last session dropped or replaced is there. The last
// session's trees are walked for where their files' data lies and which paths
// any of them names; then each earlier session's best tree, listing what
// neither answers for. Every session writes its directories anew, so a
// directory already walked (in any session) is not walked again: however
// many sessions point at the same tree, it is read once.

namespace iso9660 {

namespace {

// A path of the last session's trees is held as a hash: a file without
// data that it names by chance would only lose its name, never data.
constexpr uint64_t kHeldPathHash = 8;
constexpr uint64_t kHeldWalked = 8; // a directory the walk has read

uint64_t PathHash(std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a: the same on every build
    for (const char c : path) {
        h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    return h;
}

std::string ChildPath(const std::string& parent, const std::string& name) {
    return parent.size() == 1 ? "\\" + name : parent + "\\" + name;
}

struct Pending {
    std::string path;
    std::optional<DiscTime> time;
    uint32_t extent = 0, length = 0;
    int depth = 0;
    uint64_t held = 0;
};

class SessionWalks {
public:
    SessionWalks(const ByteSource& image, DiscListing& listing, const Iso9660Limits& limits)
        : m_image(image), m_listing(listing), m_limits(limits),
          m_walked(image.Size() / kSectorSize, SectorSet::Outside::Refused) {}

    // Notes what the last session's tree holds; false past a bound.
    bool NoteLast(const Tree& tree);
    // Lists what the session's tree holds and the last session does not.
    // Its boot catalogue is left out: every session writes its own.
    void ListEarlier(const Tree& tree, int session, std::optional<uint32_t> catalog);

private:
    // Walks tree depth-first, children in their order; visit gets each
    // directory's files and returns false to end the walk.
    template <class Visit> bool Walk(const Tree& tree, DiscListing& out, Visit visit) {
        const bool whole = WalkTree(tree, out, visit);
        EndWalk();
        return whole;
    }
    template <class Visit> bool WalkTree(const Tree& tree, DiscListing& out, Visit& visit);
    void Sorted();
    // Whether an earlier walk read one of a directory's sectors.
    bool WalkedBefore(uint32_t extent, uint32_t length) const;
    // The directories this walk read are walked, for the walks after it.
    void EndWalk();
    // What the tables hold beside the walk's own: the data keys (bound
    // by themselves too), the paths and the directories read.
    uint64_t TableBytes() const {
        return (m_keys.size() * kHeldDataKey) + (m_paths.size() * kHeldPathHash) +
               (m_walking.size() * kHeldWalked);
    }

    const ByteSource& m_image;
    DiscListing& m_listing;
    const Iso9660Limits& m_limits;
    SectorSet m_walked; // directory sectors the walks before this one read
    std::vector<std::pair<uint32_t, uint32_t>> m_walking; // extent, length
    std::vector<DataKey> m_keys;
    std::vector<uint64_t> m_paths;
};

bool SessionWalks::WalkedBefore(uint32_t extent, uint32_t length) const {
    const uint64_t end = std::min(extent + ((uint64_t{length} + kSectorSize - 1) / kSectorSize),
                                  m_image.Size() / kSectorSize);
    for (uint64_t s = extent; s < end; ++s) {
        if (m_walked.Contains(s)) {
            return true;
        }
    }
    return false;
}

void SessionWalks::EndWalk() {
    for (const auto& [extent, length] : m_walking) {
        const uint64_t end = std::min(extent + ((uint64_t{length} + kSectorSize - 1) / kSectorSize),
                                      m_image.Size() / kSectorSize);
        for (uint64_t s = extent; s < end; ++s) {
            m_walked.Insert(s);
        }
    }
    m_walking.clear();
}

template <class Visit>
bool SessionWalks::WalkTree(const Tree& tree, DiscListing& out, Visit& visit) {
    Iso9660Walker::Budget budget(m_limits.heldBytes);
    Iso9660Walker walker(m_image, tree.form, tree.suspSkip, out, budget);
    const uint8_t* root = tree.vd + kVdRootRecord;
    std::vector<Pending> stack(1);
    stack.back().path = "\\";
    stack.back().extent = Le32(root + kDrExtentLe);
    stack.back().length = Le32(root + kDrDataLengthLe);
    uint64_t stackHeld = 0;
    std::vector<TreeFile> files;
    std::vector<TreeDirectory> dirs;
    while (!stack.empty()) {
        Pending dir = std::move(stack.back());
        stack.pop_back();
        stackHeld -= dir.held;
        // Shared with another session's tree: read there already. Within
        // this tree, the walker tells a loop.
        if (WalkedBefore(dir.extent, dir.length)) {
            continue;
        }
        m_walking.emplace_back(dir.extent, dir.length);
        files.clear();
        dirs.clear();
        std::optional<DiscTime> dotTime;
        budget.held.SetHeld(TableBytes() + stackHeld);
        walker.SetPath(&dir.path);
        const bool keep = walker.ReadDirectory(dir.extent, dir.length, files, dirs, dotTime);
        walker.SetPath(nullptr);
        if (budget.held.Full()) {
            out.Stop(ListingGap::ListingBudget);
            return false;
        }
        if (dir.depth == 0 && dotTime) {
            dir.time = dotTime; // the root's own record has the real date
        }
        if (!keep) {
            continue; // the writer's relocation folder
        }
        if (!visit(dir, files)) {
            return false;
        }
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            if (dir.depth + 1 > kMaxDepth) {
                out.Stop(ListingGap::DepthLimit);
                break;
            }
            Pending child;
            child.path = ChildPath(dir.path, it->name);
            const size_t escaped = XmlAttributeEscapedLength(child.path);
            if (escaped > kMaxEscapedPath) {
                out.Stop(ListingGap::ListingBudget);
                continue;
            }
            child.held = escaped + kHeldPending;
            child.time = it->time;
            child.extent = it->extent;
            child.length = it->length;
            child.depth = dir.depth + 1;
            stackHeld += child.held;
            if (TableBytes() + stackHeld > m_limits.heldBytes) {
                out.Stop(ListingGap::ListingBudget);
                return false;
            }
            stack.push_back(std::move(child));
        }
    }
    return true;
}

bool SessionWalks::NoteLast(const Tree& tree) {
    // Trees name mostly the same files: what an earlier tree noted is not
    // held twice.
    auto note = [](auto& table, size_t sorted, auto value) {
        if (!std::binary_search(table.begin(), table.begin() + sorted, value)) {
            table.push_back(value);
        }
    };
    const size_t keysSorted = m_keys.size();
    const size_t pathsSorted = m_paths.size();
    DiscListing scratch; // the listing walk has said what is wrong with it
    const bool whole = Walk(tree, scratch, [&](const Pending& dir, std::vector<TreeFile>& files) {
        for (const TreeFile& f : files) {
            if (f.recordedSize != 0) {
                note(m_keys, keysSorted, KeyOf(f));
            }
            note(m_paths, pathsSorted, PathHash(ChildPath(dir.path, f.file.name)));
        }
        if (dir.depth != 0) {
            note(m_paths, pathsSorted, PathHash(dir.path));
        }
        return m_keys.size() * kHeldDataKey <= m_limits.dataKeyBytes;
    });
    Sorted();
    return whole;
}

void SessionWalks::Sorted() {
    std::sort(m_keys.begin(), m_keys.end());
    m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
    std::sort(m_paths.begin(), m_paths.end());
    m_paths.erase(std::unique(m_paths.begin(), m_paths.end()), m_paths.end());
}

void SessionWalks::ListEarlier(const Tree& tree, int session, std::optional<uint32_t> catalog) {
    const std::string folder = "\\[SESSION " + std::to_string(session) + "]";
    DiscDirectory out;
    Walk(tree, m_listing, [&](const Pending& dir, std::vector<TreeFile>& files) {
        out.files.clear();
        for (TreeFile& f : files) {
            if (f.recordedSize != 0 && f.extent == catalog) {
                continue;
            }
            const bool held = f.recordedSize != 0
                                  ? std::binary_search(m_keys.begin(), m_keys.end(), KeyOf(f))
                                  : std::binary_search(m_paths.begin(), m_paths.end(),
                                                       PathHash(ChildPath(dir.path, f.file.name)));
            if (!held) {
                out.files.push_back(std::move(f.file));
            }
        }
        if (!out.files.empty()) {
            out.path = dir.depth == 0 ? folder : folder + dir.path;
            out.time = dir.time;
            m_listing.Emit(std::move(out));
            out = DiscDirectory{};
        }
        return true;
    });
}

const uint8_t* FirstDescriptor(const VolumeSet& set) {
    return (!set.primary.empty()  ? set.primary
            : !set.joliet.empty() ? set.joliet
                                  : set.enhanced)
        .data();
}

// xorriso writes an image file as it would an overwritable disc: the first
// session from sector 32, each one's volume space size counted from its own
// start, and the primary descriptor at sector 16 a copy of the last one's.
// The sessions before the last, when the chain from sector 32 ends at that
// copy's root; last becomes the chain's last set, which has all its trees.
// The image from a sector on, as a session written from there sees it.
class FromSector final : public ByteSource {
public:
    FromSector(const ByteSource& image, uint64_t sector)
        : m_image(image), m_start(sector * kSectorSize) {}
    uint64_t Size() const override {
        return m_image.Size() > m_start ? m_image.Size() - m_start : 0;
    }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        return offset <= UINT64_MAX - m_start && m_image.ReadAt(offset + m_start, out, length);
    }
    void Account(uint64_t offset, uint64_t length, Accounted what) const override {
        if (offset <= UINT64_MAX - m_start) {
            m_image.Account(offset + m_start, length, what);
        }
    }

private:
    const ByteSource& m_image;
    uint64_t m_start;
};

// The session at sector 32 has a system area of its own: a copy of the
// image's first (a sector equal to its counterpart there is accounted for,
// or reported, there), with partition tables written for that session,
// taken when their own checks pass.
void AccountCopiedSystemArea(const ByteSource& image) {
    constexpr uint64_t kCopyAt = 32;
    if (Empty(ScanDescriptors(image, kCopyAt + kFirstDescriptorSector))) {
        return;
    }
    ReadPartitionTables(FromSector(image, kCopyAt));
    uint8_t first[kSectorSize], copy[kSectorSize];
    for (uint64_t s = 0; s < kFirstDescriptorSector; ++s) {
        if (image.ReadAt(s * kSectorSize, first, sizeof first) &&
            image.ReadAt((kCopyAt + s) * kSectorSize, copy, sizeof copy) &&
            std::memcmp(first, copy, sizeof first) == 0) {
            image.Account((kCopyAt + s) * kSectorSize, kSectorSize,
                          ByteSource::Accounted::Structure);
        }
    }
}

EarlierSessions CopiedSessions(const ByteSource& image, VolumeSet& last) {
    constexpr uint64_t kFirstSession = 32;
    constexpr uint64_t kMaxSessionGap = 16384; // sectors, as between a disc's sessions
    EarlierSessions found;
    uint64_t start = kFirstSession;
    uint8_t head[kVdVersion + 1];
    for (int session = 1; session <= kMaxSessions; ++session) {
        VolumeSet set = ScanDescriptors(image, start + kFirstDescriptorSector);
        if (Empty(set)) {
            break;
        }
        if (session == kMaxSessions) {
            found.more = true;
            return found; // all of them earlier than the one at sector 16
        }
        const uint64_t end = start + Le32(FirstDescriptor(set) + kVdVolumeSpaceSizeLe);
        found.sets.push_back(std::move(set));
        if (end <= start + kFirstDescriptorSector) {
            break;
        }
        uint64_t next = 0;
        for (uint64_t s = end + kFirstDescriptorSector;
             s < end + kFirstDescriptorSector + kMaxSessionGap &&
             image.ReadAt(s * kSectorSize, head, sizeof head);
             ++s) {
            if (std::memcmp(head + kVdStandardId, kStandardId, 5) == 0 &&
                head[kVdType] == kVdTypePrimary) {
                next = s - kFirstDescriptorSector;
                break;
            }
        }
        if (next == 0) {
            break;
        }
        start = next;
    }
    if (found.sets.size() < 2 || RootExtent(found.sets.back()) != RootExtent(last)) {
        return {};
    }
    last = std::move(found.sets.back());
    found.sets.pop_back();
    return found;
}

} // namespace

} // namespace iso9660

void ListEarlierSessions(const ByteSource& image, DiscListing& listing,
                         const Iso9660Limits& limits) {
    using namespace iso9660;
    VolumeSet first = ScanDescriptors(image);
    if (Empty(first)) {
        return;
    }
    AccountCopiedSystemArea(image);
    EarlierSessions earlier;
    VolumeSet last = LastSession(image, std::move(first), &earlier);
    if (earlier.sets.empty()) {
        earlier = CopiedSessions(image, last);
    }
    if (earlier.sets.empty()) {
        return;
    }
    if (earlier.more) {
        listing.Stop(ListingGap::ListingBudget); // sessions beyond the bound are not read
    }
    SessionWalks walks(image, listing, limits);
    bool leftOut = false;
    const std::vector<Tree> trees = SessionTrees(image, last, leftOut);
    for (size_t t = 0; t < trees.size(); ++t) {
        if (!walks.NoteLast(trees[t])) {
            // Without all of it, what the last session holds would be listed again.
            listing.Stop(ListingGap::ListingBudget);
            return;
        }
    }
    for (size_t s = 0; s < earlier.sets.size(); ++s) {
        const std::vector<Tree> own = SessionTrees(image, earlier.sets[s], leftOut);
        walks.ListEarlier(own.front(), static_cast<int>(s) + 1, earlier.sets[s].bootCatalog);
    }
}
