#include "decoder/udf/udf_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include "decoder/udf/udf_attributes.h"
#include "decoder/udf/udf_layout.h"
#include "decoder/udf/udf_text.h"
#include "decoder/udf/udf_volume.h"
#include "report/xml_escape.h"

using namespace udf;

namespace {

constexpr int kMaxRecognitionDescriptors = 64;
constexpr size_t kMaxDepth = 256;
// All directories together. Each directory block is read for one directory
// only, so this bounds nothing an image's size does not; it is the last guard.
constexpr uint64_t kDirectoryByteBudget = 512u << 20;
// A directory's path as the report writes it (escaped); longer ones are left
// out, which also bounds what the directories waiting to be listed hold.
constexpr size_t kMaxEscapedPath = 32 * 1024;
// The names of directories waiting to be listed (a directory of a great many
// subdirectories): beyond it they are left out.
constexpr size_t kPendingBudget = 16u << 20;
// Files whose entries are read together, so that the image is told where.
constexpr size_t kFileBatch = 128;
// Blocks a batch's entries may span for each of them, to be told as one span.
constexpr uint64_t kSpanPerFile = 8;
// Of the next directory's data, what is looked through ahead for its files.
constexpr size_t kAheadBytes = 64 * 1024;
constexpr std::string_view kTailOf = "tail of ";

// A directory still to be listed. Siblings share their parent's path.
struct Pending {
    std::shared_ptr<const std::string> parent; // null for the root
    std::string name;
    BlockAddress icb;
    size_t depth;
    size_t escapedLength; // of the whole path, as the report writes it

    // Counted alike on every build (the 32-bit build's size), so that one
    // image reaches the bound at the same place on x86 and x64.
    size_t Held() const { return 48 + name.capacity(); }
};

class Walker {
public:
    Walker(const ByteSource& image, const Volume& volume, DiscListing& listing, uint64_t sectors,
           DataLocations* locations)
        : m_image(image), m_volume(volume), m_listing(listing), m_locations(locations),
          m_wantsLocations(WantsLocations(listing, locations)),
          m_visitedDirectories(sectors, SectorSet::Outside::Refused),
          m_directoryBlocks(sectors, SectorSet::Outside::Refused) {}

    void Run() {
        std::vector<Pending> stack;
        stack.push_back({nullptr, {}, m_volume.Root(), 0, 1});
        Visit(m_volume.Root());
        std::vector<Pending> children;
        while (!stack.empty()) {
            Pending dir = std::move(stack.back());
            stack.pop_back();
            m_pendingBytes -= dir.Held();
            std::string path;
            if (!dir.parent) {
                path = "\\";
            } else {
                path.reserve(dir.parent->size() + 1 + dir.name.size());
                path = *dir.parent;
                if (dir.depth > 1) {
                    path += '\\';
                }
                path += dir.name;
            }
            children.clear();
            m_image.AtRest();
            m_tailOf = std::string(kTailOf) + path;
            if (dir.parent) {
                m_tailOf += '\\';
            }
            ListDirectory(dir, std::make_shared<const std::string>(std::move(path)), children,
                          stack.empty() ? nullptr : &stack.back());
            // Pushed in reverse so that they come off the stack in directory order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back(std::move(*it));
            }
        }
        if (m_locations && !m_listing.sink) {
            m_locations->resize(m_listing.directoryCount);
        }
    }

private:
    // A directory entry is listed once, whatever address reaches it.
    bool Visit(BlockAddress icb) {
        const auto sector = m_volume.Locate(icb);
        return sector && m_visitedDirectories.Insert(*sector);
    }

    // A directory's entry, read when the directory is reached or while the
    // one before it is listed.
    struct Opened {
        BlockAddress icb;
        bool read = false;
        bool fresh = false; // not reached before under the address it led to
        EntryFault fault = EntryFault::None;
        Entry entry;
    };

    void Open(BlockAddress icb, Opened& opened) {
        opened.icb = icb;
        opened.fault = EntryFault::None;
        opened.read = m_volume.ReadEntry(icb, opened.entry, Volume::Allocation::All, &opened.fault);
        // An indirect entry may lead to a directory already listed under
        // another address.
        opened.fresh = opened.read && (opened.entry.address == icb || Visit(opened.entry.address));
    }

    // after: the directory listed next when this one has no subdirectories.
    void ListDirectory(const Pending& dir, const std::shared_ptr<const std::string>& path,
                       std::vector<Pending>& children, const Pending* after) {
        if (!m_aheadKept || !(m_ahead.icb == dir.icb)) {
            Open(dir.icb, m_ahead);
        }
        m_aheadKept = false;
        // Swapped out, so that the next directory's can be read into m_ahead.
        std::swap(m_opened, m_ahead);
        const Entry& entry = m_opened.entry;
        if (!m_opened.fresh) {
            m_listing.Stop(m_opened.read ? ListingGap::DirectoryLoop
                           : m_opened.fault == EntryFault::IndirectAgain
                               ? ListingGap::ContinuationChain
                               : ListingGap::UnreadableFileEntry);
            if (dir.depth == 0) {
                m_listing.BeginDirectory(*path, std::nullopt);
                m_listing.EndDirectory();
            }
            return;
        }
        m_listing.BeginDirectory(*path, entry.modificationTime);
        TellAttributes(entry, *path, {});
        m_volume.AccountStreams(entry);
        if (m_locations && m_listing.sink) {
            // A sink takes the directory as it goes: only its own files' data
            // is held.
            m_locations->resize(1);
            m_locations->front().clear();
        }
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
                if (cursor.Sector()) {
                    m_volume.AccountSector(*cursor.Sector());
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
                const BlockAddress icb = ReadLongAd(f + kFidIcb).start;
                std::string name = DecodeCs0(f + kFidFixedSize + useLength, nameLength);
                if (characteristics & kFidDirectory) {
                    AddDirectory(dir, path, icb, std::move(name), children);
                } else {
                    m_files.push_back({icb, std::move(name), (characteristics & kFidHidden) != 0});
                    if (m_files.size() == kFileBatch) {
                        ListFiles();
                    }
                }
            } else if (!(characteristics & kFidParent)) {
                // A deleted name's entry is accounted for, not the data it
                // names: that is unlisted unless another tree names it.
                Entry deleted;
                m_volume.ReadEntry(ReadLongAd(f + kFidIcb).start, deleted,
                                   Volume::Allocation::None);
            }
            const size_t padded = (used + 3) & ~static_cast<size_t>(3);
            fill(padded);
            pos += std::min(padded, window.size() - pos);
        }
        // The image is told where the next directory's file entries lie
        // before this one's files are listed: one that reads meanwhile reads
        // them then. It comes next whatever happens here.
        const Pending* next = children.empty() ? after : &children.front();
        if (next) {
            Open(next->icb, m_ahead);
            m_aheadKept = true;
            TellFilesOf(m_ahead);
        }
        ListFiles();
        if (cursor.Failed()) {
            m_listing.Stop(ListingGap::UnreadableData);
        } else if (!broken && cursor.Delivered() < entry.informationLength) {
            m_listing.Stop(cursor.Delivered() == m_budget ? ListingGap::ReadBudget
                                                          : ListingGap::UnreadableData);
        }
        m_budget -= std::min<uint64_t>(m_budget, std::max<uint64_t>(cursor.Delivered(), 1));
        m_listing.EndDirectory();
    }

    void AddDirectory(const Pending& parent, const std::shared_ptr<const std::string>& path,
                      BlockAddress icb, std::string name, std::vector<Pending>& children) {
        // A directory already listed (a loop, or a second link to it) and one
        // too deep are left out, and the listing says it is incomplete.
        if (parent.depth + 1 > kMaxDepth) {
            m_listing.Stop(ListingGap::DepthLimit);
            return;
        }
        const size_t escaped =
            parent.escapedLength + (parent.depth != 0 ? 1 : 0) + XmlAttributeEscapedLength(name);
        name.shrink_to_fit();
        Pending child{path, std::move(name), icb, parent.depth + 1, escaped};
        if (escaped > kMaxEscapedPath || m_pendingBytes + child.Held() > kPendingBudget) {
            m_listing.Stop(ListingGap::ListingBudget);
            return;
        }
        if (!Visit(icb)) {
            m_listing.Stop(ListingGap::DirectoryLoop);
            return;
        }
        m_pendingBytes += child.Held();
        children.push_back(std::move(child));
    }

    // Where a batch of file entries lies.
    class EntrySpan {
    public:
        explicit EntrySpan(const Volume& volume) : m_volume(volume) {}
        void Add(BlockAddress icb) {
            if (const auto sector = m_volume.Locate(icb)) {
                m_first = std::min(m_first, *sector);
                m_last = std::max(m_last, *sector);
                ++m_located;
            }
        }
        // Only where they lie close: a few entries spread far apart would
        // have the image read the whole span for them.
        void Tell() const {
            if (m_first <= m_last && m_last - m_first < kSpanPerFile * m_located) {
                m_volume.WillRead(m_first, m_last);
            }
        }

    private:
        const Volume& m_volume;
        uint64_t m_first = UINT64_MAX, m_last = 0, m_located = 0;
    };

    // The image is told where the first batch of the directory's file
    // entries lies. Only a hint: what this reads changes nothing listed, and
    // the walk reads the same blocks again from the image's windows.
    void TellFilesOf(const Opened& next) {
        if (!next.fresh) {
            return;
        }
        Volume::DataCursor cursor(m_volume, next.entry, std::min<uint64_t>(m_budget, kAheadBytes));
        std::vector<uint8_t>& data = m_aheadData;
        data.clear();
        while (cursor.Next()) {
            // A block that served another directory ends the walk's read there
            // too: one block named by many directories is read once for each.
            if (cursor.Sector() && m_directoryBlocks.Contains(*cursor.Sector())) {
                break;
            }
            data.insert(data.end(), cursor.Data(), cursor.Data() + cursor.Size());
        }
        EntrySpan span(m_volume);
        size_t files = 0;
        for (size_t pos = 0; files < kFileBatch && data.size() - pos >= kFidFixedSize;) {
            const uint8_t* f = data.data() + pos;
            const size_t used =
                kFidFixedSize + Le16(f + kFidImplementationUseLength) + f[kFidIdentifierLength];
            if (Le16(f) != kTagFileIdentifier || used > data.size() - pos) {
                break;
            }
            if (!(f[kFidCharacteristics] & (kFidDeleted | kFidParent | kFidDirectory))) {
                span.Add(ReadLongAd(f + kFidIcb).start);
                ++files;
            }
            pos += std::min((used + 3) & ~static_cast<size_t>(3), data.size() - pos);
        }
        span.Tell();
    }

    // Writers lay a directory's file entries out together, but seldom in the
    // order its identifiers name them: told the span first, the image reads it
    // once instead of a window from each entry met first (and again later).
    void ListFiles() {
        EntrySpan span(m_volume);
        for (const PendingFile& f : m_files) {
            span.Add(f.icb);
        }
        span.Tell();
        for (size_t i = 0; i < m_files.size(); ++i) {
            PendingFile& f = m_files[i];
            AddFile(f.icb, std::move(f.name), f.hidden);
            m_image.AtRest(); // between entries
        }
        m_files.clear();
    }

    void AddFile(BlockAddress icb, std::string name, bool hidden) {
        DiscFile file;
        file.name = std::move(name);
        file.hidden = hidden;
        Entry& entry = m_fileEntry;
        EntryFault fault = EntryFault::None;
        DataLocation location;
        // All of it: the data it names is accounted for.
        if (m_volume.ReadEntry(icb, entry, Volume::Allocation::All, &fault)) {
            m_volume.AccountExtents(entry, ByteSource::Accounted::Data);
            TellTail(entry, file.name);
            TellAttributes(entry, std::string_view(m_tailOf).substr(kTailOf.size()), file.name);
            m_volume.AccountStreams(entry);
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
        // Locations are wanted only to pair a bridge disc's trees.
        AddLocatedFile(m_listing, m_locations, std::move(file), location);
    }

    // The block the data ends in, past its information length, is no file's.
    void TellTail(const Entry& entry, const std::string& name) const {
        const uint32_t block = m_volume.BlockSize();
        uint64_t left = entry.informationLength;
        if (entry.embedded || block == 0) {
            return;
        }
        for (const Extent& e : entry.extents) {
            if (e.length < left) {
                left -= e.length;
                continue;
            }
            const uint64_t at = e.start.block + left / block;
            if (left % block == 0 || !e.recorded || at > UINT32_MAX) {
                return;
            }
            if (const auto sector =
                    m_volume.Locate({static_cast<uint32_t>(at), e.start.partition})) {
                m_image.AccountTail(*sector * block + left % block, block - left % block,
                                    ByteSource::Payload::Tail, m_tailOf, name);
            }
            return;
        }
    }

    // What an entry's extended attributes carry beyond the standard ones,
    // named by its path.
    void TellAttributes(const Entry& entry, std::string_view path, std::string_view name) const {
        if (entry.attributes.empty()) {
            return;
        }
        const uint64_t bytes =
            UnknownAttributeBytes(entry.attributes.data(), entry.attributes.size());
        if (bytes != 0) {
            std::string where = "attributes of ";
            where += path;
            where += name;
            m_image.AccountPayload(entry.attributesAt, bytes, ByteSource::Payload::Attributes,
                                   where);
        }
    }

    const ByteSource& m_image;
    const Volume& m_volume;
    DiscListing& m_listing;
    std::string m_tailOf; // of the directory being listed
    DataLocations* m_locations;
    const bool m_wantsLocations; // only to pair a bridge disc's trees
    SectorSet m_visitedDirectories;
    SectorSet m_directoryBlocks;
    Entry m_fileEntry; // one for every file, so that its lists are allocated once
    struct PendingFile {
        BlockAddress icb;
        std::string name;
        bool hidden;
    };
    std::vector<PendingFile> m_files; // named by the directory, entries not yet read
    Opened m_opened;                  // the directory being listed
    Opened m_ahead;                   // the one listed next, when m_aheadKept
    bool m_aheadKept = false;
    std::vector<uint8_t> m_aheadData; // the start of its data
    size_t m_pendingBytes = 0;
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
    listing.Reset();
    listing.volumeIdentifier = volume.Identifier();
    listing.creationTime = volume.CreationTime();
    listing.modificationTime = volume.ModificationTime();
    listing.gaps |= volume.Gaps();
    if (locations) {
        locations->clear();
    }
    Walker(image, volume, listing, image.Size() / volume.BlockSize(), locations).Run();
    return true;
}

void AccountUdfVolume(const ByteSource& image) {
    Volume volume(image);
    if (volume.Open()) {
        volume.AccountUnwalked();
    }
}
