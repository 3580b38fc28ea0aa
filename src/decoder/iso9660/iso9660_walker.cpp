#include "decoder/iso9660/iso9660_walker.h"

#include "decoder/image/disc_time.h"
#include "decoder/image/sector_map.h"
#include "report/utf8.h"
#include "report/xml_escape.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

// A directory is a run of records, none across a sector's end; a record of
// length 0 ends its sector. A file of several extents is one record per
// extent, the last without the "more" flag. Rock Ridge entries follow the
// name in each record, and may go on in continuation areas elsewhere: those
// are read through the image itself, bounded in hops and in bytes for all
// records together. A sector met twice is a loop and read once.

namespace iso9660 {

namespace {
constexpr std::string_view kTailOf = "tail of ";
} // namespace

namespace {

constexpr int kMaxContinuations = 32; // CE hops per directory record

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

} // namespace

constexpr size_t kMaxNameBytes = 1024; // longest Rock Ridge name kept

// What the Rock Ridge entries of one directory record say.
// AAIP's attributes, read from the component records of a record's AL
// entries as they come: each a name and a value, each of one or more
// components (flags, length, bytes). A name's first byte is its namespace;
// the writer's own (isofs.: checksums, name truncation, inode numbers) is
// the disc's structure, every other attribute a payload.
class AttributeScan {
public:
    void Feed(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ++m_pairBytes;
            if (m_step == Step::Flags) {
                m_more = (p[i] & 1) != 0;
                m_step = Step::Length;
            } else if (m_step == Step::Length) {
                m_left = p[i];
                m_step = Step::Bytes;
                if (m_left == 0) {
                    EndComponent();
                }
            } else {
                if (m_nameStart) {
                    m_internal = p[i] == kIsofsNamespace;
                    m_nameStart = false;
                }
                if (--m_left == 0) {
                    EndComponent();
                }
            }
        }
    }
    // Of the attributes that are not the writer's own, an unfinished last one
    // included.
    uint64_t Bytes() const { return m_bytes + (m_internal ? 0 : m_pairBytes); }

private:
    static constexpr uint8_t kIsofsNamespace = 4;
    enum class Step : uint8_t { Flags, Length, Bytes };
    void EndComponent() {
        m_step = Step::Flags;
        if (m_more) {
            return;
        }
        m_nameStart = false;
        if (!m_value) {
            m_value = true;
            return;
        }
        if (!m_internal) {
            m_bytes += m_pairBytes;
        }
        m_pairBytes = 0;
        m_value = m_internal = false;
        m_nameStart = true;
    }
    Step m_step = Step::Flags;
    bool m_more = false, m_value = false, m_nameStart = true, m_internal = false;
    size_t m_left = 0;
    uint64_t m_pairBytes = 0, m_bytes = 0;
};

// SUSP entries whose content is the file's name, times, modes, links and
// layout (SUSP, Rock Ridge, zisofs, Apple's type and creator): what is not
// one of them is a payload.
bool KnownSuspEntry(const uint8_t* e) {
    static constexpr char kKnown[][3] = {"PX", "PN", "SL", "NM", "CL", "PL", "RE", "TF", "SF", "RR",
                                         "CE", "SP", "ST", "ER", "ES", "PD", "ZF", "Z2", "AA"};
    for (const char* k : kKnown) {
        if (e[0] == k[0] && e[1] == k[1]) {
            return true;
        }
    }
    return false;
}

struct RockRidgeInfo {
    char name[kMaxNameBytes]; // the first nameLength bytes
    size_t nameLength = 0;
    bool hasName = false;
    bool nameComplete = false;
    bool relocated = false; // RE: listed where its CL points
    bool childLink = false; // CL: this file record stands for a moved directory
    uint32_t childLocation = 0;
    std::optional<uint64_t> realSize; // ZF: stored compressed, this long when read
    AttributeScan attributes;         // AL
    uint64_t otherBytes = 0;          // of entries no reader knows
};

struct Continuation {
    uint32_t block = 0, offset = 0, length = 0;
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
    if (!m_budget.held.Charge(bytes)) {
        m_out.Stop(ListingGap::ListingBudget);
    }
    return !m_budget.held.Full();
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
    if (!m_image.ReadAt(start, m_window.get(), static_cast<size_t>(count))) {
        return nullptr;
    }
    m_windowFilled = static_cast<size_t>(count);
    m_windowStart = start;
    if (offset + length > m_windowStart + m_windowFilled) {
        return nullptr;
    }
    return m_window.get() + (offset - m_windowStart);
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
        } else if (e[0] == 'A' && e[1] == 'L' && length > kSuspAlComponents) {
            info.attributes.Feed(e + kSuspAlComponents, length - kSuspAlComponents);
        } else if (!KnownSuspEntry(e) && !(e[0] == 'A' && e[1] == 'L')) {
            info.otherBytes += length;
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
        m_image.Account(at, area.size(), ByteSource::Accounted::Structure);
        if (!ReadSuspArea(area.data(), area.size(), info, ce)) {
            return;
        }
    }
}

// What the record's SUSP entries carry beyond the listing's needs, named by
// its file (rawName null: the directory's own "." record).
void Iso9660Walker::AccountAttributes(const RockRidgeInfo& rr, const uint8_t* rawName,
                                      size_t nameLength) {
    const uint64_t bytes = rr.attributes.Bytes() + rr.otherBytes;
    if (bytes == 0) {
        return;
    }
    std::string where = "attributes of ";
    if (m_readingPath != nullptr) {
        where += *m_readingPath;
    }
    if (rawName != nullptr) {
        if (!where.ends_with('\\') && m_readingPath != nullptr) {
            where += '\\';
        }
        std::string name;
        if (rr.hasName && rr.nameLength != 0) {
            name.assign(rr.name, rr.nameLength);
        } else {
            DecodeName(name, rawName, nameLength, m_form);
        }
        where += name;
    }
    m_image.AccountPayload(m_recordAt, bytes, ByteSource::Payload::Attributes, where);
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
            if (m_rockRidge) {
                // Its continuation areas (the root's hold the ER entry) are
                // accounted for.
                RockRidgeInfo dot;
                ReadSystemUse(record, length, dot);
                AccountAttributes(dot, nullptr, 0);
            }
        }
        return true;
    }
    RockRidgeInfo rr;
    if (m_rockRidge) {
        ReadSystemUse(record, length, rr);
        rawName = record + kDrName;
        AccountAttributes(rr, rawName, nameLength);
        // RE marks a directory moved away; on a file it hides nothing.
        if (rr.relocated && (record[kDrFlags] & kFlagDirectory)) {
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
        if (m_path == nullptr && !m_keysOnly && m_readingPath != nullptr) {
            std::string& path = m_childPaths[extent];
            path = *m_readingPath;
            if (!path.ends_with('\\')) {
                path += '\\';
            }
            path += name;
        }
        if (Charge(XmlAttributeEscapedLength(name) + kHeldDirectory)) {
            children.push_back({std::move(name), extent, dataLength, time});
        }
        return true;
    }

    const uint64_t size = Le32(record + kDrDataLengthLe);
    // An extended attribute record comes first in the extent, the file's data
    // after it, as readers of the format read it.
    const uint32_t recordExtent = Le32(record + kDrExtentLe);
    const uint32_t attributeBlocks = record[kDrAttributeRecordLength];
    const uint32_t extent =
        recordExtent > UINT32_MAX - attributeBlocks ? recordExtent : recordExtent + attributeBlocks;
    m_image.Account(uint64_t{extent} * m_blockSize, size, ByteSource::Accounted::Data);
    bool namedElsewhere = false; // another tree names the data, and its tail
    if (pending.active) {
        TreeFile& f = files.back();
        f.recordedSize += size;
        f.file.size += size;
    } else {
        TreeFile& f = files.emplace_back();
        // A file of one extent is named by its own record's extent and size;
        // one of several is known only at its last record. Named all the same:
        // the better tree compares that name with its own.
        namedElsewhere = m_named != nullptr && size != 0 && !(flags & kFlagMoreExtents) &&
                         m_named->Names({extent, size});
        AssignName(f.file.name, rr, rawName, nameLength);
        f.file.size = rr.realSize.value_or(size);
        f.file.time = time;
        f.file.hidden = (flags & kFlagHidden) != 0;
        f.file.associated = (flags & kFlagAssociated) != 0;
        f.extent = extent;
        f.recordedSize = size;
        f.compressed = rr.realSize.has_value();
        pending.active = true;
    }
    // The extent's last block past the recorded size is no file's.
    if (size % m_blockSize != 0 && !namedElsewhere && !m_keysOnly) {
        m_image.AccountTail(uint64_t{extent} * m_blockSize + size, m_blockSize - size % m_blockSize,
                            ByteSource::Payload::Tail, m_tailOf, files.back().file.name);
    }
    // Of the attribute record, its standard fields are structure; what
    // follows them in its first block is a payload where it holds anything.
    // Its further blocks are left to the account of what nothing names.
    if (attributeBlocks != 0 && extent != recordExtent && !m_keysOnly) {
        const uint64_t at = uint64_t{recordExtent} * m_blockSize;
        m_image.Account(at, m_blockSize, ByteSource::Accounted::Structure);
        m_attributesOf.assign("attributes of ").append(m_tailOf, kTailOf.size());
        m_image.AccountTail(
            at + kAttributeRecordStandardBytes, m_blockSize - kAttributeRecordStandardBytes,
            ByteSource::Payload::Attributes, m_attributesOf, files.back().file.name);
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
    // Read from its own start: the zeros that end its sectors are judged by
    // a window that holds them, whatever was read before.
    m_windowFilled = 0;
    m_image.AtRest();
    m_readingPath = m_path;
    if (m_path == nullptr && !m_keysOnly) {
        const auto found = m_childPaths.find(extent);
        if (found != m_childPaths.end()) {
            m_ownPath = std::move(found->second);
            m_childPaths.erase(found);
            m_readingPath = &m_ownPath;
        } else if (!m_readAny) {
            m_ownPath = "\\"; // the walk starts at the root
            m_readingPath = &m_ownPath;
        }
    }
    m_readAny = true;
    m_slackOf = "slack of directory ";
    m_tailOf = kTailOf;
    if (m_readingPath != nullptr) {
        m_slackOf += *m_readingPath;
        m_tailOf += *m_readingPath;
        if (!m_tailOf.ends_with('\\')) {
            m_tailOf += '\\';
        }
    }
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
    while (sectorStart < end && !m_budget.held.Full()) {
        const uint64_t sector = sectorStart / kSectorSize;
        const uint64_t stop = std::min(end, (sector + 1) * kSectorSize);
        if (!m_visitedSectors.Insert(sector)) {
            m_out.Stop(ListingGap::DirectoryLoop); // shared with another directory
            sectorStart = stop;
            continue;
        }
        uint64_t pos = sectorStart;
        // A sector is accounted for when its records are sound and what
        // follows the last is zeros: bytes there are no record's.
        bool sound = true;
        while (pos < stop) {
            const uint8_t* first = Bytes(pos, 1);
            if (first == nullptr) {
                m_out.Stop(ListingGap::UnreadableData);
                sound = false;
                break;
            }
            const size_t recordLength = first[kDrLength];
            if (recordLength == 0) {
                // The rest of the sector is padding: what it holds is no
                // record's. Looked at where the window holds it, else later
                // (reading it again now would cost a read).
                if (pos >= m_windowStart && stop <= m_windowStart + m_windowFilled) {
                    if (!AllZero(m_window.get() + (pos - m_windowStart), stop - pos)) {
                        m_image.AccountPayload(pos, stop - pos, ByteSource::Payload::Slack,
                                               m_slackOf);
                    }
                } else {
                    m_image.AccountTail(pos, stop - pos, ByteSource::Payload::Slack, m_slackOf, {});
                }
                break;
            }
            const uint8_t* record = recordLength <= stop - pos ? Bytes(pos, recordLength) : nullptr;
            if (recordLength < kDrMinimumLength || record == nullptr) {
                m_out.Stop(ListingGap::BadRecordLength);
                sound = false;
                break;
            }
            if (kDrName + record[kDrNameLength] > recordLength) {
                m_out.Stop(ListingGap::BadRecordLength);
            } else {
                m_recordAt = pos;
                movedAway |= !ReadRecord(record, recordLength, files, pending, children, dotTime);
                if (m_taker && !pending.active && files.size() >= kFilesTakenAtOnce) {
                    m_taker->Take(files);
                    files.clear();
                }
            }
            pos += recordLength;
        }
        if (sound) {
            m_image.Account(sector * kSectorSize, kSectorSize, ByteSource::Accounted::Structure);
        }
        // A long directory's tails are looked at as it is read, not held
        // till its end: between sectors the walk holds nothing of the image's.
        if (m_image.RestWanted()) {
            m_image.AtRest();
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
    m_windowFilled = 0;
    const uint64_t start = uint64_t{extent} * m_blockSize;
    const uint64_t end = std::min(start + length, m_size);
    if (start >= end || m_budget.peekBytes > m_size) {
        return;
    }
    m_budget.peekBytes += end - start;
    m_readEnd = end;
    m_image.Account(start, end - start, ByteSource::Accounted::Structure);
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

} // namespace iso9660
