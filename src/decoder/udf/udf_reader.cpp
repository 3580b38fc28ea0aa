#include "decoder/udf/udf_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include "decoder/udf/udf_layout.h"
#include "decoder/udf/udf_text.h"
#include "decoder/udf/udf_volume.h"

using namespace udf;

namespace {

constexpr int kMaxRecognitionDescriptors = 64;
constexpr size_t kMaxDepth = 256;
// All directories together. Each directory block is read for one directory
// only, so this bounds nothing an image's size does not; it is the last guard.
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
    Walker(const Volume& volume, DiscListing& listing, uint64_t sectors, DataLocations* locations)
        : m_volume(volume), m_listing(listing), m_locations(locations),
          m_visitedDirectories(sectors), m_directoryBlocks(sectors) {}

    void Run() {
        std::vector<Pending> stack;
        stack.push_back({"\\", m_volume.Root(), 0});
        Visit(m_volume.Root());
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
        if (m_locations) {
            m_locations->resize(m_listing.directories.size());
        }
    }

private:
    // A directory entry is listed once, whatever address reaches it.
    bool Visit(BlockAddress icb) {
        const auto sector = m_volume.Locate(icb);
        return sector && m_visitedDirectories.Insert(*sector);
    }

    void ListDirectory(const Pending& dir, std::vector<Pending>& children) {
        if (m_listing.directories.size() >= kMaxDirectories) {
            m_listing.Stop(ListingGap::ListingBudget);
            return;
        }
        Entry entry;
        // An indirect entry may lead to a directory already listed under
        // another address.
        EntryFault fault = EntryFault::None;
        const bool read = m_volume.ReadEntry(dir.icb, entry, true, &fault);
        if (!read || (!(entry.address == dir.icb) && !Visit(entry.address))) {
            m_listing.Stop(read                                 ? ListingGap::DirectoryLoop
                           : fault == EntryFault::IndirectAgain ? ListingGap::ContinuationChain
                                                                : ListingGap::UnreadableFileEntry);
            if (dir.depth == 0) {
                m_listing.directories.push_back({dir.path, std::nullopt, {}});
            }
            return;
        }
        m_listing.directories.push_back({dir.path, entry.modificationTime, {}});
        const size_t self = m_listing.directories.size() - 1;
        if (!entry.complete) {
            m_listing.Stop(entry.allocationLoop ? ListingGap::ContinuationChain
                                                : ListingGap::UnreadableData);
        }

        // The directory is parsed as it is read: window[pos...] holds the
        // bytes from the current descriptor on, and blocks where each block of
        // the window begins.
        Volume::DataCursor cursor(m_volume, entry, m_budget);
        std::vector<uint8_t> window;
        std::vector<std::pair<size_t, uint32_t>> blocks; // window offset, block
        size_t pos = 0;
        // broken: the walk of this directory ended for a reason already recorded.
        bool stopped = false, broken = !entry.complete;
        auto fill = [&](size_t bytes) {
            while (window.size() - pos < bytes && !stopped) {
                if (!cursor.Next()) {
                    stopped = true;
                    break;
                }
                // A block that already served as directory data is not read
                // as another: one block repeated must not list again and again.
                if (cursor.Sector() && !m_directoryBlocks.Insert(*cursor.Sector())) {
                    m_listing.Stop(ListingGap::DirectoryLoop);
                    stopped = broken = true;
                    break;
                }
                size_t first = 0; // blocks still holding bytes at pos or after
                while (first + 1 < blocks.size() && blocks[first + 1].first <= pos) {
                    ++first;
                }
                blocks.erase(blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(first));
                for (auto& b : blocks) {
                    b.first = b.first > pos ? b.first - pos : 0;
                }
                window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(pos));
                pos = 0;
                blocks.emplace_back(window.size(), cursor.Address().block);
                window.insert(window.end(), cursor.Data(), cursor.Data() + cursor.Size());
            }
            return window.size() - pos >= bytes;
        };
        auto blockAt = [&] {
            size_t i = 0;
            while (i + 1 < blocks.size() && blocks[i + 1].first <= pos) {
                ++i;
            }
            return blocks[i].second;
        };
        while (fill(kFidFixedSize)) {
            const uint8_t* f = window.data() + pos;
            if (!IsTag(f, kTagFileIdentifier, blockAt())) {
                m_listing.Stop(ListingGap::BadDescriptorTag);
                broken = true;
                break;
            }
            const size_t nameLength = f[kFidIdentifierLength];
            const size_t useLength = Le16(f + kFidImplementationUseLength);
            const size_t used = kFidFixedSize + useLength + nameLength;
            if (!fill(used)) {
                m_listing.Stop(ListingGap::BadRecordLength);
                broken = true;
                break;
            }
            f = window.data() + pos;
            const uint8_t characteristics = f[kFidCharacteristics];
            if (!(characteristics & (kFidDeleted | kFidParent))) {
                const BlockAddress icb{Le32(f + kFidIcb + 4), Le16(f + kFidIcb + 8)};
                std::string name = DecodeCs0(f + kFidFixedSize + useLength, nameLength);
                if (characteristics & kFidDirectory) {
                    AddDirectory(dir, icb, std::move(name), children);
                } else {
                    AddFile(self, icb, std::move(name), (characteristics & kFidHidden) != 0);
                }
            }
            const size_t padded = (used + 3) & ~static_cast<size_t>(3);
            fill(padded);
            pos += std::min(padded, window.size() - pos);
        }
        if (cursor.Failed()) {
            m_listing.Stop(ListingGap::UnreadableData);
        } else if (!broken && cursor.Delivered() < entry.informationLength) {
            m_listing.Stop(cursor.Delivered() == m_budget ? ListingGap::ReadBudget
                                                          : ListingGap::UnreadableData);
        }
        m_budget -= std::min<uint64_t>(m_budget, std::max<uint64_t>(cursor.Delivered(), 1));
    }

    void AddDirectory(const Pending& parent, BlockAddress icb, std::string name,
                      std::vector<Pending>& children) {
        // A directory already listed (a loop, or a second link to it) and one
        // too deep are left out, and the listing says it is incomplete.
        if (parent.depth + 1 > kMaxDepth) {
            m_listing.Stop(ListingGap::DepthLimit);
            return;
        }
        if (!Visit(icb)) {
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
        EntryFault fault = EntryFault::None;
        DataLocation location;
        if (m_volume.ReadEntry(icb, entry, m_locations != nullptr, &fault)) {
            file.size = entry.informationLength;
            file.time = entry.modificationTime;
            if (!entry.embedded && !entry.extents.empty() && entry.extents[0].recorded) {
                if (const auto sector = m_volume.Locate(entry.extents[0].start)) {
                    location = {*sector, entry.informationLength};
                }
            }
        } else {
            // Still listed: the audit wants the name even when the entry is gone.
            m_listing.Stop(fault == EntryFault::IndirectAgain ? ListingGap::ContinuationChain
                                                              : ListingGap::UnreadableFileEntry);
        }
        m_listing.directories[directory].files.push_back(std::move(file));
        if (m_locations) {
            if (m_locations->size() <= directory) {
                m_locations->resize(directory + 1);
            }
            (*m_locations)[directory].push_back(location);
        }
    }

    const Volume& m_volume;
    DiscListing& m_listing;
    DataLocations* m_locations;
    SectorSet m_visitedDirectories;
    SectorSet m_directoryBlocks;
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

bool ReadUdfListing(const ByteSource& image, DiscListing& listing, DataLocations* locations) {
    Volume volume(image);
    if (!volume.Open()) {
        return false;
    }
    listing = DiscListing{};
    listing.volumeIdentifier = volume.Identifier();
    listing.creationTime = volume.CreationTime();
    listing.modificationTime = volume.ModificationTime();
    listing.gaps |= volume.Gaps();
    if (locations) {
        locations->clear();
    }
    Walker(volume, listing, image.Size() / volume.BlockSize(), locations).Run();
    return true;
}
