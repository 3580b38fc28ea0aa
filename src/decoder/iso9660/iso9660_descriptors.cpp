#include "decoder/iso9660/iso9660_tree.h"

#include "report/utf8.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

// A volume is found by its descriptor set from sector 16: the primary
// descriptor, supplementary ones (Joliet, by its escape sequence; ISO
// 9660:1999, by its version) and the El Torito boot record, up to the
// terminator. A capture of a whole multisession disc is read as its last
// session, as a drive shows it; a capture of a later session alone is read
// as seen from the disc's start, where its extents count from.

namespace iso9660 {

namespace {

constexpr int kMaxDescriptors = 256; // a set without terminator ends here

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

const uint8_t* AnyDescriptor(const VolumeSet& set) {
    return !set.primary.empty()  ? set.primary.data()
           : !set.joliet.empty() ? set.joliet.data()
                                 : set.enhanced.data();
}

} // namespace

// True when the sector opens with the "." and ".." records of a root
// directory at extent: both name extent itself.
bool OpensRootAt(const uint8_t* sector, uint32_t extent) {
    auto names = [extent](const uint8_t* r, uint8_t name) {
        return r[kDrLength] >= kDrMinimumLength && (r[kDrFlags] & kFlagDirectory) &&
               r[kDrNameLength] == 1 && r[kDrName] == name && Le32(r + kDrExtentLe) == extent;
    };
    return names(sector, 0) && names(sector + sector[kDrLength], 1);
}

namespace {

// The number after "name=" in a checksum tag's text, when there is one.
std::optional<uint64_t> TagField(std::string_view text, std::string_view name) {
    const size_t at = text.find(name);
    if (at == std::string_view::npos || (at != 0 && text[at - 1] != ' ')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    size_t i = at + name.size();
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 12; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return i == first ? std::nullopt : std::optional<uint64_t>(value);
}

// xorriso's checksum tags: one after a descriptor set, each naming the next
// one, the last (the session's) just after the array of checksums it closes.
// A tag is taken when its text names its own sector.
void AccountChecksumTags(const ByteSource& image, uint64_t sector) {
    constexpr int kMaxTags = 8;
    constexpr std::string_view kPrefix = "libisofs_";
    constexpr std::string_view kSessionTag = "libisofs_checksum_tag_v1 ";
    constexpr uint64_t kChecksumsPerSector = kSectorSize / 16;
    constexpr uint64_t kBlocksPerChecksum = 16;
    char tag[256];
    for (int hop = 0; hop < kMaxTags; ++hop) {
        if (!image.ReadAt(sector * kSectorSize, tag, sizeof tag) ||
            std::memcmp(tag, kPrefix.data(), kPrefix.size()) != 0) {
            return;
        }
        const std::string_view text(tag, strnlen(tag, sizeof tag));
        if (text.find("checksum_tag_v1 pos=") == std::string_view::npos ||
            TagField(text, "pos=") != sector) {
            return;
        }
        image.Account(sector * kSectorSize, kSectorSize, ByteSource::Accounted::Structure);
        if (text.substr(0, kSessionTag.size()) == kSessionTag) {
            const auto start = TagField(text, "range_start=");
            const auto size = TagField(text, "range_size=");
            if (start && size && *start + *size == sector) {
                // One checksum per 16 blocks, and two more for the whole.
                const uint64_t checksums =
                    (*size + kBlocksPerChecksum - 1) / kBlocksPerChecksum + 2;
                const uint64_t sectors =
                    std::min(*size, (checksums + kChecksumsPerSector - 1) / kChecksumsPerSector);
                image.Account((sector - sectors) * kSectorSize, sectors * kSectorSize,
                              ByteSource::Accounted::Structure);
            }
        }
        const auto next = TagField(text, "next=");
        if (!next || *next <= sector) {
            return;
        }
        sector = *next;
    }
}

// The bytes of a volume descriptor's application-use field that hold
// anything: blanks are zeros or spaces, and the XA signature that CD-XA
// writers put at its place is the disc's structure.
void AccountApplicationUse(const ByteSource& image, uint64_t offset, const uint8_t* vd) {
    const uint8_t* field = vd + kVdApplicationUse;
    auto blank = [&](size_t i) {
        const size_t xa = kVdXaSignature - kVdApplicationUse;
        if (i >= xa && i < xa + sizeof kXaSignature - 1 &&
            std::memcmp(field + xa, kXaSignature, sizeof kXaSignature - 1) == 0) {
            return true;
        }
        return field[i] == 0 || field[i] == ' ';
    };
    size_t first = 0, end = kVdApplicationUseLength;
    while (first < end && blank(first)) {
        ++first;
    }
    while (end > first && blank(end - 1)) {
        --end;
    }
    if (first < end) {
        // by its sector: xorriso keeps a copy of the set at 48
        image.AccountPayload(offset + kVdApplicationUse + first, end - first,
                             ByteSource::Payload::ApplicationUse,
                             std::string("application use of the ") +
                                 (vd[kVdType] == kVdTypePrimary ? "primary" : "supplementary") +
                                 " descriptor at sector " + std::to_string(offset / kSectorSize));
    }
}

} // namespace

VolumeSet ScanDescriptors(const ByteSource& image, uint64_t firstSector) {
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
            image.Account(offset, kSectorSize, ByteSource::Accounted::Structure);
            AccountChecksumTags(image, firstSector + static_cast<uint64_t>(i) + 1);
            break;
        }
        if ((type == kVdTypePrimary || type == kVdTypeSupplementary) &&
            !IsVolumeDescriptor(vd.data())) {
            continue;
        }
        image.Account(offset, kSectorSize, ByteSource::Accounted::Structure);
        if (type == kVdTypePrimary || type == kVdTypeSupplementary) {
            AccountApplicationUse(image, offset, vd.data());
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

// A capture of the whole of a multisession disc holds every session's
// descriptor set; a drive shows the last. Each session ends where its volume
// space size says (it counts from the disc's start), and the next one's set
// begins after the gap a writer leaves. Only what lies past a session's end
// is searched, so an image file burnt inside a session is never taken for one.
VolumeSet LastSession(const ByteSource& image, VolumeSet set, EarlierSessions* earlier) {
    constexpr uint32_t kMaxSessionGap = 16384; // sectors between one session's end and the next
    uint64_t start = 0;
    uint8_t head[kVdVersion + 1];
    for (int session = 1; session < kMaxSessions; ++session) {
        uint64_t end = Le32(AnyDescriptor(set) + kVdVolumeSpaceSizeLe);
        if (start != 0 && end <= start + kFirstDescriptorSector) {
            end += start; // xorriso counts a later session's size from its own start
        }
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
                if (earlier) {
                    earlier->sets.push_back(std::move(set));
                    earlier->more = session + 1 == kMaxSessions;
                }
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

std::vector<VolumeSet> SessionChain(const ByteSource& image, VolumeSet set) {
    EarlierSessions earlier;
    VolumeSet last = LastSession(image, std::move(set), &earlier);
    earlier.sets.push_back(std::move(last));
    return std::move(earlier.sets);
}

uint32_t RootExtent(const VolumeSet& set) {
    return Le32(AnyDescriptor(set) + kVdRootRecord + kDrExtentLe);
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

void AccountPathTables(const ByteSource& image, const uint8_t* vd) {
    const uint32_t size = Le32(vd + kVdPathTableSizeLe);
    const uint32_t tables[] = {Le32(vd + kVdPathTablesLe), Le32(vd + kVdPathTablesLe + 4),
                               Be32(vd + kVdPathTablesBe), Be32(vd + kVdPathTablesBe + 4)};
    for (uint32_t table : tables) {
        if (table != 0) {
            image.Account(uint64_t{table} * kSectorSize, size, ByteSource::Accounted::Structure);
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
    const size_t use = kDrName + dot[kDrNameLength] + (dot[kDrNameLength] % 2 == 0 ? 1 : 0);
    const auto isSp = [&](size_t sp) {
        return sp + kSuspSpLength <= length && dot[sp] == 'S' && dot[sp + 1] == 'P' &&
               dot[sp + 2] >= kSuspSpLength && dot[sp + 4] == 0xBE && dot[sp + 5] == 0xEF;
    };
    if (isSp(use)) {
        return dot[use + 6];
    }
    // A CD-XA writer puts the root's XA attributes before its SP too, and
    // every record's SUSP entries after the bytes the SP says to skip.
    if (use + kXaRecordLength <= length && dot[use + 6] == 'X' && dot[use + 7] == 'A' &&
        isSp(use + kXaRecordLength) && dot[use + kXaRecordLength + 6] == kXaRecordLength) {
        return kXaRecordLength;
    }
    return -1;
}

} // namespace iso9660

bool HasIso9660Volume(const ByteSource& image) {
    return !iso9660::Empty(iso9660::ScanDescriptors(image));
}
