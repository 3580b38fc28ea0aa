#include "decoder/image/iso9660_reader.h"

#include "decoder/image/disc_time.h"
#include "decoder/image/iso9660_format.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace iso9660;

namespace {

constexpr int kMaxDescriptors = 256;                // a set without terminator ends here
constexpr int kMaxDepth = 1000;                     // deeper directories are not listed
constexpr int kMaxContinuations = 32;               // CE hops per directory record
constexpr size_t kMaxNameBytes = 1024;              // longest Rock Ridge name kept
constexpr uint64_t kMaxListingBytes = 128ull << 20; // names and paths held in memory
constexpr uint32_t kWindowBytes = 64 * 1024;        // directory read-ahead

enum class NameForm { Iso, Joliet, Enhanced };

struct VolumeSet {
    std::vector<uint8_t> primary, joliet, enhanced; // empty when absent
};

bool HasJolietEscape(const uint8_t* vd) {
    const uint8_t* e = vd + kVdEscapeSequences;
    for (size_t i = 0; i + 2 < kVdEscapeSequencesLength; ++i) {
        if (e[i] == 0x25 && e[i + 1] == 0x2F &&
            (e[i + 2] == 0x40 || e[i + 2] == 0x43 || e[i + 2] == 0x45)) {
            return true;
        }
    }
    return false;
}

// "CD001" alone makes no volume: garbage behind it would list as an empty
// disc named after the garbage.
bool IsVolumeDescriptor(const uint8_t* vd) {
    const uint8_t* root = vd + kVdRootRecord;
    const bool enhanced = vd[kVdType] == kVdTypeSupplementary && vd[kVdVersion] == 2;
    return (vd[kVdVersion] == 1 || enhanced) && Le16(vd + kVdLogicalBlockSize) == kSectorSize &&
           root[kDrLength] >= kDrMinimumLength && (root[kDrFlags] & kFlagDirectory) &&
           root[kDrNameLength] == 1;
}

VolumeSet ScanDescriptors(const ByteSource& image, uint64_t firstSector = kFirstDescriptorSector) {
    VolumeSet set;
    std::vector<uint8_t> vd(kSectorSize);
    for (int i = 0; i < kMaxDescriptors; ++i) {
        const uint64_t offset = (firstSector + static_cast<uint64_t>(i)) * kSectorSize;
        if (!image.ReadAt(offset, vd.data(), vd.size()) ||
            std::memcmp(vd.data() + kVdStandardId, kStandardId, 5) != 0) {
            break;
        }
        const uint8_t type = vd[kVdType];
        if (type == kVdTypeTerminator) {
            break;
        }
        if ((type == kVdTypePrimary || type == kVdTypeSupplementary) &&
            !IsVolumeDescriptor(vd.data())) {
            continue;
        }
        if (type == kVdTypePrimary && set.primary.empty()) {
            set.primary = vd;
        } else if (type == kVdTypeSupplementary) {
            if (vd[kVdVersion] == 2 && vd[kVdFileStructureVersion] == 2) {
                if (set.enhanced.empty()) {
                    set.enhanced = vd;
                }
            } else if (HasJolietEscape(vd.data()) && set.joliet.empty()) {
                set.joliet = vd;
            }
        }
    }
    return set;
}

bool Empty(const VolumeSet& set) {
    return set.primary.empty() && set.joliet.empty() && set.enhanced.empty();
}

const uint8_t* AnyDescriptor(const VolumeSet& set) {
    return !set.primary.empty()  ? set.primary.data()
           : !set.joliet.empty() ? set.joliet.data()
                                 : set.enhanced.data();
}

// A capture of the whole of a multisession disc holds every session's
// descriptor set; a drive shows the last. Each session ends where its volume
// space size says (it counts from the disc's start), and the next one's set
// begins after the gap a writer leaves. Only what lies past a session's end
// is searched, so an image file burnt inside a session is never taken for one.
VolumeSet LastSession(const ByteSource& image, VolumeSet set) {
    constexpr int kMaxSessions = 99;           // tracks on a CD, at most
    constexpr uint32_t kMaxSessionGap = 16384; // sectors between one session's end and the next
    uint64_t start = 0;
    uint8_t head[kVdVersion + 1];
    for (int session = 1; session < kMaxSessions; ++session) {
        const uint64_t end = Le32(AnyDescriptor(set) + kVdVolumeSpaceSizeLe);
        if (end <= start + kFirstDescriptorSector) {
            break;
        }
        bool found = false;
        for (uint64_t s = end + kFirstDescriptorSector;
             s < end + kFirstDescriptorSector + kMaxSessionGap &&
             image.ReadAt(s * kSectorSize, head, sizeof head);
             ++s) {
            if (std::memcmp(head + kVdStandardId, kStandardId, 5) != 0 ||
                head[kVdType] != kVdTypePrimary) {
                continue;
            }
            VolumeSet next = ScanDescriptors(image, s);
            if (!Empty(next)) {
                set = std::move(next);
                start = s - kFirstDescriptorSector;
                found = true;
                break;
            }
        }
        if (!found) {
            break;
        }
    }
    return set;
}

// True when the sector opens with the "." and ".." records of a root
// directory at extent: both name extent itself.
bool OpensRootAt(const uint8_t* sector, uint32_t extent) {
    auto names = [extent](const uint8_t* r, uint8_t name) {
        return r[kDrLength] >= kDrMinimumLength && (r[kDrFlags] & kFlagDirectory) &&
               r[kDrNameLength] == 1 && r[kDrName] == name && Le32(r + kDrExtentLe) == extent;
    };
    return names(sector, 0) && names(sector + sector[kDrLength], 1);
}

// Sectors before the image's first: a capture of a later session alone holds
// that session from its start, and its extents count from the disc's start.
// The session starts where the root's own "." record names the root's extent.
uint64_t SessionStart(const ByteSource& image, const VolumeSet& set) {
    constexpr uint64_t kMaxRootSearch = 1u << 20; // sectors after the descriptors
    constexpr uint32_t kChunkSectors = 32;
    const uint32_t root = Le32(AnyDescriptor(set) + kVdRootRecord + kDrExtentLe);
    std::vector<uint8_t> chunk(kChunkSectors * kSectorSize);
    if (image.ReadAt(uint64_t{root} * kSectorSize, chunk.data(), kSectorSize) &&
        OpensRootAt(chunk.data(), root)) {
        return 0;
    }
    const uint64_t last =
        std::min({image.Size() / kSectorSize, uint64_t{root} + 1, kMaxRootSearch});
    for (uint64_t first = kFirstDescriptorSector + 1; first < last; first += kChunkSectors) {
        const uint64_t count = std::min<uint64_t>(kChunkSectors, last - first);
        if (!image.ReadAt(first * kSectorSize, chunk.data(), count * kSectorSize)) {
            break;
        }
        for (uint64_t i = 0; i < count; ++i) {
            if (OpensRootAt(chunk.data() + i * kSectorSize, root)) {
                return root - (first + i);
            }
        }
    }
    return 0;
}

// The image seen from the disc's start: reads before the session fail.
class SessionSource final : public ByteSource {
public:
    SessionSource(const ByteSource& image, uint64_t sectors)
        : m_image(image), m_shift(sectors * kSectorSize) {}
    uint64_t Size() const override { return m_image.Size() + m_shift; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        return offset >= m_shift && m_image.ReadAt(offset - m_shift, out, length);
    }

private:
    const ByteSource& m_image;
    uint64_t m_shift;
};

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Joliet names are big-endian UCS-2; writers that put UTF-16 pairs in are read
// too. A lone surrogate or an odd last byte becomes U+FFFD.
std::string Utf16BeToUtf8(const uint8_t* p, size_t bytes) {
    std::string out;
    out.reserve(bytes);
    size_t i = 0;
    for (; i + 1 < bytes; i += 2) {
        uint32_t unit = static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes) {
            const uint32_t low = static_cast<uint32_t>(p[i + 2] << 8 | p[i + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    if (i < bytes) {
        AppendUtf8(out, 0xFFFD);
    }
    return out;
}

void StripVersion(std::string& name) {
    const size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        name.resize(semicolon);
    }
}

std::string DecodeName(const uint8_t* p, size_t length, NameForm form) {
    std::string name;
    switch (form) {
    case NameForm::Joliet:
        name = Utf16BeToUtf8(p, length);
        StripVersion(name);
        break;
    case NameForm::Enhanced:
        name.assign(reinterpret_cast<const char*>(p), length);
        break;
    case NameForm::Iso:
        name.assign(reinterpret_cast<const char*>(p), length);
        StripVersion(name);
        if (!name.empty() && name.back() == '.') {
            name.pop_back();
        }
        break;
    }
    return name;
}

std::string DecodeVolumeId(const uint8_t* vd, NameForm form) {
    std::string id =
        form == NameForm::Joliet
            ? Utf16BeToUtf8(vd + kVdVolumeId, kVdVolumeIdLength)
            : std::string(reinterpret_cast<const char*>(vd + kVdVolumeId), kVdVolumeIdLength);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) {
        id.pop_back();
    }
    return id;
}

// What the Rock Ridge entries of one directory record say.
struct RockRidgeInfo {
    std::string name;
    bool hasName = false;
    bool nameComplete = false;
    bool relocated = false; // RE: listed where its CL points
    bool childLink = false; // CL: this file record stands for a moved directory
    uint32_t childLocation = 0;
    std::optional<uint64_t> realSize; // ZF: stored compressed, this long when read
};

struct Continuation {
    uint32_t block = 0, offset = 0, length = 0;
};

class Iso9660Walker {
public:
    Iso9660Walker(const ByteSource& image, NameForm form, uint32_t blockSize, int suspSkip,
                  DiscListing& out)
        : m_image(image), m_form(form), m_blockSize(blockSize), m_rockRidge(suspSkip >= 0),
          m_suspSkip(static_cast<uint8_t>(suspSkip < 0 ? 0 : suspSkip)), m_out(out) {}

    void Walk(const uint8_t* rootRecord);

private:
    struct PendingDirectory {
        uint32_t extent;
        uint32_t length;
        std::string path;
        std::optional<DiscTime> time;
        int depth;
    };
    struct PendingFile {
        bool active = false;
        DiscFile file;
    };

    const uint8_t* Bytes(uint64_t offset, uint64_t length);
    bool ReadDirectory(const PendingDirectory& dir, DiscDirectory& listing,
                       std::vector<PendingDirectory>& children);
    bool ReadRecord(const uint8_t* record, size_t length, const PendingDirectory& dir,
                    DiscDirectory& listing, PendingFile& pending,
                    std::vector<PendingDirectory>& children);
    void ReadSystemUse(const uint8_t* record, size_t length, RockRidgeInfo& info);
    bool ReadSuspArea(const uint8_t* p, size_t n, RockRidgeInfo& info, Continuation& ce);
    uint32_t DirectoryLengthAt(uint32_t extent);
    void AddFile(DiscDirectory& listing, DiscFile&& file);
    bool Charge(size_t bytes);

    const ByteSource& m_image;
    NameForm m_form;
    uint32_t m_blockSize;
    bool m_rockRidge;
    uint8_t m_suspSkip;
    DiscListing& m_out;
    uint64_t m_listingBytes = 0;
    uint64_t m_continuationBytes = 0;
    bool m_full = false;
    std::unordered_set<uint64_t> m_visitedSectors;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
};

bool Iso9660Walker::Charge(size_t bytes) {
    m_listingBytes += bytes;
    if (m_listingBytes > kMaxListingBytes) {
        m_full = true;
        m_out.Stop(ListingGap::ListingBudget);
    }
    return !m_full;
}

// The bytes [offset, offset + length) of the image through the read-ahead
// window; null when they are not all inside the image. length <= a sector.
const uint8_t* Iso9660Walker::Bytes(uint64_t offset, uint64_t length) {
    const uint64_t size = m_image.Size();
    if (offset > size || length > size - offset) {
        return nullptr;
    }
    if (offset < m_windowStart || offset + length > m_windowStart + m_window.size()) {
        const uint64_t start = offset - offset % kSectorSize;
        const uint64_t count = std::min<uint64_t>(kWindowBytes, size - start);
        m_window.resize(static_cast<size_t>(count));
        if (!m_image.ReadAt(start, m_window.data(), m_window.size())) {
            m_window.clear();
            return nullptr;
        }
        m_windowStart = start;
        if (offset + length > m_windowStart + m_window.size()) {
            return nullptr;
        }
    }
    return m_window.data() + (offset - m_windowStart);
}

bool Iso9660Walker::ReadSuspArea(const uint8_t* p, size_t n, RockRidgeInfo& info,
                                 Continuation& ce) {
    bool hasContinuation = false;
    size_t pos = 0;
    while (pos + kSuspHeaderLength <= n) {
        const uint8_t* e = p + pos;
        const size_t length = e[2];
        if (length < kSuspHeaderLength || length > n - pos) {
            break; // a zero or overlong entry ends the area
        }
        if (e[0] == 'N' && e[1] == 'M' && length > kSuspNmFlags) {
            const uint8_t flags = e[kSuspNmFlags];
            if (!(flags & (kNmCurrent | kNmParent)) && !info.nameComplete) {
                const size_t piece =
                    std::min(length - kSuspNmFlags - 1,
                             kMaxNameBytes - std::min(kMaxNameBytes, info.name.size()));
                info.name.append(reinterpret_cast<const char*>(e + kSuspNmFlags + 1), piece);
                info.hasName = true;
                info.nameComplete = !(flags & kNmContinue);
            }
        } else if (e[0] == 'C' && e[1] == 'E' && length >= kSuspCeLength) {
            ce.block = Le32(e + kSuspCeBlockLe);
            ce.offset = Le32(e + kSuspCeOffsetLe);
            ce.length = Le32(e + kSuspCeLengthLe);
            hasContinuation = true;
        } else if (e[0] == 'Z' && e[1] == 'F' && length >= kSuspZfLength) {
            info.realSize = Le32(e + kSuspZfRealSizeLe);
        } else if (e[0] == 'R' && e[1] == 'E') {
            info.relocated = true;
        } else if (e[0] == 'C' && e[1] == 'L' && length >= kSuspClLength) {
            info.childLink = true;
            info.childLocation = Le32(e + 4);
        } else if (e[0] == 'S' && e[1] == 'T') {
            break;
        }
        pos += length;
    }
    return hasContinuation;
}

void Iso9660Walker::ReadSystemUse(const uint8_t* record, size_t length, RockRidgeInfo& info) {
    const size_t nameLength = record[kDrNameLength];
    const size_t start = kDrName + nameLength + (nameLength % 2 == 0 ? 1 : 0) + m_suspSkip;
    if (start >= length) {
        return;
    }
    Continuation ce;
    if (!ReadSuspArea(record + start, length - start, info, ce)) {
        return;
    }
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<uint8_t> area;
    for (int hop = 0;; ++hop) {
        const bool fits = ce.offset < m_blockSize && ce.length <= m_blockSize - ce.offset;
        const auto key = std::make_pair(ce.block, ce.offset);
        if (hop == kMaxContinuations || !fits ||
            std::find(seen.begin(), seen.end(), key) != seen.end()) {
            m_out.Stop(ListingGap::ContinuationChain);
            return;
        }
        // Areas of a sound image don't overlap, so all of them together fit in
        // the image; records sharing one area would otherwise cost without bound.
        m_continuationBytes += ce.length;
        if (m_continuationBytes > m_image.Size() + kSectorSize) {
            m_out.Stop(ListingGap::ReadBudget);
            return;
        }
        seen.push_back(key);
        area.resize(ce.length);
        const uint64_t at = uint64_t{ce.block} * m_blockSize + ce.offset;
        if (!m_image.ReadAt(at, area.data(), area.size())) {
            m_out.Stop(at + area.size() > m_image.Size() ? ListingGap::ExtentOutsideImage
                                                         : ListingGap::UnreadableData);
            return;
        }
        if (!ReadSuspArea(area.data(), area.size(), info, ce)) {
            return;
        }
    }
}

// Data length of the directory at extent, from its own "." record.
uint32_t Iso9660Walker::DirectoryLengthAt(uint32_t extent) {
    uint8_t record[kDrMinimumLength];
    if (!m_image.ReadAt(uint64_t{extent} * m_blockSize, record, sizeof record) ||
        record[kDrLength] < kDrMinimumLength || record[kDrNameLength] != 1 ||
        record[kDrName] != 0) {
        return 0;
    }
    return Le32(record + kDrDataLengthLe);
}

void Iso9660Walker::AddFile(DiscDirectory& listing, DiscFile&& file) {
    if (Charge(file.name.size() + sizeof(DiscFile))) {
        listing.files.push_back(std::move(file));
    }
}

// False for a directory moved away by Rock Ridge (listed where its CL points).
bool Iso9660Walker::ReadRecord(const uint8_t* record, size_t length, const PendingDirectory& dir,
                               DiscDirectory& listing, PendingFile& pending,
                               std::vector<PendingDirectory>& children) {
    const size_t nameLength = record[kDrNameLength];
    const uint8_t* rawName = record + kDrName;
    if (nameLength == 1 && (rawName[0] == 0 || rawName[0] == 1)) {
        // Old writers put a wrong date in the descriptor's copy of the root
        // record; the root's own "." record has the real one.
        if (rawName[0] == 0 && dir.depth == 0) {
            if (const auto time = DecodeIsoShortDate(record + kDrDate)) {
                listing.time = time;
            }
        }
        return true;
    }
    RockRidgeInfo rr;
    if (m_rockRidge) {
        ReadSystemUse(record, length, rr);
        if (rr.relocated) {
            return false;
        }
    }
    const uint8_t flags = record[kDrFlags];
    std::string name = rr.hasName && !rr.name.empty() ? std::move(rr.name)
                                                      : DecodeName(rawName, nameLength, m_form);
    const auto time = DecodeIsoShortDate(record + kDrDate);

    if ((flags & kFlagDirectory) || rr.childLink) {
        if (pending.active) {
            m_out.Stop(
                ListingGap::BrokenMultiExtentFile); // a multi-extent chain without its last part
            AddFile(listing, std::move(pending.file));
            pending.active = false;
        }
        if (dir.depth + 1 > kMaxDepth) {
            m_out.Stop(ListingGap::DepthLimit);
            return true;
        }
        const uint32_t extent = rr.childLink ? rr.childLocation : Le32(record + kDrExtentLe);
        const uint32_t dataLength =
            rr.childLink ? DirectoryLengthAt(extent) : Le32(record + kDrDataLengthLe);
        std::string path = dir.path.size() == 1 ? "\\" + name : dir.path + "\\" + name;
        if (Charge(path.size() + sizeof(DiscDirectory))) {
            children.push_back({extent, dataLength, std::move(path), time, dir.depth + 1});
        }
        return true;
    }

    const uint64_t size = rr.realSize.value_or(Le32(record + kDrDataLengthLe));
    if (pending.active) {
        pending.file.size += size;
    } else {
        pending.file = DiscFile{std::move(name), size, time, (flags & kFlagHidden) != 0,
                                (flags & kFlagAssociated) != 0};
        pending.active = true;
    }
    if (!(flags & kFlagMoreExtents)) {
        AddFile(listing, std::move(pending.file));
        pending.active = false;
    }
    return true;
}

// False for the directory that holds nothing but directories moved away by
// Rock Ridge: the writer's relocation folder, not part of what was burnt.
bool Iso9660Walker::ReadDirectory(const PendingDirectory& dir, DiscDirectory& listing,
                                  std::vector<PendingDirectory>& children) {
    bool movedAway = false;
    const uint64_t size = m_image.Size();
    const uint64_t start = uint64_t{dir.extent} * m_blockSize;
    uint64_t end = start + dir.length;
    if (end > size) {
        m_out.Stop(ListingGap::ExtentOutsideImage); // extent reaches past the image
        end = size;
    }
    PendingFile pending;
    uint64_t sectorStart = start;
    while (sectorStart < end && !m_full) {
        const uint64_t sector = sectorStart / kSectorSize;
        const uint64_t stop = std::min(end, (sector + 1) * kSectorSize);
        if (!m_visitedSectors.insert(sector).second) {
            m_out.Stop(ListingGap::DirectoryLoop); // shared with another directory: a loop
            sectorStart = stop;
            continue;
        }
        uint64_t pos = sectorStart;
        while (pos < stop) {
            const uint8_t* first = Bytes(pos, 1);
            if (first == nullptr) {
                m_out.Stop(ListingGap::UnreadableData);
                break;
            }
            const size_t length = first[kDrLength];
            if (length == 0) {
                break; // the rest of the sector is padding
            }
            const uint8_t* record = length <= stop - pos ? Bytes(pos, length) : nullptr;
            if (length < kDrMinimumLength || record == nullptr) {
                m_out.Stop(ListingGap::BadRecordLength);
                break;
            }
            if (kDrName + record[kDrNameLength] > length) {
                m_out.Stop(ListingGap::BadRecordLength);
            } else {
                movedAway |= !ReadRecord(record, length, dir, listing, pending, children);
            }
            pos += length;
        }
        sectorStart = stop;
    }
    if (pending.active) {
        m_out.Stop(ListingGap::BrokenMultiExtentFile);
        AddFile(listing, std::move(pending.file));
    }
    return !(movedAway && listing.files.empty() && children.empty());
}

void Iso9660Walker::Walk(const uint8_t* rootRecord) {
    std::vector<PendingDirectory> stack;
    stack.push_back({Le32(rootRecord + kDrExtentLe), Le32(rootRecord + kDrDataLengthLe), "\\",
                     DecodeIsoShortDate(rootRecord + kDrDate), 0});
    std::vector<PendingDirectory> children;
    while (!stack.empty() && !m_full) {
        PendingDirectory dir = std::move(stack.back());
        stack.pop_back();
        DiscDirectory listing;
        listing.path = dir.path;
        listing.time = dir.time;
        children.clear();
        if (ReadDirectory(dir, listing, children)) {
            m_out.directories.push_back(std::move(listing));
        }
        // Reversed, so that the first child is read next: depth-first order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    if (!stack.empty()) {
        m_out.Stop(ListingGap::ListingBudget);
    }
}

bool RootInsideImage(const ByteSource& image, const std::vector<uint8_t>& vd) {
    return !vd.empty() &&
           uint64_t{Le32(vd.data() + kVdRootRecord + kDrExtentLe)} * kSectorSize < image.Size();
}

// The SUSP skip length when the root's own "." record opens with an SP entry
// (Rock Ridge in use), else -1.
int RockRidgeSkip(const ByteSource& image, const uint8_t* rootRecord, uint32_t blockSize) {
    const uint64_t at = uint64_t{Le32(rootRecord + kDrExtentLe)} * blockSize;
    uint8_t dot[255];
    if (!image.ReadAt(at, dot, kDrMinimumLength) || dot[kDrLength] < kDrMinimumLength ||
        !image.ReadAt(at, dot, dot[kDrLength])) {
        return -1;
    }
    const size_t length = dot[kDrLength];
    const size_t sp = kDrName + dot[kDrNameLength] + (dot[kDrNameLength] % 2 == 0 ? 1 : 0);
    if (sp + kSuspSpLength <= length && dot[sp] == 'S' && dot[sp + 1] == 'P' &&
        dot[sp + 2] >= kSuspSpLength && dot[sp + 4] == 0xBE && dot[sp + 5] == 0xEF) {
        return dot[sp + 6];
    }
    return -1;
}

} // namespace

bool HasIso9660Volume(const ByteSource& image) {
    const VolumeSet set = ScanDescriptors(image);
    return !set.primary.empty() || !set.joliet.empty() || !set.enhanced.empty();
}

bool ReadIso9660Listing(const ByteSource& capture, DiscListing& listing) {
    VolumeSet set = ScanDescriptors(capture);
    if (Empty(set)) {
        return false;
    }
    listing = DiscListing{};
    set = LastSession(capture, std::move(set));
    const SessionSource image(capture, SessionStart(capture, set));

    // Joliet first; else the primary tree when it carries Rock Ridge names, else
    // the ISO 9660:1999 tree, else the plain primary tree. A tree whose root
    // lies outside the image is passed over while another one is left.
    const std::vector<uint8_t>* vd = nullptr;
    NameForm form = NameForm::Iso;
    int suspSkip = -1;
    if (RootInsideImage(image, set.joliet)) {
        vd = &set.joliet;
        form = NameForm::Joliet;
    } else {
        if (RootInsideImage(image, set.primary)) {
            suspSkip = RockRidgeSkip(image, set.primary.data() + kVdRootRecord, kSectorSize);
        }
        if (suspSkip >= 0) {
            vd = &set.primary;
        } else if (RootInsideImage(image, set.enhanced)) {
            vd = &set.enhanced;
            form = NameForm::Enhanced;
        } else if (!set.primary.empty()) {
            vd = &set.primary;
        } else if (!set.joliet.empty()) {
            vd = &set.joliet;
            form = NameForm::Joliet;
        } else {
            vd = &set.enhanced;
            form = NameForm::Enhanced;
        }
    }
    const uint8_t* d = vd->data();
    Iso9660Walker walker(image, form, kSectorSize, suspSkip, listing);
    listing.volumeIdentifier = DecodeVolumeId(d, form);
    if (listing.volumeIdentifier.empty() && form == NameForm::Joliet && !set.primary.empty()) {
        listing.volumeIdentifier = DecodeVolumeId(set.primary.data(), NameForm::Iso);
    }
    listing.creationTime = DecodeIsoLongDate(d + kVdCreationDate);
    listing.modificationTime = DecodeIsoLongDate(d + kVdModificationDate);
    walker.Walk(d + kVdRootRecord);
    return true;
}
