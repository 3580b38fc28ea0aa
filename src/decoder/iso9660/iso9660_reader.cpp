#include "decoder/iso9660/iso9660_reader.h"

#include "decoder/image/disc_time.h"
#include "decoder/image/partition_tables.h"
#include "decoder/image/sector_set.h"
#include "decoder/iso9660/directory_read_ahead.h"
#include "decoder/iso9660/iso9660_format.h"
#include "report/utf8.h"
#include "report/xml_escape.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace iso9660;

namespace {

constexpr int kMaxDescriptors = 256;   // a set without terminator ends here
constexpr int kMaxDepth = 1000;        // deeper directories are not listed
constexpr int kMaxContinuations = 32;  // CE hops per directory record
constexpr size_t kMaxNameBytes = 1024; // longest Rock Ridge name kept
// A directory's path as the report writes it (escaped); deeper ones are left
// out, so that no one record adds more than this to the report.
constexpr size_t kMaxEscapedPath = 32 * 1024;
constexpr uint32_t kWindowBytes = 64 * 1024; // directory read-ahead
constexpr size_t kFilesTakenAtOnce = 4096;   // of a lesser tree's directory

// What the budgets count for each record held beside its escaped text: fixed
// figures (the 32-bit build's sizes), not sizeof, so that one image reaches a
// bound at the same place on every build.
constexpr uint64_t kHeldFile = 88;      // a file of a directory being read
constexpr uint64_t kHeldDirectory = 60; // a subdirectory named by it
constexpr uint64_t kHeldPending = 104;  // a union directory still to be read
constexpr uint64_t kHeldDataKey = 16;   // where a file's data lies
constexpr uint64_t kHeldClaimWalk = 12; // a directory the claims walk has still to read

enum class NameForm { Iso, Joliet, Enhanced };

struct VolumeSet {
    std::vector<uint8_t> primary, joliet, enhanced; // empty when absent
    std::optional<uint32_t> bootCatalog;            // El Torito catalogue sector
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
        if (type == kVdTypeBoot &&
            std::memcmp(vd.data() + kBootSystemId, kElToritoId, sizeof kElToritoId - 1) == 0) {
            set.bootCatalog = Le32(vd.data() + kBootCatalogLe);
        } else if (type == kVdTypePrimary && set.primary.empty()) {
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
    // A session's root follows its descriptors and path tables: 128 MiB holds
    // the path tables of far more directories than a disc has.
    constexpr uint64_t kMaxRootSearch = 1u << 16; // sectors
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
    const uint8_t* View(uint64_t offset, size_t length) const override {
        return offset >= m_shift ? m_image.View(offset - m_shift, length) : nullptr;
    }

private:
    const ByteSource& m_image;
    uint64_t m_shift;
};

// The length of name[0, length) without a ";" and digits at its end.
size_t WithoutVersion(const char* name, size_t length) {
    size_t i = length;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') {
        --i;
    }
    return i > 0 && name[i - 1] == ';' ? i - 1 : length;
}

void DecodeName(std::string& name, const uint8_t* p, size_t length, NameForm form) {
    // A record's name is at most 255 bytes: decoded here, then copied once.
    char text[Utf16BeToUtf8Capacity(255)];
    const char* raw = reinterpret_cast<const char*>(p);
    switch (form) {
    case NameForm::Joliet: {
        const size_t n = Utf16BeToUtf8(p, std::min<size_t>(length, 255), text);
        name.assign(text, WithoutVersion(text, n));
        return;
    }
    case NameForm::Enhanced:
        name.assign(raw, length);
        return;
    case NameForm::Iso: {
        size_t n = WithoutVersion(raw, length);
        if (n > 0 && raw[n - 1] == '.') {
            --n;
        }
        name.assign(raw, n);
        return;
    }
    }
    name.clear();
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
    char name[kMaxNameBytes]; // the first nameLength bytes
    size_t nameLength = 0;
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
DataKey KeyOf(const TreeFile& f) {
    return f.recordedSize ? DataKey{f.extent, f.recordedSize} : DataKey{};
}

struct TreeDirectory {
    std::string name;
    uint32_t extent = 0;
    uint32_t length = 0;
    std::optional<DiscTime> time;
};

// Reads the directories of one tree. Budgets are shared by every tree's walker.
class Iso9660Walker {
public:
    // Names and paths held at once (the directories still to visit and the one
    // being read), counted as the report writes them: a tab is six bytes there.
    // The listing itself goes out as it is read.
    struct Budget {
        explicit Budget(uint64_t limit) : limit(limit) {}
        uint64_t limit;
        uint64_t listingBytes = 0;
        uint64_t continuationBytes = 0;
        uint64_t peekBytes = 0;
        bool full = false;
    };

    // keysOnly: names and times are left empty, for a walk that wants only
    // where the files lie.
    // named: data whose files need no name (see NamedData).
    Iso9660Walker(const ByteSource& image, NameForm form, int suspSkip, DiscListing& out,
                  Budget& budget, bool keysOnly = false, const NamedData* named = nullptr)
        : m_image(image), m_size(image.Size()), m_form(form), m_keysOnly(keysOnly), m_named(named),
          m_rockRidge(suspSkip >= 0), m_suspSkip(static_cast<uint8_t>(suspSkip < 0 ? 0 : suspSkip)),
          m_out(out), m_budget(budget),
          m_visitedSectors(m_size / kSectorSize, SectorSet::Outside::NewOnce) {}

    // False for the directory that holds nothing but directories moved away by
    // Rock Ridge: the writer's relocation folder, not part of what was burnt.
    // dotTime receives the date of the directory's own "." record.
    bool ReadDirectory(uint32_t extent, uint32_t length, std::vector<TreeFile>& files,
                       std::vector<TreeDirectory>& children, std::optional<DiscTime>& dotTime);
    // Where the files of a directory lie, without reading names: for pairing
    // directories that two trees name differently. Bounded by the image size.
    void PeekFileKeys(uint32_t extent, uint32_t length, std::vector<DataKey>& keys);
    bool Charge(size_t bytes);

    // Takes the whole files of the directory being read a part at a time, so
    // that a lesser tree's directory is never held whole: files is cleared
    // after each part. Without one, all stay in files.
    class FileTaker {
    public:
        virtual void Take(std::vector<TreeFile>& files) = 0;

    protected:
        ~FileTaker() = default;
    };
    void SetTaker(FileTaker* taker) { m_taker = taker; }
    // Where the directories the walk will read are read together; null: one
    // at a time.
    void SetReadAhead(DirectoryReadAhead* ahead) { m_ahead = ahead; }

private:
    // A file whose extents are still being read: the last of files.
    struct PendingFile {
        bool active = false;
    };

    // The bytes [offset, offset + length) of the image through the read-ahead
    // window; null when they are not all inside the image. length <= a sector.
    const uint8_t* Bytes(uint64_t offset, uint64_t length) {
        // The window lies inside the image: what it holds needs no other check.
        if (m_windowFilled != 0 && offset >= m_windowStart && length <= m_windowFilled &&
            offset - m_windowStart <= m_windowFilled - length) {
            return m_window + (offset - m_windowStart);
        }
        return ReadWindow(offset, length);
    }
    const uint8_t* ReadWindow(uint64_t offset, uint64_t length);
    bool ReadRecord(const uint8_t* record, size_t length, std::vector<TreeFile>& files,
                    PendingFile& pending, std::vector<TreeDirectory>& children,
                    std::optional<DiscTime>& dotTime);
    void ReadSystemUse(const uint8_t*& record, size_t length, RockRidgeInfo& info);
    // A window in the image's memory may be gone after another read; a copy
    // stays.
    void Forget() {
        if (m_window != m_copy.get() && m_window != m_sector) {
            m_windowFilled = 0;
        }
    }
    // The sector through the directory read-ahead, as the window, when it
    // holds it.
    void TakeSector(uint64_t sector);
    bool ReadSuspArea(const uint8_t* p, size_t n, RockRidgeInfo& info, Continuation& ce);
    uint32_t DirectoryLengthAt(uint32_t extent);
    void AddFile(std::vector<TreeFile>& files);
    void AssignName(std::string& name, const RockRidgeInfo& rr, const uint8_t* raw, size_t length);
    // The record's date, valid until the next record's.
    const std::optional<DiscTime>& RecordTime(const uint8_t* date);

    const ByteSource& m_image;
    const uint64_t m_size; // of m_image, asked once: it is asked per record
    NameForm m_form;
    bool m_keysOnly;
    const NamedData* m_named;
    static constexpr uint32_t m_blockSize = kSectorSize;
    bool m_rockRidge;
    uint8_t m_suspSkip;
    DiscListing& m_out;
    Budget& m_budget;
    FileTaker* m_taker = nullptr;
    DirectoryReadAhead* m_ahead = nullptr;
    uint8_t m_sector[kSectorSize]; // the window, when the read-ahead held its sector
    SectorSet m_visitedSectors;
    // The window's bytes: in memory the image keeps (valid until the image
    // is read again, so Forget follows every other read), else in m_copy,
    // allocated once and never cleared.
    const uint8_t* m_window = nullptr;
    std::unique_ptr<uint8_t[]> m_copy = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes);
    size_t m_windowFilled = 0;
    uint8_t m_record[256]; // a record whose bytes are read on past its window
    uint64_t m_windowStart = 0;
    uint64_t m_readEnd = 0; // of the directory being read
    // The records of a directory mostly carry one date.
    uint8_t m_lastDate[7] = {};
    std::optional<DiscTime> m_lastTime;
};

const std::optional<DiscTime>& Iso9660Walker::RecordTime(const uint8_t* date) {
    // Compared as two overlapping words read straight into registers: a call
    // per record into the C library, or a number assembled in memory, costs
    // more.
    static_assert(sizeof m_lastDate == 7);
    uint32_t now[2], last[2];
    std::memcpy(&now[0], date, 4);
    std::memcpy(&now[1], date + 3, 4);
    std::memcpy(&last[0], m_lastDate, 4);
    std::memcpy(&last[1], m_lastDate + 3, 4);
    if (now[0] != last[0] || now[1] != last[1]) {
        std::memcpy(m_lastDate, date, sizeof m_lastDate);
        m_lastTime = DecodeIsoShortDate(date);
    }
    return m_lastTime;
}

bool Iso9660Walker::Charge(size_t bytes) {
    m_budget.listingBytes += bytes;
    if (m_budget.listingBytes > m_budget.limit) {
        m_budget.full = true;
        m_out.Stop(ListingGap::ListingBudget);
    }
    return !m_budget.full;
}

void Iso9660Walker::TakeSector(uint64_t sector) {
    const uint64_t reads = m_ahead->Reads();
    if (m_ahead->Take(sector, m_sector)) {
        m_window = m_sector;
        m_windowStart = sector * kSectorSize;
        m_windowFilled = kSectorSize;
    } else if (m_ahead->Reads() != reads) {
        Forget();
    }
}

// Bytes that the window does not hold: the window is read again there.
const uint8_t* Iso9660Walker::ReadWindow(uint64_t offset, uint64_t length) {
    const uint64_t size = m_size;
    if (offset > size || length > size - offset) {
        return nullptr;
    }
    // Up to the end of the directory being read: directories lie apart from
    // one another in the order they are listed, and bytes past the end would
    // seldom serve.
    const uint64_t start = offset - offset % kSectorSize;
    const uint64_t want = std::max(offset + length, m_readEnd) - start;
    const uint64_t count = std::min<uint64_t>({kWindowBytes, want, size - start});
    m_windowFilled = 0;
    m_window = m_image.View(start, static_cast<size_t>(count));
    if (m_window == nullptr) {
        if (!m_image.ReadAt(start, m_copy.get(), static_cast<size_t>(count))) {
            return nullptr;
        }
        m_window = m_copy.get();
    }
    m_windowFilled = static_cast<size_t>(count);
    m_windowStart = start;
    if (offset + length > m_windowStart + m_windowFilled) {
        return nullptr;
    }
    return m_window + (offset - m_windowStart);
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
                    std::min(length - kSuspNmFlags - 1, kMaxNameBytes - info.nameLength);
                std::memcpy(info.name + info.nameLength, e + kSuspNmFlags + 1, piece);
                info.nameLength += piece;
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

void Iso9660Walker::ReadSystemUse(const uint8_t*& record, size_t length, RockRidgeInfo& info) {
    const size_t nameLength = record[kDrNameLength];
    const size_t start = kDrName + nameLength + (nameLength % 2 == 0 ? 1 : 0) + m_suspSkip;
    if (start >= length) {
        return;
    }
    Continuation ce;
    if (!ReadSuspArea(record + start, length - start, info, ce)) {
        return;
    }
    // The reads below may take the memory the record lies in: the caller
    // goes on with a copy, and the window is read again.
    std::memcpy(m_record, record, length);
    record = m_record;
    Forget();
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
        m_budget.continuationBytes += ce.length;
        if (m_budget.continuationBytes > m_size + kSectorSize) {
            m_out.Stop(ListingGap::ReadBudget);
            return;
        }
        seen.push_back(key);
        area.resize(ce.length);
        const uint64_t at = uint64_t{ce.block} * m_blockSize + ce.offset;
        if (!m_image.ReadAt(at, area.data(), area.size())) {
            m_out.Stop(at + area.size() > m_size ? ListingGap::ExtentOutsideImage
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
    Forget();
    if (!m_image.ReadAt(uint64_t{extent} * m_blockSize, record, sizeof record) ||
        record[kDrLength] < kDrMinimumLength || record[kDrNameLength] != 1 ||
        record[kDrName] != 0) {
        return 0;
    }
    return Le32(record + kDrDataLengthLe);
}

// The pending file, the last of files, is whole: it stays if there is room.
void Iso9660Walker::AddFile(std::vector<TreeFile>& files) {
    if (!Charge(XmlAttributeEscapedLength(files.back().file.name) + kHeldFile)) {
        files.pop_back();
    }
}

// Names are decoded where they are kept: under Wine each copy or move of a
// short string is a call into the C library.
void Iso9660Walker::AssignName(std::string& name, const RockRidgeInfo& rr, const uint8_t* raw,
                               size_t length) {
    if (m_keysOnly) {
        name.clear();
    } else if (rr.hasName && rr.nameLength != 0) {
        name.assign(rr.name, rr.nameLength);
    } else {
        DecodeName(name, raw, length, m_form);
    }
}

// False for a directory moved away by Rock Ridge (listed where its CL points).
bool Iso9660Walker::ReadRecord(const uint8_t* record, size_t length, std::vector<TreeFile>& files,
                               PendingFile& pending, std::vector<TreeDirectory>& children,
                               std::optional<DiscTime>& dotTime) {
    const size_t nameLength = record[kDrNameLength];
    const uint8_t* rawName = record + kDrName;
    if (nameLength == 1 && (rawName[0] == 0 || rawName[0] == 1)) {
        if (rawName[0] == 0) {
            dotTime = DecodeIsoShortDate(record + kDrDate);
        }
        return true;
    }
    RockRidgeInfo rr;
    if (m_rockRidge) {
        ReadSystemUse(record, length, rr); // may move record to a copy
        rawName = record + kDrName;
        if (rr.relocated) {
            return false;
        }
    }
    const uint8_t flags = record[kDrFlags];
    // By reference: copied once, into the record, not first through the stack.
    static const std::optional<DiscTime> kNoTime;
    const std::optional<DiscTime>& time = m_keysOnly ? kNoTime : RecordTime(record + kDrDate);

    if ((flags & kFlagDirectory) || rr.childLink) {
        if (pending.active) {
            m_out.Stop(ListingGap::BrokenMultiExtentFile);
            AddFile(files);
            pending.active = false;
        }
        std::string name;
        AssignName(name, rr, rawName, nameLength);
        const uint32_t extent = rr.childLink ? rr.childLocation : Le32(record + kDrExtentLe);
        const uint32_t dataLength =
            rr.childLink ? DirectoryLengthAt(extent) : Le32(record + kDrDataLengthLe);
        if (Charge(XmlAttributeEscapedLength(name) + kHeldDirectory)) {
            children.push_back({std::move(name), extent, dataLength, time});
        }
        return true;
    }

    const uint64_t size = Le32(record + kDrDataLengthLe);
    if (pending.active) {
        TreeFile& f = files.back();
        f.recordedSize += size;
        f.file.size += size;
    } else {
        TreeFile& f = files.emplace_back();
        // A file of one extent is named by its own record's extent and size;
        // one of several is known only at its last record, and keeps its name.
        const bool nameless = m_named != nullptr && size != 0 && !(flags & kFlagMoreExtents) &&
                              m_named->Names({Le32(record + kDrExtentLe), size});
        if (!nameless) {
            AssignName(f.file.name, rr, rawName, nameLength);
        }
        f.file.size = rr.realSize.value_or(size);
        f.file.time = time;
        f.file.hidden = (flags & kFlagHidden) != 0;
        f.file.associated = (flags & kFlagAssociated) != 0;
        f.extent = Le32(record + kDrExtentLe);
        f.recordedSize = size;
        f.compressed = rr.realSize.has_value();
        pending.active = true;
    }
    if (!(flags & kFlagMoreExtents)) {
        AddFile(files);
        pending.active = false;
    }
    return true;
}

bool Iso9660Walker::ReadDirectory(uint32_t extent, uint32_t length, std::vector<TreeFile>& files,
                                  std::vector<TreeDirectory>& children,
                                  std::optional<DiscTime>& dotTime) {
    Forget(); // other walkers have read the image since
    bool movedAway = false;
    const uint64_t size = m_size;
    const uint64_t start = uint64_t{extent} * m_blockSize;
    uint64_t end = start + length;
    if (end > size) {
        m_out.Stop(ListingGap::ExtentOutsideImage);
        end = size;
    }
    PendingFile pending;
    m_readEnd = end;
    uint64_t sectorStart = start;
    while (sectorStart < end && !m_budget.full) {
        const uint64_t sector = sectorStart / kSectorSize;
        const uint64_t stop = std::min(end, (sector + 1) * kSectorSize);
        if (!m_visitedSectors.Insert(sector)) {
            m_out.Stop(ListingGap::DirectoryLoop); // shared with another directory
            sectorStart = stop;
            continue;
        }
        if (m_ahead) {
            TakeSector(sector);
        }
        uint64_t pos = sectorStart;
        while (pos < stop) {
            const uint8_t* first = Bytes(pos, 1);
            if (first == nullptr) {
                m_out.Stop(ListingGap::UnreadableData);
                break;
            }
            const size_t recordLength = first[kDrLength];
            if (recordLength == 0) {
                break; // the rest of the sector is padding
            }
            const uint8_t* record = recordLength <= stop - pos ? Bytes(pos, recordLength) : nullptr;
            if (recordLength < kDrMinimumLength || record == nullptr) {
                m_out.Stop(ListingGap::BadRecordLength);
                break;
            }
            if (kDrName + record[kDrNameLength] > recordLength) {
                m_out.Stop(ListingGap::BadRecordLength);
            } else {
                movedAway |= !ReadRecord(record, recordLength, files, pending, children, dotTime);
                if (m_taker && !pending.active && files.size() >= kFilesTakenAtOnce) {
                    m_taker->Take(files);
                    files.clear();
                }
            }
            pos += recordLength;
        }
        sectorStart = stop;
    }
    if (pending.active) {
        m_out.Stop(ListingGap::BrokenMultiExtentFile);
        AddFile(files);
    }
    return !(movedAway && files.empty() && children.empty());
}

void Iso9660Walker::PeekFileKeys(uint32_t extent, uint32_t length, std::vector<DataKey>& keys) {
    Forget();
    const uint64_t start = uint64_t{extent} * m_blockSize;
    const uint64_t end = std::min(start + length, m_size);
    if (start >= end || m_budget.peekBytes > m_size) {
        return;
    }
    m_budget.peekBytes += end - start;
    m_readEnd = end;
    uint32_t firstExtent = 0;
    uint64_t size = 0;
    bool more = false;
    for (uint64_t pos = start; pos < end;) {
        const uint64_t stop = std::min(end, (pos / kSectorSize + 1) * kSectorSize);
        const uint8_t* first = Bytes(pos, 1);
        const size_t n = first ? first[kDrLength] : 0;
        const uint8_t* r = n >= kDrMinimumLength && n <= stop - pos ? Bytes(pos, n) : nullptr;
        if (r == nullptr) {
            pos = stop;
            continue;
        }
        pos += n;
        if (r[kDrFlags] & kFlagDirectory) {
            continue;
        }
        if (!more) {
            firstExtent = Le32(r + kDrExtentLe);
            size = 0;
        }
        size += Le32(r + kDrDataLengthLe);
        more = (r[kDrFlags] & kFlagMoreExtents) != 0;
        if (!more && size != 0) {
            keys.push_back({firstExtent, size});
        }
    }
}

bool RootInsideImage(const ByteSource& image, const uint8_t* vd) {
    return uint64_t{Le32(vd + kVdRootRecord + kDrExtentLe)} * kSectorSize < image.Size();
}

// The SUSP skip length when the root's own "." record opens with an SP entry
// (Rock Ridge in use), else -1.
int RockRidgeSkip(const ByteSource& image, const uint8_t* rootRecord) {
    const uint64_t at = uint64_t{Le32(rootRecord + kDrExtentLe)} * kSectorSize;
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

// A boot image the El Torito catalogue names: the data lies at extent.
struct BootImage {
    uint32_t extent = 0;
    uint64_t size = 0;
    uint8_t media = 0;
    bool named = false; // some tree names a file there
};

std::vector<BootImage> ReadBootCatalog(const ByteSource& image, uint32_t sector) {
    constexpr size_t kMaxCatalogBytes = 4 * kSectorSize;
    std::vector<BootImage> images;
    std::vector<uint8_t> catalog(kMaxCatalogBytes);
    const uint64_t at = uint64_t{sector} * kSectorSize;
    const size_t length = static_cast<size_t>(
        std::min<uint64_t>(kMaxCatalogBytes, image.Size() - std::min(at, image.Size())));
    if (length < 2 * kCatalogEntryLength || !image.ReadAt(at, catalog.data(), length) ||
        catalog[0] != 1 || catalog[30] != 0x55 || catalog[31] != 0xAA) {
        return images;
    }
    auto add = [&](const uint8_t* e) {
        const uint8_t media = e[kCatalogMediaType] & 0x0F;
        const uint32_t extent = Le32(e + kCatalogLoadRbaLe);
        if (extent == 0) {
            return;
        }
        const uint64_t size = BootImageSize(image, media, uint64_t{extent} * kSectorSize,
                                            uint64_t{Le16(e + kCatalogSectorCountLe)} * 512);
        images.push_back({extent, size, media, false});
    };
    add(catalog.data() + kCatalogEntryLength); // the default entry
    size_t pos = 2 * kCatalogEntryLength;
    while (pos + kCatalogEntryLength <= length) {
        const uint8_t header = catalog[pos];
        if (header != kCatalogSectionHeader && header != kCatalogFinalHeader) {
            break;
        }
        const size_t entries = Le16(catalog.data() + pos + kCatalogSectionEntriesLe);
        pos += kCatalogEntryLength;
        for (size_t i = 0; i < entries && pos + kCatalogEntryLength <= length; ++i) {
            add(catalog.data() + pos);
            pos += kCatalogEntryLength;
        }
        if (header == kCatalogFinalHeader) {
            break;
        }
    }
    return images;
}

// Boot images no tree names are listed in a folder of their own, named by
// their emulation as readers that show them do.
void ListUnnamedBootImages(const std::vector<BootImage>& images, DiscListing& listing,
                           DataLocations* locations) {
    static const char* const kKinds[] = {"NoEmul", "1.2M", "1.44M", "2.88M", "HardDisk"};
    DiscDirectory boot;
    boot.path = "\\[BOOT]";
    std::vector<DataLocation> bootLocations;
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].named) {
            continue;
        }
        const char* kind = images[i].media < 5 ? kKinds[images[i].media] : "Unknown";
        std::string name = i == 0 ? "" : std::to_string(i + 1) + "-";
        name += std::string("Boot-") + kind + ".img";
        boot.files.push_back({std::move(name), images[i].size, std::nullopt, false, false});
        bootLocations.push_back({images[i].extent, images[i].size});
    }
    if (!boot.files.empty()) {
        if (locations) {
            if (listing.sink) {
                locations->clear(); // the sink has taken the directories before
            }
            locations->push_back(std::move(bootLocations));
        }
        listing.Emit(std::move(boot));
    }
}

struct Tree {
    const uint8_t* vd;
    NameForm form;
    int suspSkip;
};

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
          m_budget(limits.heldBytes), m_limits(limits), m_image(image), m_ahead(image) {
        for (size_t i = 0; i < boot.size(); ++i) {
            m_bootAt.emplace(boot[i].extent, i);
        }
        for (const Tree& t : trees) {
            m_walkers.push_back(std::make_unique<Iso9660Walker>(image, t.form, t.suspSkip, out,
                                                                m_budget, false, named));
            if (m_walkers.size() > 1) {
                m_walkers.back()->SetTaker(this);
            }
            m_walkers.back()->SetReadAhead(&m_ahead);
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
        uint64_t held = 0; // charged to the budget while it waits on the stack
        std::array<Slot, kMaxTrees> slots;
    };
    // One union directory while it is read: its files so far and what they
    // are matched by.
    // The files themselves are m_unionFiles.
    struct Merge {
        std::string path;
        std::optional<DiscTime> time;
        std::vector<uint8_t> zeroPairedBy; // bit per tree
        std::vector<TreeFile> deferred;
        std::vector<Node> children;
        std::vector<std::string> childNames; // PairingName of each child
        void Clear() {
            zeroPairedBy.clear();
            deferred.clear();
            children.clear();
            childNames.clear();
        }
    };

    void ReadNode(const Node& node, std::vector<Node>& children);
    // A lesser tree's files are paired by their data as they are read, and
    // those without data once its directory has been read.
    struct LesserMerge {
        size_t tree = 0;
        bool sorted = false; // m_here made
        size_t cursor = 0;   // the union file tried first
        std::unordered_map<DataKey, size_t, DataKeyHash> deferredHere;
    };
    void Take(std::vector<TreeFile>& files) override;
    void NoteBootImages(const std::vector<TreeFile>& files);
    void KeepPreferredKeys(const std::vector<TreeFile>& files, Merge& m);
    void BeginLesser(size_t tree, Merge& m);
    void MergeDataFiles(std::vector<TreeFile>& files, Merge& m);
    void MergeZeroFiles(Merge& m);
    void MergeDirectories(size_t tree, const Node& node, std::vector<TreeDirectory>& dirs,
                          Merge& m);
    void AddChild(size_t tree, const Node& node, TreeDirectory&& dir, Merge& m);
    void CollectClaims();
    bool ListLesser(const DataKey& key);

    const std::vector<Tree>& m_trees;
    std::vector<BootImage>& m_boot;
    std::unordered_multimap<uint32_t, size_t> m_bootAt; // extent: index in m_boot
    DiscListing& m_out;
    DataLocations* m_locations;
    Iso9660Walker::Budget m_budget;
    const Iso9660Limits& m_limits;
    std::vector<std::unique_ptr<Iso9660Walker>> m_walkers;
    const ByteSource& m_image;
    DirectoryReadAhead m_ahead; // of every tree's directories still to read
    // Data the preferred tree names, sorted. Held in blocks: no reallocation
    // holds it twice.
    std::deque<DataKey> m_claimed;
    bool m_claimsCollected = false;
    bool m_claimedWhole = true; // false: a lesser-only file can't be told apart
    std::unordered_set<DataKey, DataKeyHash> m_listedLesser; // listed from a lesser tree
    uint64_t m_keyBytes = 0;       // m_claimed and m_listedLesser, as counted against the bound
    std::vector<TreeFile> m_files; // of a lesser tree's directory
    std::vector<TreeFile> m_unionFiles; // of the union directory: the preferred tree's first
    std::vector<TreeDirectory> m_dirs;
    std::vector<std::pair<DataKey, size_t>> m_here;
    Merge m_merge;                         // of the directory ReadNode reads
    LesserMerge m_lesser;                  // of the lesser tree being read
    std::vector<TreeFile> m_unpairedZeros; // of that tree, without data
    std::vector<size_t> m_openZeros;
};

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
    while (!stack.empty() && !m_budget.full) {
        Node node = std::move(stack.back());
        stack.pop_back();
        m_budget.listingBytes -= node.held;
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
    const uint64_t room = m_limits.heldBytes - std::min(m_limits.heldBytes, m_budget.listingBytes);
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
        budget.listingBytes = m_keyBytes + stack.size() * kHeldClaimWalk;
        walker.ReadDirectory(dir.extent, dir.length, files, dirs, dotTime);
        m_claimedWhole = !budget.full;
        for (auto f = files.begin(); f != files.end() && m_claimedWhole; ++f) {
            if (f->recordedSize == 0) {
                continue;
            }
            m_keyBytes += kHeldDataKey;
            m_claimedWhole = m_keyBytes <= keyBound;
            if (m_claimedWhole) {
                m_claimed.push_back({f->extent, f->recordedSize});
            }
        }
        if (dir.depth + 1 > kMaxDepth) {
            continue;
        }
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            stack.push_back({it->extent, it->length, dir.depth + 1});
        }
    }
    std::sort(m_claimed.begin(), m_claimed.end());
    m_claimed.erase(std::unique(m_claimed.begin(), m_claimed.end()), m_claimed.end());
    m_claimed.shrink_to_fit();
    m_keyBytes = m_claimed.size() * kHeldDataKey;
    // The table is held while the listing is read.
    m_budget.listingBytes += m_keyBytes;
    if (!m_claimedWhole) {
        m_out.Stop(ListingGap::ListingBudget);
    }
}

// Whether a file only a lesser tree names is listed here: not when the
// preferred tree names its data anywhere, nor when it was listed already.
// Beyond the bound on what tells them apart, it is left out and said so.
bool TreeUnion::ListLesser(const DataKey& key) {
    // A set node: the key, its hash, a link and a bucket, with the heap's own.
    constexpr uint64_t kLesserEntryBytes = 64;
    if (!m_claimedWhole) {
        m_out.Stop(ListingGap::ListingBudget);
        return false;
    }
    if (std::binary_search(m_claimed.begin(), m_claimed.end(), key) ||
        m_listedLesser.count(key) != 0) {
        return false;
    }
    if (m_keyBytes + kLesserEntryBytes > m_limits.dataKeyBytes) {
        m_out.Stop(ListingGap::ListingBudget);
        return false;
    }
    m_listedLesser.insert(key);
    m_keyBytes += kLesserEntryBytes;
    return true;
}

void TreeUnion::ReadNode(const Node& node, std::vector<Node>& children) {
    // What this directory's files hold is released once it has gone out;
    // its children stay charged until they are read.
    uint64_t heldBefore = m_budget.listingBytes;
    // Kept from directory to directory with its room: a directory would
    // otherwise cost a dozen allocations, which under Wine cost more than
    // reading it.
    Merge& m = m_merge;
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
            BeginLesser(t, m);
        } else {
            // Room made once, as much as the directory's records or the budget
            // allow (pages never touched cost no memory): a vector that grows
            // holds its old and its new room at once.
            const uint64_t room = m_budget.limit - std::min(m_budget.limit, m_budget.listingBytes);
            m_unionFiles.reserve(static_cast<size_t>(
                std::min<uint64_t>(slot.length / kDrMinimumLength, room / kHeldFile) + 1));
        }
        keep |= m_walkers[t]->ReadDirectory(slot.extent, slot.length, files, m_dirs, dotTime);
        // Old writers put a wrong date in the descriptor's copy of the root
        // record; the root's own "." record has the real one.
        if (first && node.depth == 0 && dotTime) {
            m.time = dotTime;
        }
        first = false;
        NoteBootImages(files);
        if (t == 0) {
            KeepPreferredKeys(files, m);
        } else {
            MergeDataFiles(files, m);
            MergeZeroFiles(m);
        }
        MergeDirectories(t, node, m_dirs, m);
    }
    uint64_t childrenHeld = 0;
    for (const Node& c : m.children) {
        childrenHeld += c.held;
        for (size_t t = 0; t < m_trees.size(); ++t) {
            if (c.slots[t].present) {
                m_ahead.Expect(c.slots[t].extent,
                               (uint64_t{c.slots[t].length} + kSectorSize - 1) / kSectorSize);
            }
        }
    }
    if (!keep) {
        m_budget.listingBytes = heldBefore; // nor its children, left unread
        return;
    }
    if (!m.deferred.empty() && !m_claimsCollected) {
        const uint64_t held = m_budget.listingBytes;
        CollectClaims();
        heldBefore += m_budget.listingBytes - held;
    }
    const uint64_t keysBefore = m_keyBytes;
    for (TreeFile& f : m.deferred) {
        const DataKey key{f.extent, f.recordedSize};
        if (ListLesser(key)) {
            m_unionFiles.push_back(std::move(f));
        }
    }
    if (m_locations) {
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
        m_out.AddFile(std::move(f.file));
    }
    m_out.EndDirectory();
    // The set of files listed from lesser trees is held to the end.
    m_budget.listingBytes = heldBefore + childrenHeld + (m_keyBytes - keysBefore);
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

// The preferred tree's files are m_unionFiles already.
void TreeUnion::KeepPreferredKeys(const std::vector<TreeFile>& files, Merge& m) {
    if (m_trees.size() == 1 && !m_locations) {
        return;
    }
    m.zeroPairedBy.assign(files.size(), 0);
}

void TreeUnion::BeginLesser(size_t tree, Merge& m) {
    m_lesser.tree = tree;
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
            ++cursor; // paired, and nothing to take from it
            continue;
        }
        if (const auto it = find(key); it != here.end()) {
            cursor = it->second + 1;
            // Only the Rock Ridge tree knows a compressed file's real size.
            if (f.compressed && !unionFiles[it->second].compressed) {
                unionFiles[it->second].file.size = f.file.size;
                unionFiles[it->second].compressed = true;
            }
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
        }
    }
}

void TreeUnion::MergeZeroFiles(Merge& m) {
    std::vector<TreeFile>& unpairedZeros = m_unpairedZeros;
    if (unpairedZeros.empty()) {
        return;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << m_lesser.tree);
    // Files without data: by name first, then in order. Trees mostly name
    // them alike and in one order: then each pairs with its counterpart in
    // order, as by name, and no table of names is needed.
    std::vector<size_t>& open = m_openZeros;
    open.clear();
    for (size_t i = 0; i < m_unionFiles.size(); ++i) {
        if (m_unionFiles[i].recordedSize == 0 && !(m.zeroPairedBy[i] & bit)) {
            open.push_back(i);
        }
    }
    bool alike = open.size() == unpairedZeros.size();
    for (size_t j = 0; alike && j < open.size(); ++j) {
        alike = SamePairingName(m_unionFiles[open[j]].file.name, unpairedZeros[j].file.name);
    }
    if (alike) {
        for (size_t i : open) {
            m.zeroPairedBy[i] |= bit;
        }
        return;
    }
    std::unordered_multimap<std::string, size_t> byName;
    for (size_t i : open) {
        byName.emplace(PairingName(m_unionFiles[i].file.name), i);
    }
    std::vector<TreeFile*> left;
    for (TreeFile& zero : unpairedZeros) {
        TreeFile* f = &zero;
        const auto it = byName.find(PairingName(f->file.name));
        if (it == byName.end()) {
            left.push_back(f);
        } else {
            m.zeroPairedBy[it->second] |= bit;
            byName.erase(it);
        }
    }
    size_t next = 0;
    for (TreeFile* f : left) {
        while (next < m_unionFiles.size() &&
               (m_unionFiles[next].recordedSize != 0 || (m.zeroPairedBy[next] & bit))) {
            ++next;
        }
        if (next < m_unionFiles.size()) {
            m.zeroPairedBy[next++] |= bit;
            continue;
        }
        m.zeroPairedBy.push_back(bit);
        m_unionFiles.push_back(std::move(*f));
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

bool HasIso9660Volume(const ByteSource& image) {
    return !Empty(ScanDescriptors(image));
}

namespace {

bool ReadListing(const ByteSource& capture, DiscListing& listing, DataLocations* locations,
                 const Iso9660Limits& limits, const NamedData* named) {
    VolumeSet set = ScanDescriptors(capture);
    if (Empty(set)) {
        return false;
    }
    listing.Reset();
    set = LastSession(capture, std::move(set));
    const SessionSource image(capture, SessionStart(capture, set));

    // Every tree, best names first: Joliet, the primary tree when it carries
    // Rock Ridge names, the ISO 9660:1999 tree, the plain primary tree. A tree
    // whose root lies outside the image is left out while another one is left.
    const int suspSkip =
        set.primary.empty() ? -1 : RockRidgeSkip(image, set.primary.data() + kVdRootRecord);
    std::vector<Tree> candidates;
    if (!set.joliet.empty()) {
        candidates.push_back({set.joliet.data(), NameForm::Joliet, -1});
    }
    if (suspSkip >= 0) {
        candidates.push_back({set.primary.data(), NameForm::Iso, suspSkip});
    }
    if (!set.enhanced.empty()) {
        candidates.push_back({set.enhanced.data(), NameForm::Enhanced, -1});
    }
    if (!set.primary.empty() && suspSkip < 0) {
        candidates.push_back({set.primary.data(), NameForm::Iso, -1});
    }
    std::vector<Tree> trees;
    for (const Tree& t : candidates) {
        if (RootInsideImage(image, t.vd)) {
            trees.push_back(t);
        }
    }
    if (trees.empty()) {
        trees.push_back(!set.primary.empty() ? Tree{set.primary.data(), NameForm::Iso, -1}
                                             : candidates.front());
    } else if (trees.size() < candidates.size()) {
        listing.Stop(ListingGap::ExtentOutsideImage); // a tree that could not be read
    }

    const Tree& best = trees.front();
    listing.volumeIdentifier = DecodeVolumeId(best.vd, best.form);
    if (listing.volumeIdentifier.empty() && best.form == NameForm::Joliet && !set.primary.empty()) {
        listing.volumeIdentifier = DecodeVolumeId(set.primary.data(), NameForm::Iso);
    }
    listing.creationTime = DecodeIsoLongDate(best.vd + kVdCreationDate);
    listing.modificationTime = DecodeIsoLongDate(best.vd + kVdModificationDate);
    std::vector<BootImage> boot;
    if (set.bootCatalog) {
        boot = ReadBootCatalog(image, *set.bootCatalog);
    }
    if (locations) {
        locations->clear();
    }
    TreeUnion(image, trees, boot, listing, locations, limits, named).Walk();
    ListUnnamedBootImages(boot, listing, locations);
    return true;
}

} // namespace

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations* locations) {
    return ReadListing(image, listing, locations, Iso9660Limits{}, nullptr);
}

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations* locations,
                        const Iso9660Limits& limits) {
    return ReadListing(image, listing, locations, limits, nullptr);
}

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations& locations,
                        const NamedData& named) {
    return ReadListing(image, listing, &locations, Iso9660Limits{}, &named);
}
