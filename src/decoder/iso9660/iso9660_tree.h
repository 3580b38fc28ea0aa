#pragma once
// What the ISO 9660 reader's parts share: the trees of a volume, the records
// a walk of one tree yields, and the steps around the walk (descriptors and
// sessions, the boot catalogue, the union of the trees).
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"
#include "decoder/image/listing_union.h"
#include "decoder/image/tree_merger.h"
#include "decoder/iso9660/iso9660_format.h"
#include "decoder/iso9660/iso9660_reader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace iso9660 {

constexpr int kMaxDepth = 1000; // deeper directories are not listed
// A directory's path as the report writes it (escaped); deeper ones are left
// out, so that no one record adds more than this to the report.
constexpr size_t kMaxEscapedPath = 32 * 1024;

// What a record held counts: kHeldFile and the others in tree_merger.h.

enum class NameForm { Iso, Joliet, Enhanced };

// The volume descriptors of one session.
struct VolumeSet {
    std::vector<uint8_t> primary, joliet, enhanced; // empty when absent
    std::optional<uint32_t> bootCatalog;            // El Torito catalogue sector
};

// One tree of the volume: its descriptor, how it names files, and the SUSP
// skip length when Rock Ridge names it (else -1).
struct Tree {
    const uint8_t* vd;
    NameForm form;
    int suspSkip;
};

// Where a file's data lies: its first extent and its recorded size. Trees
// that name one file give the same pair.
struct DataKey {
    uint32_t extent = 0;
    uint64_t size = 0;
    bool operator==(const DataKey&) const = default;
    bool operator<(const DataKey& o) const {
        return extent != o.extent ? extent < o.extent : size < o.size;
    }
};

struct DataKeyHash {
    size_t operator()(const DataKey& k) const {
        return std::hash<uint64_t>()((uint64_t{k.extent} << 32) ^ k.size ^ (k.size >> 32));
    }
};

// A file as one tree names it, with where its data lies: trees name one file
// by the same first extent and recorded size.
struct TreeFile {
    // Provided, so that emplace_back() does not zero the whole record before
    // its members are set: a record is made for every file of every tree.
    TreeFile() noexcept {}
    DiscFile file;
    uint32_t extent = 0;
    uint64_t recordedSize = 0; // on disc; file.size may be the ZF size
    bool compressed = false;
};

// Where f's data lies; {0, 0} for a file without data.
inline DataKey KeyOf(const TreeFile& f) {
    return f.recordedSize ? DataKey{f.extent, f.recordedSize} : DataKey{};
}

struct TreeDirectory {
    std::string name;
    uint32_t extent = 0;
    uint32_t length = 0;
    std::optional<DiscTime> time;
};

// A boot image the El Torito catalogue names: the data lies at extent.
struct BootImage {
    uint32_t extent = 0;
    uint64_t size = 0;
    uint8_t media = 0;
    bool named = false; // some tree names a file there
};

// Descriptors and sessions (iso9660_descriptors.cpp).
VolumeSet ScanDescriptors(const ByteSource& image, uint64_t firstSector = kFirstDescriptorSector);
bool Empty(const VolumeSet& set);
constexpr int kMaxSessions = 99; // tracks on a CD, at most
// The sets before the last, in the disc's order; more when the last found
// is the last the bound lets be found.
struct EarlierSessions {
    std::vector<VolumeSet> sets;
    bool more = false;
};
VolumeSet LastSession(const ByteSource& image, VolumeSet set, EarlierSessions* earlier = nullptr);
// set and the sessions after it, in order (LastSession's is the last).
std::vector<VolumeSet> SessionChain(const ByteSource& image, VolumeSet set);
uint32_t RootExtent(const VolumeSet& set);
bool OpensRootAt(const uint8_t* sector, uint32_t extent);
uint64_t SessionStart(const ByteSource& image, const VolumeSet& set);
// The image seen from the disc's start: reads before the session fail.
class SessionSource final : public ByteSource {
public:
    SessionSource(const ByteSource& image, uint64_t sectors)
        : m_image(image), m_shift(sectors * kSectorSize) {}
    uint64_t Size() const override { return m_image.Size() + m_shift; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        return offset >= m_shift && m_image.ReadAt(offset - m_shift, out, length);
    }
    void WillRead(uint64_t offset, uint64_t length) const override {
        if (offset >= m_shift) {
            m_image.WillRead(offset - m_shift, length);
        }
    }
    void Account(uint64_t offset, uint64_t length, Accounted what) const override {
        const uint64_t cut = offset >= m_shift ? 0 : m_shift - offset;
        if (length > cut) {
            m_image.Account(offset + cut - m_shift, length - cut, what);
        }
    }
    void AccountPayload(uint64_t offset, uint64_t length, Payload kind,
                        const std::string& where) const override {
        if (offset >= m_shift) {
            m_image.AccountPayload(offset - m_shift, length, kind, where);
        }
    }
    void AccountTail(uint64_t offset, uint64_t length, Payload kind, std::string_view where,
                     std::string_view name) const override {
        if (offset >= m_shift) {
            m_image.AccountTail(offset - m_shift, length, kind, where, name);
        }
    }
    void AtRest() const override { m_image.AtRest(); }
    bool RestWanted() const override { return m_image.RestWanted(); }
    bool HoldsNothing(uint64_t offset) const override {
        return offset >= m_shift && m_image.HoldsNothing(offset - m_shift);
    }

private:
    const ByteSource& m_image;
    uint64_t m_shift;
};

// The session's trees, best names first (see ReadIso9660Listing); leftOut
// when a tree whose root lies outside the image was left out.
std::vector<Tree> SessionTrees(const ByteSource& image, const VolumeSet& set, bool& leftOut);

std::string DecodeVolumeId(const uint8_t* vd, NameForm form);
bool RootInsideImage(const ByteSource& image, const uint8_t* vd);
// Marks the path tables vd names as accounted for.
void AccountPathTables(const ByteSource& image, const uint8_t* vd);
int RockRidgeSkip(const ByteSource& image, const uint8_t* rootRecord);

// The boot catalogue (iso9660_boot.cpp).
std::vector<BootImage> ReadBootCatalog(const ByteSource& image, uint32_t sector);
void ListUnnamedBootImages(const std::vector<BootImage>& images, DiscListing& listing,
                           DataLocations* locations);

// The union of the trees (iso9660_union.cpp): every tree walked at once, each
// file listed once.
void ListTreeUnion(const ByteSource& image, const std::vector<Tree>& trees,
                   std::vector<BootImage>& boot, DiscListing& out, DataLocations* locations,
                   const Iso9660Limits& limits, const NamedData* named);

} // namespace iso9660
