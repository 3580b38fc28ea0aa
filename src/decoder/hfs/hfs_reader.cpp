#include "decoder/hfs/hfs_reader.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include "decoder/hfs/hfs_layout.h"
#include "decoder/hfs/hfs_text.h"
#include "decoder/hfs/hfs_volume.h"
#include "decoder/image/disc_time.h"
#include "report/xml_escape.h"

using namespace hfs;

namespace {

constexpr size_t kMaxDepth = 256;
// A folder's path as the report writes it (escaped); longer ones are left out.
constexpr size_t kMaxEscapedPath = 32 * 1024;
// Where the report's sector numbers count in.
constexpr uint64_t kPairingSectorSize = 2048;

// Metadata folders a volume keeps in its root: the targets of hard links.
constexpr std::string_view kPrivateData("\0\0\0\0HFS+ Private Data", 21);
constexpr std::string_view kPrivateDirectoryData(".HFS+ Private Directory Data\r");
constexpr std::string_view kIndirectPrefix("iNode");
constexpr std::string_view kResourceSuffix("/..namedfork/rsrc");

struct ForkPlace {
    uint64_t size = 0;
    uint32_t firstBlock = 0;
    bool placed = false; // its first extent lies inside the volume
};

// A folder or file record of the catalog.
struct Entry {
    uint32_t parent = 0;
    uint32_t id = 0;                        // folder ID (file ID for files)
    uint32_t nameStart = 0, nameLength = 0; // in the name pool
    uint32_t modified = 0;                  // seconds since 1904, 0 unset
    uint32_t linkNode = 0;                  // a hard link's indirect node number
    bool folder = false, hidden = false, hardLink = false;
    ForkPlace data, resource;
};

class Walker {
public:
    Walker(const Volume& volume, DiscListing& listing, DataLocations* locations,
           const HfsLimits& limits)
        : m_volume(volume), m_listing(listing), m_locations(locations), m_limits(limits) {}

    void Run() {
        uint32_t gaps = 0;
        WalkLeafRecords(m_volume, m_volume.Catalog(), gaps,
                        [this](const LeafRecord& r) { return Take(r); });
        m_listing.gaps |= gaps;
        // The catalog orders records by parent; a hostile one need not.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.parent < b.parent; });
        FindHardLinkTargets();
        if (m_listing.volumeIdentifier.empty()) {
            m_listing.volumeIdentifier = m_rootName;
        }
        List();
    }

private:
    std::string_view Name(const Entry& e) const {
        return std::string_view(m_names).substr(e.nameStart, e.nameLength);
    }

    ForkPlace Place(const Fork& fork) {
        ForkPlace p;
        p.size = fork.logicalSize;
        if (fork.extents.empty()) {
            return p;
        }
        for (const Extent& e : fork.extents) {
            if (!m_volume.Inside(e)) {
                m_listing.Stop(ListingGap::ExtentOutsideImage);
                return p;
            }
        }
        p.firstBlock = fork.extents[0].start;
        p.placed = true;
        return p;
    }

    bool Take(const LeafRecord& r) {
        const bool plus = m_volume.Plus();
        Entry e;
        std::string name;
        if (plus) {
            // Key after its length: u32 parent, u16 name length, UTF-16.
            if (r.keyLength < kPlusKeyName - 2) {
                return Bad();
            }
            const size_t units = Be16(r.key + kPlusKeyNameLength - 2);
            if (units > kPlusMaxNameLength || kPlusKeyName - 2 + 2 * units > r.keyLength) {
                return Bad();
            }
            e.parent = Be32(r.key + kPlusKeyParent - 2);
            if (r.dataLength < 2) {
                return Bad();
            }
            const int16_t type = static_cast<int16_t>(Be16(r.data));
            if (type == kPlusFolderThread || type == kPlusFileThread) {
                return true;
            }
            const uint8_t* d = r.data;
            if (type == kPlusFolder) {
                if (r.dataLength < kPlusFolderRecordSize) {
                    return Bad();
                }
                e.folder = true;
            } else if (type == kPlusFile) {
                if (r.dataLength < kPlusFileRecordSize) {
                    return Bad();
                }
                e.hidden = Be16(d + kPlusFinderFlags) & kFinderInvisible;
                e.hardLink = Be32(d + kPlusFileType) == kHardLinkType &&
                             Be32(d + kPlusFileCreator) == kHardLinkCreator;
                e.linkNode = Be32(d + kPlusSpecial);
                e.data = Place(m_volume.ParseFork(d + kPlusDataFork + kForkExtents,
                                                  Be64(d + kPlusDataFork + kForkLogicalSize)));
                e.resource =
                    Place(m_volume.ParseFork(d + kPlusResourceFork + kForkExtents,
                                             Be64(d + kPlusResourceFork + kForkLogicalSize)));
            } else {
                return Bad();
            }
            e.id = Be32(d + kPlusFolderId);
            e.modified = Be32(d + kPlusContentModDate);
            name = DecodePlusName(r.key + kPlusKeyName - 2, units);
        } else {
            // Key after its length: reserved, u32 parent, Str31.
            if (r.keyLength < kHfsKeyName) {
                return Bad();
            }
            const size_t length = r.key[kHfsKeyName - 1];
            if (length > kHfsMaxNameLength || kHfsKeyName + length > r.keyLength) {
                return Bad();
            }
            e.parent = Be32(r.key + kHfsKeyParent - 1);
            if (r.dataLength < 2) {
                return Bad();
            }
            const int8_t type = static_cast<int8_t>(r.data[0]);
            if (type == kHfsFolderThread || type == kHfsFileThread) {
                return true;
            }
            const uint8_t* d = r.data;
            if (type == kHfsFolder) {
                if (r.dataLength < kHfsFolderRecordSize) {
                    return Bad();
                }
                e.folder = true;
                e.id = Be32(d + kHfsFolderId);
                e.modified = Be32(d + kHfsFolderModDate);
            } else if (type == kHfsFile) {
                if (r.dataLength < kHfsFileRecordSize) {
                    return Bad();
                }
                e.id = Be32(d + kHfsFileId);
                e.hidden = Be16(d + kHfsFileFinderFlags) & kFinderInvisible;
                e.modified = Be32(d + kHfsFileModDate);
                e.data =
                    Place(m_volume.ParseFork(d + kHfsFileDataExtents, Be32(d + kHfsFileDataSize)));
                e.resource = Place(m_volume.ParseFork(d + kHfsFileResourceExtents,
                                                      Be32(d + kHfsFileResourceSize)));
            } else {
                return Bad();
            }
            name = DecodeMacRoman(r.key + kHfsKeyName, length);
        }
        if (e.folder && e.parent == kRootParentId && e.id == kRootFolderId) {
            m_rootName = name;
            m_rootModified = e.modified;
            return true;
        }
        m_held += sizeof(Entry) + name.size();
        if (m_held > m_limits.heldBytes || m_names.size() + name.size() > UINT32_MAX) {
            m_listing.Stop(ListingGap::ListingBudget);
            return false;
        }
        e.nameStart = static_cast<uint32_t>(m_names.size());
        e.nameLength = static_cast<uint32_t>(name.size());
        m_names += name;
        m_entries.push_back(e);
        return true;
    }

    bool Bad() {
        m_listing.Stop(ListingGap::BadBTreeNode);
        return false;
    }

    // Children of a folder: the entries whose parent it is.
    std::pair<size_t, size_t> Children(uint32_t folder) const {
        const auto range = std::equal_range(m_entries.begin(), m_entries.end(), folder, Compare{});
        return {static_cast<size_t>(range.first - m_entries.begin()),
                static_cast<size_t>(range.second - m_entries.begin())};
    }
    struct Compare {
        bool operator()(const Entry& a, uint32_t b) const { return a.parent < b; }
        bool operator()(uint32_t a, const Entry& b) const { return a < b.parent; }
    };

    bool PrivateFolder(const Entry& e) const {
        return e.folder && e.parent == kRootFolderId &&
               (Name(e) == kPrivateData || Name(e) == kPrivateDirectoryData);
    }

    // A hard link's file is the private folder's "iNode<number>".
    void FindHardLinkTargets() {
        if (!m_volume.Plus()) {
            return;
        }
        const auto [first, last] = Children(kRootFolderId);
        for (size_t i = first; i < last; ++i) {
            if (!(m_entries[i].folder && Name(m_entries[i]) == kPrivateData)) {
                continue;
            }
            const auto [from, to] = Children(m_entries[i].id);
            for (size_t j = from; j < to; ++j) {
                const std::string_view name = Name(m_entries[j]);
                if (m_entries[j].folder ||
                    name.substr(0, kIndirectPrefix.size()) != kIndirectPrefix) {
                    continue;
                }
                uint64_t number = 0;
                bool digits = name.size() > kIndirectPrefix.size() && name.size() <= 15;
                for (size_t k = kIndirectPrefix.size(); digits && k < name.size(); ++k) {
                    digits = name[k] >= '0' && name[k] <= '9';
                    number = number * 10 + static_cast<uint64_t>(name[k] - '0');
                }
                if (digits && number <= UINT32_MAX) {
                    m_indirect.emplace(static_cast<uint32_t>(number), j);
                }
            }
            break;
        }
    }

    // A folder still to be listed. Siblings share their parent's path.
    struct Pending {
        std::shared_ptr<const std::string> parent; // null for the root
        size_t entry;                              // its record; unused for the root
        size_t depth;
        size_t escapedLength;
    };

    void List() {
        std::vector<Pending> stack;
        stack.push_back({nullptr, 0, 0, 1});
        m_visited.insert(kRootFolderId);
        std::vector<Pending> children;
        while (!stack.empty()) {
            const Pending dir = std::move(stack.back());
            stack.pop_back();
            std::string path;
            uint32_t id = kRootFolderId, modified = m_rootModified;
            if (!dir.parent) {
                path = "\\";
            } else {
                const Entry& e = m_entries[dir.entry];
                path = *dir.parent;
                if (dir.depth > 1) {
                    path += '\\';
                }
                path += Name(e);
                id = e.id;
                modified = e.modified;
            }
            auto shared = std::make_shared<const std::string>(std::move(path));
            children.clear();
            ListFolder(dir, id, modified, shared, children);
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back(std::move(*it));
            }
        }
        if (m_locations && !m_listing.sink) {
            m_locations->resize(m_listing.directoryCount);
        }
    }

    static std::optional<DiscTime> Time(uint32_t seconds) {
        if (seconds == 0) {
            return std::nullopt;
        }
        return UtcTimeFromUnixSeconds(static_cast<int64_t>(seconds) - kMacEpochToUnix);
    }

    void ListFolder(const Pending& dir, uint32_t id, uint32_t modified,
                    const std::shared_ptr<const std::string>& path,
                    std::vector<Pending>& children) {
        m_listing.BeginDirectory(*path, Time(modified));
        if (m_locations && m_listing.sink) {
            m_locations->resize(1);
            m_locations->front().clear();
        }
        const auto [first, last] = Children(id);
        for (size_t i = first; i < last; ++i) {
            const Entry& e = m_entries[i];
            if (e.folder) {
                if (dir.depth == 0 && PrivateFolder(e)) {
                    continue;
                }
                AddFolder(dir, path, i, children);
            } else {
                AddFile(e);
            }
        }
        m_listing.EndDirectory();
    }

    void AddFolder(const Pending& parent, const std::shared_ptr<const std::string>& path,
                   size_t entry, std::vector<Pending>& children) {
        if (parent.depth + 1 > kMaxDepth) {
            m_listing.Stop(ListingGap::DepthLimit);
            return;
        }
        const std::string_view name = Name(m_entries[entry]);
        const size_t escaped =
            parent.escapedLength + (parent.depth != 0 ? 1 : 0) + XmlAttributeEscapedLength(name);
        if (escaped > kMaxEscapedPath) {
            m_listing.Stop(ListingGap::ListingBudget);
            return;
        }
        // A folder listed already (a loop, or a second record for it).
        if (!m_visited.insert(m_entries[entry].id).second) {
            m_listing.Stop(ListingGap::DirectoryLoop);
            return;
        }
        children.push_back({path, entry, parent.depth + 1, escaped});
    }

    DataLocation Location(const ForkPlace& fork) const {
        if (!fork.placed || fork.size == 0) {
            return {};
        }
        const uint64_t offset = m_volume.BlockOffset(fork.firstBlock);
        // Data that doesn't start on a sector no other tree can name.
        if (offset % kPairingSectorSize != 0) {
            return {};
        }
        return {offset / kPairingSectorSize, fork.size};
    }

    // A fork's data is accounted for from its first block on: the writers
    // of discs write each fork in one piece.
    void AccountFork(const ForkPlace& fork) const {
        if (fork.placed && fork.size != 0) {
            m_volume.Image().Account(m_volume.BlockOffset(fork.firstBlock), fork.size,
                                     ByteSource::Accounted::Data);
        }
    }

    void AddFile(const Entry& link) {
        const Entry* e = &link;
        if (link.hardLink) {
            const auto target = m_indirect.find(link.linkNode);
            if (target != m_indirect.end()) {
                e = &m_entries[target->second];
            }
        }
        DiscFile file;
        file.name = std::string(Name(link));
        file.size = e->data.size;
        file.time = Time(e->modified);
        file.hidden = link.hidden;
        std::string resourceName;
        if (e->resource.size != 0) {
            resourceName = file.name;
            resourceName += kResourceSuffix;
        }
        AccountFork(e->data);
        AccountFork(e->resource);
        Emit(std::move(file), Location(e->data));
        if (!resourceName.empty()) {
            DiscFile resource;
            resource.name = std::move(resourceName);
            resource.size = e->resource.size;
            resource.time = Time(e->modified);
            resource.hidden = link.hidden;
            Emit(std::move(resource), Location(e->resource));
        }
    }

    void Emit(DiscFile&& file, const DataLocation& location) {
        AddLocatedFile(m_listing, m_locations, std::move(file), location);
    }

    const Volume& m_volume;
    DiscListing& m_listing;
    DataLocations* m_locations;
    const HfsLimits m_limits;
    std::vector<Entry> m_entries;
    std::string m_names;
    size_t m_held = 0;
    std::string m_rootName;
    uint32_t m_rootModified = 0;
    std::unordered_map<uint32_t, size_t> m_indirect; // node number to entry
    std::unordered_set<uint32_t> m_visited;          // folder IDs listed
};

} // namespace

bool HasHfsVolume(const ByteSource& image) {
    Volume volume(image);
    return volume.Open();
}

bool ReadHfsListing(const ByteSource& image, DiscListing& listing, DataLocations* locations) {
    return ReadHfsListing(image, listing, locations, HfsLimits{});
}

bool ReadHfsListing(const ByteSource& image, DiscListing& listing, DataLocations* locations,
                    const HfsLimits& limits) {
    Volume volume(image);
    if (!volume.Open()) {
        return false;
    }
    listing.Reset();
    listing.volumeIdentifier = volume.Name();
    listing.creationTime = volume.CreationTime();
    listing.modificationTime = volume.ModificationTime();
    listing.gaps |= volume.Gaps();
    if (locations) {
        locations->clear();
    }
    Walker(volume, listing, locations, limits).Run();
    return true;
}
