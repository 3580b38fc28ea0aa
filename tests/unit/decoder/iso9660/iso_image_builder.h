/*
 * Lays out volume descriptors, directory records and SUSP or Rock Ridge entries byte by byte in a
 * zero-filled buffer of 2048-byte sectors. The caller picks every sector number and size, and they
 * are written as given, so an image may contradict itself on purpose. Records go through
 * WriteRecord, whose returned length places the next one, and the entry functions at the end make
 * byte strings for a record's systemUse or for a continuation area. Finished images are read
 * straight from bytes.
 */
#pragma once
// Hand-made ISO 9660 images for the cases real tools never write.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct RecordSpec {
    std::string name; // raw identifier bytes
    uint32_t extent = 0;
    uint32_t size = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> systemUse;
    // The first byte counts years from 1900, so 124 is 2024, and the last is the offset from GMT
    // in quarter hours.
    uint8_t date[7] = {124, 3, 5, 14, 7, 9, 0}; // 2024-03-05 14:07:09 UTC
    int lengthOverride = -1;                    // record length byte as written, when >= 0
    // Changes only the stored name length byte; the name is still copied whole and the record
    // keeps its real length.
    int nameLengthOverride = -1;
};

constexpr uint8_t kDirFlag = 0x02;

class IsoImageBuilder {
public:
    // Widening before the multiplication matters on 64-bit builds: 2097152 sectors times 2048
    // would wrap to 0 in 32 bits.
    explicit IsoImageBuilder(uint32_t sectors = 40) : bytes(size_t{sectors} * 2048, 0) {}

    // Here s is an index into bytes, without discOffset, and must be below the sector count given
    // to the constructor.
    uint8_t* Sector(uint32_t s) { return bytes.data() + size_t{s} * 2048; }

    // A volume descriptor at sector s whose root directory is at rootExtent.
    void Descriptor(uint32_t s, uint8_t type, uint32_t rootExtent, uint32_t rootSize,
                    const std::string& volumeId = "TESTVOL", uint8_t version = 1) {
        uint8_t* vd = Sector(s);
        vd[0] = type;
        std::memcpy(vd + 1, "CD001", 5);
        vd[6] = version;
        // The identifier field is 32 bytes padded with spaces, and a longer volumeId is cut to
        // fit.
        std::memset(vd + 40, ' ', 32);
        std::memcpy(vd + 40, volumeId.data(), std::min<size_t>(volumeId.size(), 32));
        Both32(vd + 80, static_cast<uint32_t>(bytes.size() / 2048));
        // The logical block size, 2048 or 0x0800, little-endian and then big-endian.
        vd[128] = 0x00;
        vd[129] = 0x08;
        vd[130] = 0x08;
        vd[131] = 0x00;
        RecordSpec root;
        root.name = std::string(1, '\0');
        root.extent = rootExtent;
        root.size = rootSize;
        root.flags = kDirFlag;
        WriteRecord(vd + 156, root);
        std::memcpy(vd + 813, "2024030514070900", 16);
        vd[829] = 4; // +01:00
        std::memcpy(vd + 830, "2024030515070900", 16);
        vd[846] = 4;
        vd[881] = version;
    }
    void Joliet(uint32_t s, uint32_t rootExtent, uint32_t rootSize) {
        Descriptor(s, 2, rootExtent, rootSize, "");
        uint8_t* vd = Sector(s);
        // Descriptor filled the field with single-byte spaces, which read in pairs as UCS-2 would
        // be U+2020, so it is cleared before the two-byte name goes in.
        std::memset(vd + 40, 0, 32);
        const char id[] = {0, 'J', 0, 'V', 0, 'O', 0, 'L'};
        std::memcpy(vd + 40, id, sizeof id);
        // The escape sequence %/E marks the descriptor as Joliet, UCS-2 level 3; without it, type
        // 2 is just a supplementary descriptor.
        vd[88] = 0x25;
        vd[89] = 0x2F;
        vd[90] = 0x45;
    }
    void Terminator(uint32_t s) {
        uint8_t* vd = Sector(s);
        vd[0] = 255;
        std::memcpy(vd + 1, "CD001", 5);
        vd[6] = 1;
    }

    // A directory in sector s of the image (its "." names s + discOffset): ".",
    // "..", then the records; returns the
    // offset after the last record.
    size_t Directory(uint32_t s, uint32_t parent, const std::vector<RecordSpec>& records,
                     std::vector<uint8_t> dotSystemUse = {}) {
        RecordSpec dot;
        dot.name = std::string(1, '\0');
        dot.extent = s + discOffset;
        dot.size = 2048;
        dot.flags = kDirFlag;
        dot.systemUse = std::move(dotSystemUse);
        RecordSpec dotdot = dot;
        dotdot.name = std::string(1, '\1');
        dotdot.extent = parent;
        dotdot.systemUse.clear();
        size_t at = WriteRecord(Sector(s), dot);
        at += WriteRecord(Sector(s) + at, dotdot);
        for (const RecordSpec& r : records) {
            at += WriteRecord(Sector(s) + at, r);
        }
        return at;
    }

    // Returns the true length even when lengthOverride stores another, so a false length byte
    // doesn't shift the records after it. That byte holds at most 255: a 221-byte name without
    // system use gives 254, but 222 gives 256, stored as 0.
    static size_t WriteRecord(uint8_t* p, const RecordSpec& r) {
        const size_t nameLength = r.name.size();
        const size_t length = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + r.systemUse.size();
        p[0] = static_cast<uint8_t>(r.lengthOverride >= 0 ? r.lengthOverride : length);
        Both32(p + 2, r.extent);
        Both32(p + 10, r.size);
        std::memcpy(p + 18, r.date, 7);
        p[25] = r.flags;
        p[28] = 1;
        p[32] = static_cast<uint8_t>(r.nameLengthOverride >= 0 ? r.nameLengthOverride : nameLength);
        std::memcpy(p + 33, r.name.data(), nameLength);
        // System use is placed back from the record's end, which puts it after the pad byte. The
        // pad itself is not written and keeps the buffer's zero.
        std::memcpy(p + length - r.systemUse.size(), r.systemUse.data(), r.systemUse.size());
        return length;
    }

    // Writes v little-endian and then big-endian in 8 bytes: 2048 becomes 00 08 00 00 00 00 08 00.
    static void Both32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(v >> (8 * i));
            p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }

    std::vector<uint8_t> bytes;
    // Must be set before Directory is called, which adds it while writing.
    uint32_t discOffset = 0; // disc sector of the image's first: a later session alone
};

// SUSP entries.
inline std::vector<uint8_t> SpEntry() {
    return {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
}
// The length byte covers the 5-byte header too, so a piece can have at most 250 bytes. Flag 0x01
// says the name continues in the next NM entry.
inline std::vector<uint8_t> NmEntry(const std::string& piece, uint8_t flags = 0) {
    std::vector<uint8_t> e(5 + piece.size());
    e[0] = 'N';
    e[1] = 'M';
    e[2] = static_cast<uint8_t>(e.size());
    e[3] = 1;
    e[4] = flags;
    std::memcpy(e.data() + 5, piece.data(), piece.size());
    return e;
}
// Block, offset and length each take 8 bytes in both byte orders, which with the 4-byte header
// makes 28.
inline std::vector<uint8_t> CeEntry(uint32_t block, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> e(28, 0);
    e[0] = 'C';
    e[1] = 'E';
    e[2] = 28;
    e[3] = 1;
    IsoImageBuilder::Both32(e.data() + 4, block);
    IsoImageBuilder::Both32(e.data() + 12, offset);
    IsoImageBuilder::Both32(e.data() + 20, length);
    return e;
}
inline std::vector<uint8_t> ClEntry(uint32_t location) {
    std::vector<uint8_t> e(12, 0);
    e[0] = 'C';
    e[1] = 'L';
    e[2] = 12;
    e[3] = 1;
    IsoImageBuilder::Both32(e.data() + 4, location);
    return e;
}
inline std::vector<uint8_t> ReEntry() {
    return {'R', 'E', 4, 1};
}
inline std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Joliet's UCS-2 form of an ASCII name.
inline std::string Ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}
