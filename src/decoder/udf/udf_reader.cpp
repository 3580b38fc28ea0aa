#include "decoder/udf/udf_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include "decoder/udf/udf_layout.h"
#include "decoder/udf/udf_text.h"
#include "decoder/udf/udf_volume.h"

using namespace udf;

namespace {

constexpr int kMaxRecognitionDescriptors = 64;
constexpr size_t kMaxDepth = 256;
constexpr uint64_t kMaxDirectoryBytes = 64u << 20;
// All directories together: many entries naming one large extent must not
// turn into an endless read.
constexpr uint64_t kDirectoryByteBudget = 512u << 20;
constexpr size_t kMaxDirectories = 1 << 20;
// Within what a 32-bit decoder can hold as listing and report at once.
constexpr size_t kMaxFiles = 1 << 21;

// A directory still to be listed, with the path it is listed under.
struct Pending {
    std::string path;
    BlockAddress icb;
    size_t depth;
};

class Walker {
public:
    Walker(const Volume& volume, DiscListing& listing) : m_volume(volume), m_listing(listing) {}

    void Run() {
        std::vector<Pending> stack;
        stack.push_back({"\\", m_volume.Root(), 0});
        m_visited.insert(Key(m_volume.Root()));
        while (!stack.empty()) {
            Pending dir = std::move(stack.back());
            stack.pop_back();
            std::vector<Pending> children;
            ListDirectory(dir, children);
            // Pushed in reverse so that they come off the stack in directory order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back(std::move(*it));
            }
        }
    }

private:
    static uint64_t Key(BlockAddress a) {
        return (static_cast<uint64_t>(a.partition) << 32) | a.block;
    }

    void ListDirectory(const Pending& dir, std::vector<Pending>& children) {
        if (m_listing.directories.size() >= kMaxDirectories) {
            m_listing.Stop(ListingGap::ListingBudget);
            return;
        }
        Entry entry;
        // An indirect entry may lead to a directory already listed under
        // another address.
        const bool read = m_volume.ReadEntry(dir.icb, entry);
        if (!read ||
            (!(entry.address == dir.icb) && !m_visited.insert(Key(entry.address)).second)) {
            m_listing.Stop(read ? ListingGap::DirectoryLoop : ListingGap::UnreadableFileEntry);
            if (dir.depth == 0) {
                m_listing.directories.push_back({dir.path, std::nullopt, {}});
            }
            return;
        }
        m_listing.directories.push_back({dir.path, entry.modificationTime, {}});
        const size_t self = m_listing.directories.size() - 1;
        std::vector<uint8_t> data;
        std::vector<BlockAddress> blocks;
        const uint64_t limit = std::min(kMaxDirectoryBytes, m_budget);
        if (!m_volume.ReadData(entry, limit, data, &blocks)) {
            m_listing.Stop(entry.informationLength > limit && data.size() == limit
                               ? ListingGap::ReadBudget
                               : ListingGap::UnreadableData);
        }
        m_budget -= std::min<uint64_t>(m_budget, std::max<uint64_t>(data.size(), 1));
        const uint32_t blockSize = m_volume.BlockSize();
        size_t pos = 0;
        while (pos + kFidFixedSize <= data.size()) {
            const uint8_t* f = data.data() + pos;
            const size_t blockIndex = entry.embedded ? 0 : pos / blockSize;
            if (blockIndex >= blocks.size() ||
                !IsTag(f, kTagFileIdentifier, blocks[blockIndex].block)) {
                m_listing.Stop(ListingGap::BadDescriptorTag);
                break;
            }
            const size_t nameLength = f[kFidIdentifierLength];
            const size_t useLength = Le16(f + kFidImplementationUseLength);
            const size_t used = kFidFixedSize + useLength + nameLength;
            if (used > data.size() - pos) {
                m_listing.Stop(ListingGap::BadRecordLength);
                break;
            }
            pos += (used + 3) & ~static_cast<size_t>(3);
            const uint8_t characteristics = f[kFidCharacteristics];
            if (characteristics & (kFidDeleted | kFidParent)) {
                continue;
            }
            const BlockAddress icb{Le32(f + kFidIcb + 4), Le16(f + kFidIcb + 8)};
            std::string name = DecodeCs0(f + kFidFixedSize + useLength, nameLength);
            if (characteristics & kFidDirectory) {
                AddDirectory(dir, icb, std::move(name), children);
            } else {
                AddFile(self, icb, std::move(name), (characteristics & kFidHidden) != 0);
            }
        }
    }

    void AddDirectory(const Pending& parent, BlockAddress icb, std::string name,
                      std::vector<Pending>& children) {
        // A directory already listed (a loop, or a second link to it) and one
        // too deep are left out, and the listing says it is incomplete.
        if (parent.depth + 1 > kMaxDepth) {
            m_listing.Stop(ListingGap::DepthLimit);
            return;
        }
        if (!m_visited.insert(Key(icb)).second) {
            m_listing.Stop(ListingGap::DirectoryLoop);
            return;
        }
        std::string path = parent.path;
        if (parent.depth != 0) {
            path += '\\';
        }
        path += name;
        children.push_back({std::move(path), icb, parent.depth + 1});
    }

    void AddFile(size_t directory, BlockAddress icb, std::string name, bool hidden) {
        if (m_files >= kMaxFiles) {
            m_listing.Stop(ListingGap::ListingBudget);
            return;
        }
        ++m_files;
        DiscFile file;
        file.name = std::move(name);
        file.hidden = hidden;
        Entry entry;
        if (m_volume.ReadEntry(icb, entry)) {
            file.size = entry.informationLength;
            file.time = entry.modificationTime;
        } else {
            // Still listed: the audit wants the name even when the entry is gone.
            m_listing.Stop(ListingGap::UnreadableFileEntry);
        }
        m_listing.directories[directory].files.push_back(std::move(file));
    }

    const Volume& m_volume;
    DiscListing& m_listing;
    std::set<uint64_t> m_visited;
    size_t m_files = 0;
    uint64_t m_budget = kDirectoryByteBudget;
};

} // namespace

bool HasUdfVolume(const ByteSource& image) {
    uint8_t d[8];
    bool extended = false;
    for (int i = 0; i < kMaxRecognitionDescriptors; ++i) {
        if (!image.ReadAt(kVrsStart + static_cast<uint64_t>(i) * kVrsDescriptorSize, d, sizeof d)) {
            return false;
        }
        const char* id = reinterpret_cast<const char*>(d + 1);
        if (std::memcmp(id, "BEA01", 5) == 0) {
            extended = true;
        } else if (std::memcmp(id, "NSR02", 5) == 0 || std::memcmp(id, "NSR03", 5) == 0) {
            if (extended) {
                return true;
            }
        } else if (std::memcmp(id, "TEA01", 5) == 0) {
            extended = false;
        } else if (std::memcmp(id, "CD001", 5) != 0 && std::memcmp(id, "BOOT2", 5) != 0 &&
                   std::memcmp(id, "CDW02", 5) != 0) {
            return false;
        }
    }
    return false;
}

bool ReadUdfListing(const ByteSource& image, DiscListing& listing) {
    Volume volume(image);
    if (!volume.Open()) {
        return false;
    }
    listing = DiscListing{};
    listing.volumeIdentifier = volume.Identifier();
    listing.creationTime = volume.CreationTime();
    listing.modificationTime = volume.ModificationTime();
    Walker(volume, listing).Run();
    return true;
}
