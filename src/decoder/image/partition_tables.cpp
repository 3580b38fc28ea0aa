#include "decoder/image/partition_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include "core/byte_order.h"

namespace {

constexpr uint64_t kSector = 512;
// Where an ISO 9660 or UDF volume's first descriptor lies.
constexpr uint64_t kVolumeDescriptors = 16 * 2048;

// MBR: four 16-byte entries from 446, the signature 55 AA at 510.
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntryLength = 16;
constexpr size_t kMbrStatus = 0;
constexpr size_t kMbrType = 4;
constexpr size_t kMbrStartLe = 8;
constexpr size_t kMbrCountLe = 12;
constexpr uint8_t kMbrProtective = 0xEE;

// GPT header at LBA 1; its entries where it says, each CRC-checked.
constexpr char kGptSignature[] = "EFI PART";
constexpr size_t kGptHeaderSizeLe = 12;
constexpr size_t kGptHeaderCrcLe = 16;
constexpr size_t kGptCurrentLbaLe = 24;
constexpr size_t kGptBackupLbaLe = 32;
constexpr size_t kGptEntriesLbaLe = 72;
constexpr size_t kGptEntryCountLe = 80;
constexpr size_t kGptEntrySizeLe = 84;
constexpr size_t kGptEntriesCrcLe = 88;
constexpr size_t kGptMinHeaderSize = 92;
constexpr size_t kGptEntryFirstLbaLe = 32;
constexpr size_t kGptEntryLastLbaLe = 40;
constexpr size_t kGptMinEntrySize = 128;
// Real tables hold 128 entries of 128 bytes; these bound a hostile one.
constexpr uint32_t kGptMaxEntries = 1024;
constexpr uint32_t kGptMaxEntrySize = 4096;
constexpr size_t kGptMaxArrayBytes = 1 << 20;

// Apple partition map: block 0 "ER" with the map's block size at 2, then one
// "PM" entry a block.
constexpr uint16_t kDriverDescriptorSignature = 0x4552;
constexpr uint16_t kApmEntrySignature = 0x504D;
constexpr size_t kApmEntryCountBe = 4;
constexpr size_t kApmStartBe = 8;
constexpr size_t kApmCountBe = 12;
constexpr size_t kApmType = 48;
constexpr size_t kApmTypeSize = 32;
constexpr size_t kApmEntrySize = 136;
constexpr uint32_t kApmMaxEntries = 64; // real maps hold a handful

// Sun label: eight (start cylinder, sector count) pairs at 444, geometry at
// 436, magic DA BE at 508, a checksum word making the XOR of all 256 zero.
constexpr size_t kSunMagicBe = 508;
constexpr uint16_t kSunMagic = 0xDABE;
constexpr size_t kSunTracksBe = 436;
constexpr size_t kSunSectorsBe = 438;
constexpr size_t kSunPartitions = 444;
constexpr size_t kSunVtocTags = 142; // eight (tag, flags) pairs
constexpr size_t kSunVtocSanityBe = 188;
constexpr uint32_t kSunVtocSanity = 0x600DDEEE;
constexpr uint16_t kSunTagBackup = 5; // the whole disc

uint32_t Crc32(const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// Names for the partition types the common tools write.
const char* MbrTypeName(uint8_t type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
        return "FAT";
    case 0x0B:
    case 0x0C:
        return "FAT32";
    case 0x07:
        return "NTFS";
    case 0x82:
        return "Linux swap";
    case 0x83:
        return "Linux";
    case 0x8E:
        return "Linux LVM";
    case 0xA5:
        return "FreeBSD";
    case 0xA8:
        return "Apple UFS";
    case 0xAF:
        return "HFS+";
    case 0xEF:
        return "EFI system";
    default:
        return nullptr;
    }
}

struct GptType {
    const char* guid;
    const char* name;
};

constexpr GptType kGptTypes[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "basic data"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "APFS"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"},
};

// The mixed-endian text form: three little-endian fields, then bytes.
std::string GuidText(const uint8_t* g) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le32(g),
                  Le16(g + 4), Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// A type string from a table: printable ASCII kept, anything else as '?'.
std::string PrintableType(const uint8_t* p, size_t n) {
    std::string type;
    for (size_t i = 0; i < n && p[i] != 0; ++i) {
        type += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    }
    return type;
}

class Tables {
public:
    explicit Tables(const ByteSource& image) : m_image(image) {}

    // Extents in 512-byte sectors as tables give them; what lies beyond the
    // image is not on the disc.
    void Add(uint32_t index, const std::string& type, uint64_t start, uint64_t count, uint64_t unit,
             bool sun = false) {
        const uint64_t size = m_image.Size();
        if (count == 0 || unit == 0 || start > size / unit) {
            return;
        }
        const uint64_t begin = start * unit;
        const uint64_t end = count > (size - begin) / unit ? size : begin + count * unit;
        if (begin >= end) {
            return;
        }
        for (const DiscPartition& p : m_found) {
            if (p.start == begin && p.size == end - begin) {
                return; // a hybrid table repeating an entry
            }
        }
        std::string name = "Partition " + std::to_string(index) + " (" + type + ")";
        m_found.push_back({std::move(name), begin, end - begin, sun});
    }

    std::vector<DiscPartition> Take() { return std::move(m_found); }

private:
    const ByteSource& m_image;
    std::vector<DiscPartition> m_found;
};

// The four MBR entries, when the sector is one: every entry's status a
// boot flag or none, so that a boot sector's code is not read as a table.
bool ReadMbr(const uint8_t* sector, std::array<const uint8_t*, 4>& entries) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) {
        return false;
    }
    bool any = false;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* e = sector + kMbrEntries + i * kMbrEntryLength;
        if (e[kMbrStatus] != 0 && e[kMbrStatus] != 0x80) {
            return false;
        }
        any = any || (e[kMbrType] != 0 && Le32(e + kMbrCountLe) != 0);
        entries[i] = e;
    }
    return any;
}

void AddMbr(const ByteSource& image, Tables& tables) {
    uint8_t sector[kSector];
    std::array<const uint8_t*, 4> entries{};
    if (!image.ReadAt(0, sector, sizeof sector) || !ReadMbr(sector, entries)) {
        return;
    }
    image.Account(0, kSector, ByteSource::Accounted::Structure);
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* e = entries[i];
        const uint8_t type = e[kMbrType];
        if (type == 0 || type == kMbrProtective) {
            continue; // unused, or the GPT's
        }
        const char* known = MbrTypeName(type);
        char code[16];
        std::snprintf(code, sizeof code, "type 0x%02X", type);
        tables.Add(static_cast<uint32_t>(i + 1), known ? known : code, Le32(e + kMbrStartLe),
                   Le32(e + kMbrCountLe), kSector);
    }
}

// The GPT header at sector at and its entry array, when both CRCs hold;
// both are accounted for then.
bool ReadGpt(const ByteSource& image, uint64_t at, uint8_t* header, std::vector<uint8_t>& array) {
    if (at > image.Size() / kSector || !image.ReadAt(at * kSector, header, kSector) ||
        std::memcmp(header, kGptSignature, 8) != 0) {
        return false;
    }
    const uint32_t headerSize = Le32(header + kGptHeaderSizeLe);
    if (headerSize < kGptMinHeaderSize || headerSize > kSector ||
        Le64(header + kGptCurrentLbaLe) != at) {
        return false;
    }
    const uint32_t headerCrc = Le32(header + kGptHeaderCrcLe);
    std::memset(header + kGptHeaderCrcLe, 0, 4);
    if (Crc32(header, headerSize) != headerCrc) {
        return false;
    }
    const uint32_t count = Le32(header + kGptEntryCountLe);
    const uint32_t entrySize = Le32(header + kGptEntrySizeLe);
    const uint64_t lba = Le64(header + kGptEntriesLbaLe);
    if (count == 0 || count > kGptMaxEntries || entrySize < kGptMinEntrySize ||
        entrySize > kGptMaxEntrySize || entrySize % 8 != 0 ||
        uint64_t{count} * entrySize > kGptMaxArrayBytes || lba > image.Size() / kSector) {
        return false;
    }
    array.resize(size_t{count} * entrySize);
    if (!image.ReadAt(lba * kSector, array.data(), array.size()) ||
        Crc32(array.data(), array.size()) != Le32(header + kGptEntriesCrcLe)) {
        return false;
    }
    image.Account(at * kSector, kSector, ByteSource::Accounted::Structure);
    image.Account(lba * kSector, array.size(), ByteSource::Accounted::Structure);
    return true;
}

void AddGpt(const ByteSource& image, Tables& tables) {
    uint8_t header[kSector];
    std::vector<uint8_t> array;
    if (!ReadGpt(image, 1, header, array)) {
        return;
    }
    // The backup at the disc's end, accounted for when sound.
    uint8_t backup[kSector];
    std::vector<uint8_t> backupArray;
    ReadGpt(image, Le64(header + kGptBackupLbaLe), backup, backupArray);
    const uint32_t count = Le32(header + kGptEntryCountLe);
    const uint32_t entrySize = Le32(header + kGptEntrySizeLe);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = array.data() + size_t{i} * entrySize;
        static const uint8_t kUnused[16] = {};
        const uint64_t first = Le64(e + kGptEntryFirstLbaLe);
        const uint64_t last = Le64(e + kGptEntryLastLbaLe);
        if (std::memcmp(e, kUnused, 16) == 0 || last < first) {
            continue;
        }
        const std::string guid = GuidText(e);
        std::string type = guid;
        for (const GptType& t : kGptTypes) {
            if (guid == t.guid) {
                type = t.name;
            }
        }
        // last - first + 1 can't wrap: last < first is left out above, and
        // a count of 2^64 would need last = UINT64_MAX with first = 0.
        const uint64_t sectors = last - first == UINT64_MAX ? UINT64_MAX : last - first + 1;
        tables.Add(i + 1, type, first, sectors, kSector);
    }
}

void AddApm(const ByteSource& image, Tables& tables) {
    uint32_t index = 0;
    for (const ApplePartition& p : ReadApplePartitionMap(image)) {
        ++index;
        // The map itself and free space are no partitions of data.
        if (p.type == "Apple_partition_map" || p.type == "Apple_Free") {
            continue;
        }
        tables.Add(index, p.type, p.start, p.size, 1);
    }
}

void AddSun(const ByteSource& image, Tables& tables) {
    uint8_t label[kSector];
    if (!image.ReadAt(0, label, sizeof label) || Be16(label + kSunMagicBe) != kSunMagic) {
        return;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < kSector; i += 2) {
        sum ^= Be16(label + i);
    }
    if (sum != 0) {
        return;
    }
    image.Account(0, kSector, ByteSource::Accounted::Structure);
    const uint64_t perCylinder = uint64_t{Be16(label + kSunTracksBe)} * Be16(label + kSunSectorsBe);
    const bool vtoc = Be32(label + kSunVtocSanityBe) == kSunVtocSanity;
    static const char* const kTags[] = {"unassigned", "boot",  "root", "swap", "usr",
                                        "backup",     "stand", "var",  "home"};
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t* p = label + kSunPartitions + i * 8;
        const uint16_t tag = vtoc ? Be16(label + kSunVtocTags + i * 4) : 0;
        if (vtoc && tag == kSunTagBackup) {
            continue; // the whole disc, by convention
        }
        std::string type = "Sun";
        if (vtoc && tag < std::size(kTags)) {
            type += std::string(" ") + kTags[tag];
        }
        if (perCylinder != 0 && Be32(p) <= UINT64_MAX / perCylinder) {
            tables.Add(static_cast<uint32_t>(i + 1), type, Be32(p) * perCylinder, Be32(p + 4),
                       kSector, true);
        }
    }
}

} // namespace

std::vector<ApplePartition> ReadApplePartitionMap(const ByteSource& image) {
    std::vector<ApplePartition> map;
    uint8_t block[kApmEntrySize];
    if (!image.ReadAt(0, block, 4) || Be16(block) != kDriverDescriptorSignature) {
        return map;
    }
    const uint32_t size = Be16(block + 2);
    // Entries follow at that block size; a map that says none is read at 512.
    const bool power = size != 0 && (size & (size - 1)) == 0;
    const uint64_t unit = size >= 512 && size <= 4096 && power ? size : 512;
    uint32_t entries = 1;
    for (uint32_t i = 1; i <= entries && i <= kApmMaxEntries; ++i) {
        if (!image.ReadAt(i * unit, block, sizeof block) || Be16(block) != kApmEntrySignature) {
            break;
        }
        entries = Be32(block + kApmEntryCountBe);
        image.Account(0, 512, ByteSource::Accounted::Structure);
        image.Account(i * unit, sizeof block, ByteSource::Accounted::Structure);
        map.push_back({Be32(block + kApmStartBe) * unit, Be32(block + kApmCountBe) * unit,
                       PrintableType(block + kApmType, kApmTypeSize)});
    }
    return map;
}

std::vector<DiscPartition> ReadPartitionTables(const ByteSource& image) {
    Tables tables(image);
    AddMbr(image, tables);
    AddGpt(image, tables);
    AddApm(image, tables);
    AddSun(image, tables);
    return tables.Take();
}

void ListOuterPartitions(const ByteSource& image, uint64_t volumeEnd, DiscListing& listing) {
    DiscDirectory folder;
    folder.path = "\\[PARTITIONS]";
    for (DiscPartition& p : ReadPartitionTables(image)) {
        const bool holdsVolume = p.start <= kVolumeDescriptors;
        if (p.sun ? holdsVolume : p.start + p.size <= volumeEnd) {
            continue; // the volume, or inside it
        }
        const bool taken = std::any_of(folder.files.begin(), folder.files.end(),
                                       [&](const DiscFile& f) { return f.name == p.name; });
        if (!taken) {
            image.Account(p.start, p.size, ByteSource::Accounted::Data);
            folder.files.push_back({std::move(p.name), p.size, std::nullopt, false, false});
        }
    }
    if (!folder.files.empty()) {
        listing.Emit(std::move(folder));
    }
}

uint64_t BootImageSize(const ByteSource& image, uint8_t media, uint64_t offset,
                       uint64_t catalogued) {
    constexpr uint64_t kFloppyBytes[] = {0, 1228800, 1474560, 2949120};
    if (media >= 1 && media <= 3) {
        return kFloppyBytes[media];
    }
    uint8_t sector[kSector];
    std::array<const uint8_t*, 4> entries{};
    if (media != 4 || offset > image.Size() || !image.ReadAt(offset, sector, sizeof sector) ||
        !ReadMbr(sector, entries)) {
        return catalogued;
    }
    // The end of its last partition, within what the image holds.
    const uint64_t room = image.Size() - offset;
    uint64_t end = 0;
    for (const uint8_t* e : entries) {
        if (e[kMbrType] != 0) {
            end =
                std::max(end, (uint64_t{Le32(e + kMbrStartLe)} + Le32(e + kMbrCountLe)) * kSector);
        }
    }
    return end == 0 ? catalogued : std::min(end, room);
}
