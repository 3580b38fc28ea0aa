/*
 * Builds a small UDF disc image in memory from files and directories that a test describes. File
 * and Directory reserve numbered blocks in m_blocks and write entries into them; these numbers are
 * relative to the file space, not sectors of the image. Finish then lays out the volume structures
 * around the blocks, fills block 0 with the file set descriptor that points to the root, and
 * returns the bytes. Descriptors are composed in zeroed buffers with PutTag and the Put helpers,
 * and SealTag comes last because its checksums cover what was written before.
 */
#include "udf_image_builder.h"

#include <cstring>
#include <stdexcept>

namespace udftest {
namespace {

// Directly behind the first anchor in sector 256, so the fixed structures below must all stay
// under that sector.
constexpr uint32_t kPartitionStart = 257;
// The anchors give each sequence 16 sectors: 32 to 47 for the main one and 48 to 63 for the
// reserve, which leaves 64 as the first free sector.
constexpr uint32_t kMainSequence = 32, kReserveSequence = 48, kIntegrity = 64;
constexpr uint32_t kSparingTable = 80;

// Bitwise CRC, high bit first, with polynomial 0x1021 and a start value of zero. Empty input gives
// 0.
uint16_t Crc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Decodes UTF-8 without validating it, so names should be well formed. A sequence cut off by the
// end of the string yields a value from the bytes that are there.
std::vector<uint32_t> CodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The shift leaves the payload bits of the lead byte: 0x1F for two-byte sequences, 0x0F
        // for three and 0x07 for four.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// Encodes a name with a leading 8 or 16 that gives the bits per character. One code point above
// 0xFF widens the whole name: "A" becomes 08 41, but "A" followed by U+0416 becomes 10 00 41 04
// 16.
std::vector<uint8_t> Cs0(const std::string& name) {
    const std::vector<uint32_t> cps = CodePoints(name);
    bool narrow = true;
    for (uint32_t cp : cps) {
        narrow = narrow && cp <= 0xFF;
    }
    std::vector<uint8_t> out{static_cast<uint8_t>(narrow ? 8 : 16)};
    for (uint32_t cp : cps) {
        if (narrow) {
            out.push_back(static_cast<uint8_t>(cp));
            continue;
        }
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<uint8_t>(u >> 8));
            out.push_back(static_cast<uint8_t>(u));
        };
        if (cp > 0xFFFF) {
            // Code points beyond 16 bits become a surrogate pair, high half first: U+1F600 leaves
            // 0xF600 after the subtraction and gives D83D DE00.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Fixed-size string field whose last byte holds the used length, including the leading width byte:
// "TESTVOL" stores 8. The encoded text must fit in size - 1 bytes, and the gap between is left as
// it was, so the field should be zeroed beforehand.
void PutDstring(uint8_t* p, size_t size, const std::string& text) {
    const std::vector<uint8_t> cs0 = Cs0(text);
    std::memcpy(p, cs0.data(), cs0.size());
    p[size - 1] = static_cast<uint8_t>(cs0.size());
}

// Starts a tag with its identifier and version; the location, CRC and checksum wait for SealTag.
void PutTag(uint8_t* p, uint16_t id) {
    Put16(p, id);
    Put16(p + 2, 2);
}

// The identifier starts after the flags byte, which is left untouched, and is copied without its
// terminator.
void PutEntity(uint8_t* p, const char* id) {
    std::memcpy(p + 1, id, std::strlen(id));
}

} // namespace

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Completes the 16-byte tag at d. The length counts the tag itself and must be at least 16; the
// CRC covers the bytes after the tag, so any later change to the body makes it stale.
void ImageBuilder::SealTag(uint8_t* d, uint32_t location, uint32_t length) {
    Put32(d + 12, location);
    Put16(d + 10, static_cast<uint16_t>(length - 16));
    Put16(d + 8, Crc(d + 16, length - 16));
    // The checksum sums the other 15 tag bytes, so it has to follow the CRC and location, and it
    // skips byte 4, where it is stored itself.
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4) {
            sum = static_cast<uint8_t>(sum + d[i]);
        }
    }
    d[4] = sum;
}

// The first word packs type 1 into the top four bits and the zone, as 12-bit two's complement,
// into the rest: -60 minutes gives 0x1FC4.
void ImageBuilder::WriteStamp(uint8_t* p, const Stamp& t) {
    const uint16_t zone = static_cast<uint16_t>(t.zoneMinutes) & 0x0FFF;
    Put16(p, static_cast<uint16_t>((1 << 12) | zone));
    Put16(p + 2, static_cast<uint16_t>(t.year));
    p[4] = static_cast<uint8_t>(t.month);
    p[5] = static_cast<uint8_t>(t.day);
    p[6] = static_cast<uint8_t>(t.hour);
    p[7] = static_cast<uint8_t>(t.minute);
    p[8] = static_cast<uint8_t>(t.second);
}

uint16_t ImageBuilder::EntryFlags(Form form) {
    switch (form) {
    case Form::Short:
        return 0;
    case Form::Long:
        return 1;
    case Form::Extended:
        return 2;
    case Form::Embedded:
        return 3;
    }
    return 0;
}

// Appends a zeroed block and returns its number. The first call also creates block 0 for the file
// set descriptor, so returned numbers start at 1. Growing m_blocks can invalidate references to
// its elements, so look blocks up again afterwards.
uint32_t ImageBuilder::Reserve() {
    if (m_blocks.empty()) {
        m_blocks.emplace_back(kBlock); // the file set descriptor
    }
    m_blocks.emplace_back(kBlock);
    return static_cast<uint32_t>(m_blocks.size() - 1);
}

// Splits the data over new blocks and appends their numbers to the list. Nothing else reserves
// blocks during the loop, so they are consecutive, which lets WriteEntry describe them as one
// extent from dataBlocks[0]. The tail of the last block stays zero, and empty data reserves
// nothing.
uint32_t ImageBuilder::AllocateData(std::vector<uint8_t> data, std::vector<uint32_t>& blocks) {
    const uint32_t first = static_cast<uint32_t>(m_blocks.size());
    for (size_t off = 0; off < data.size(); off += kBlock) {
        const uint32_t at = Reserve();
        const size_t n = std::min<size_t>(kBlock, data.size() - off);
        std::memcpy(m_blocks[at].data(), data.data() + off, n);
        blocks.push_back(at);
    }
    return first;
}

// Writes a file entry into a block that Reserve already returned; an unknown number throws. The
// recorded size is length, while dataLength is what the allocation descriptor covers, so a file
// can claim a size without having data blocks. A nonzero dataLength needs at least one data block
// unless the form is Embedded.
void ImageBuilder::WriteEntry(uint32_t at, uint8_t fileType, uint64_t length, const Stamp& time,
                              const std::vector<uint8_t>& embedded,
                              const std::vector<uint32_t>& dataBlocks, uint64_t dataLength) {
    std::vector<uint8_t>& b = m_blocks.at(at);
    std::fill(b.begin(), b.end(), 0);
    uint8_t* d = b.data();
    const bool efe = m_options.extendedEntries;
    PutTag(d, efe ? 266 : 261);
    Put16(d + 20, 4); // strategy
    Put16(d + 24, 1); // max entries
    d[27] = fileType;
    Put16(d + 34, EntryFlags(m_options.form));
    Put16(d + 48, 1); // link count
    Put64(d + 56, length);
    if (efe) {
        Put64(d + 64, length);
    }
    // The extended entry has an additional 8-byte size field at offset 64, which moves the
    // modification time from 84 to 92.
    WriteStamp(d + (efe ? 92 : 84), time);
    // Index into the partition maps that Finish writes: the metadata map is second, hence 1.
    const uint16_t partition = m_options.metadataPartition ? 1 : 0;
    std::vector<uint8_t> ads;
    if (m_options.form == Form::Embedded) {
        ads = embedded;
    } else if (dataLength != 0) {
        const uint32_t blocks = static_cast<uint32_t>(dataBlocks.size());
        std::vector<uint8_t> ad;
        if (m_options.form == Form::Short) {
            ad.resize(8);
            Put32(ad.data(), static_cast<uint32_t>(dataLength));
            Put32(ad.data() + 4, dataBlocks[0]);
        } else if (m_options.form == Form::Long) {
            ad.resize(16);
            Put32(ad.data(), static_cast<uint32_t>(dataLength));
            Put32(ad.data() + 4, dataBlocks[0]);
            Put16(ad.data() + 8, partition);
        } else {
            ad.resize(20);
            Put32(ad.data(), static_cast<uint32_t>(dataLength));
            Put32(ad.data() + 4, blocks * kBlock);
            Put32(ad.data() + 8, static_cast<uint32_t>(dataLength));
            Put32(ad.data() + 12, dataBlocks[0]);
            Put16(ad.data() + 16, partition);
        }
        ads = ad;
    }
    // Allocation descriptors or embedded data follow the fixed part directly, because the length
    // of the extended attributes stays zero.
    const size_t fixed = efe ? 216 : 176;
    if (fixed + ads.size() > kBlock) {
        throw std::length_error("entry does not fit its block");
    }
    Put32(d + (efe ? 212 : 172), static_cast<uint32_t>(ads.size()));
    if (!ads.empty()) {
        std::memcpy(d + fixed, ads.data(), ads.size());
    }
    SealTag(d, at, static_cast<uint32_t>(fixed + ads.size()));
}

uint32_t ImageBuilder::File(uint64_t length, Stamp time) {
    const uint32_t at = Reserve();
    WriteFile(at, length, time);
    return at;
}

// Writes an entry that states a length but has no allocation descriptors. The Embedded form is
// swapped for Short during the call, since its flag would announce file content inside the entry
// where there is none; the form is then put back for later directories.
void ImageBuilder::WriteFile(uint32_t at, uint64_t length, Stamp time) {
    const Form form = m_options.form;
    m_options.form = form == Form::Embedded ? Form::Short : form;
    WriteEntry(at, 5, length, time, {}, {}, 0);
    m_options.form = form;
}

// Builds all descriptors in one buffer, then stores it either inside the entry or in data blocks.
// The directory's own block must be reserved beforehand.
void ImageBuilder::WriteDirectory(uint32_t at, const std::vector<Fid>& fids, Stamp time) {
    std::vector<Fid> all;
    // The unnamed first entry is the parent link, marked as directory (0x02) and parent (0x08),
    // and it carries this directory's own block number.
    all.push_back({"", at, 0x0A});
    all.insert(all.end(), fids.begin(), fids.end());
    std::vector<uint8_t> data;
    std::vector<size_t> starts;
    for (const Fid& f : all) {
        const std::vector<uint8_t> name = f.name.empty() ? std::vector<uint8_t>{} : Cs0(f.name);
        const size_t used = 38 + name.size();
        const size_t start = data.size();
        starts.push_back(start);
        // Descriptors are padded to a multiple of four: the name "ab" encodes to 3 bytes, so 41
        // used bytes become 44. The resize zeroes the padding and may move the buffer, so p is
        // taken afresh for each entry.
        data.resize(start + ((used + 3) & ~size_t{3}));
        uint8_t* p = data.data() + start;
        PutTag(p, 257);
        Put16(p + 16, 1);
        p[18] = f.characteristics;
        p[19] = static_cast<uint8_t>(name.size());
        Put32(p + 20, kBlock);
        Put32(p + 24, f.icb);
        // A partition of 0xFFFF selects the one that holds the file space; any other value is
        // written as given.
        Put16(p + 28, f.partition != 0xFFFF ? f.partition
                                            : static_cast<uint16_t>(m_options.metadataPartition));
        if (!name.empty()) {
            std::memcpy(p + 38, name.data(), name.size());
        }
    }
    std::vector<uint32_t> blocks;
    if (m_options.form != Form::Embedded) {
        std::vector<uint8_t> copy = data;
        // This first copy still has unsealed tags; it serves to obtain the block numbers that the
        // tags need.
        AllocateData(copy, blocks);
    }
    // Tags hold the block each descriptor starts in, so they are sealed where
    // they finally lie.
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        // An empty list means embedded data, which lies in the entry's own block. Otherwise a
        // descriptor that starts at offset kBlock + 40 belongs to blocks[1].
        const uint32_t location = blocks.empty() ? at : blocks[starts[i] / kBlock];
        // Sealing in the contiguous buffer lets the CRC run across a block boundary, and the
        // length includes the padding.
        SealTag(data.data() + starts[i], location, static_cast<uint32_t>(end - starts[i]));
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t n = std::min<size_t>(kBlock, data.size() - i * kBlock);
        std::memcpy(m_blocks[blocks[i]].data(), data.data() + i * kBlock, n);
    }
    WriteEntry(at, 4, data.size(), time, data, blocks, data.size());
}

uint32_t ImageBuilder::Directory(const std::vector<Fid>& fids, Stamp time) {
    const uint32_t at = Reserve();
    WriteDirectory(at, fids, time);
    return at;
}

// Assembles the image; root is the block number of the root directory's entry. The file space is
// copied into the partition before sparing, which moves blocks that are already in place.
std::vector<uint8_t> ImageBuilder::Finish(uint32_t root, Layout* layout) {
    if (m_blocks.empty()) {
        Reserve();
    }
    const bool meta = m_options.metadataPartition;
    const uint16_t fileSpace = meta ? 1 : 0;
    // With a metadata partition, block 0 of the physical partition holds the metadata file's
    // entry, so the file space starts one block later.
    const uint32_t metaBase = meta ? 1 : 0;
    const uint32_t fileBlocks = static_cast<uint32_t>(m_blocks.size());
    const uint32_t partitionLength = metaBase + fileBlocks;
    const bool sparable = !m_options.sparedPackets.empty();
    const uint32_t spareStart = kPartitionStart + partitionLength;
    const uint32_t spareBlocks = static_cast<uint32_t>(m_options.sparedPackets.size()) * kPacket;
    // The final sector holds the second anchor. Ten file blocks without metadata or spares give a
    // partition in 257 to 266 and last = 267, so the image has 268 sectors.
    const uint32_t last = spareStart + spareBlocks;
    std::vector<uint8_t> image(static_cast<size_t>(last + 1) * kBlock);
    auto sector = [&](uint32_t s) { return image.data() + static_cast<size_t>(s) * kBlock; };

    // File set descriptor in file-space block 0.
    {
        uint8_t* d = m_blocks[0].data();
        std::fill(d, d + kBlock, 0);
        PutTag(d, 256);
        WriteStamp(d + 16, {});
        PutDstring(d + 112, 128, "TESTVOL");
        Put32(d + 400, kBlock);
        Put32(d + 404, root);
        Put16(d + 408, fileSpace);
        // The location is 0 because this tag counts blocks within the file space; the volume
        // descriptors below use absolute sectors.
        SealTag(d, 0, 512);
    }
    for (uint32_t i = 0; i < fileBlocks; ++i) {
        std::memcpy(sector(kPartitionStart + metaBase + i), m_blocks[i].data(), kBlock);
    }
    if (sparable) {
        uint8_t* t = sector(kSparingTable);
        PutTag(t, 0);
        PutEntity(t + 16, "*UDF Sparing Table");
        // The count includes the closing entry. The table has one sector, so all entries must fit
        // in it after the 56-byte header.
        Put16(t + 48, static_cast<uint16_t>(m_options.sparedPackets.size() + 1));
        for (size_t i = 0; i < m_options.sparedPackets.size(); ++i) {
            // A spared packet is given by its first block within the partition, not by a packet
            // index, while its replacement is an absolute sector. List a packet once: a second
            // listing would copy the 0xEE fill.
            const uint32_t packet = m_options.sparedPackets[i];
            const uint32_t mapped = spareStart + static_cast<uint32_t>(i) * kPacket;
            Put32(t + 56 + 8 * i, packet);
            Put32(t + 60 + 8 * i, mapped);
            // The partition may end inside a packet; the rest of its replacement then stays zero.
            for (uint32_t k = 0; k < kPacket && packet + k < partitionLength; ++k) {
                uint8_t* home = sector(kPartitionStart + packet + k);
                std::memcpy(sector(mapped + k), home, kBlock);
                // Overwriting the original place makes a reader that ignores the table see junk
                // instead of valid data.
                std::memset(home, 0xEE, kBlock);
            }
        }
        // An unused entry closes the table.
        Put32(t + 56 + 8 * m_options.sparedPackets.size(), 0xFFFFFFFF);
        SealTag(t, kSparingTable, kBlock);
    }
    // The metadata file's entry maps the whole file space with one short descriptor: 8 bytes after
    // the 216-byte fixed part, hence the 224 sealed. Its flags stay zero, which means short
    // descriptors.
    if (meta) {
        uint8_t* d = sector(kPartitionStart);
        PutTag(d, 266);
        Put16(d + 20, 4);
        Put16(d + 24, 1);
        d[27] = 250; // metadata file
        Put64(d + 56, static_cast<uint64_t>(fileBlocks) * kBlock);
        Put32(d + 212, 8);
        Put32(d + 216, fileBlocks * kBlock);
        Put32(d + 220, metaBase);
        SealTag(d, 0, 224);
    }

    const char* nsr = m_options.extendedEntries || meta ? "NSR03" : "NSR02";
    const char* vrs[] = {"BEA01", nsr, "TEA01"};
    for (int i = 0; i < 3; ++i) {
        uint8_t* d = sector(16 + i);
        std::memcpy(d + 1, vrs[i], 5);
        d[6] = 1;
    }
    // Both sequences hold the same descriptors, but each copy is sealed with its own sector, so
    // one cannot be copied from the other as bytes.
    for (uint32_t base : {kMainSequence, kReserveSequence}) {
        uint8_t* pvd = sector(base);
        PutTag(pvd, 1);
        PutDstring(pvd + 24, 32, "TESTVOL");
        WriteStamp(pvd + 376, {2024, 3, 5, 12, 0, 0, 0});
        SealTag(pvd, base, 512);

        uint8_t* pd = sector(base + 1);
        PutTag(pd, 5);
        Put16(pd + 20, 1);
        PutEntity(pd + 24, meta ? "+NSR03" : "+NSR02");
        Put32(pd + 184, 1);
        Put32(pd + 188, kPartitionStart);
        Put32(pd + 192, partitionLength);
        SealTag(pd, base + 1, 512);

        uint8_t* lvd = sector(base + 2);
        PutTag(lvd, 6);
        PutDstring(lvd + 84, 128, "TESTVOL");
        Put32(lvd + 212, kBlock);
        PutEntity(lvd + 216, "*OSTA UDF Compliant");
        // Points to the file set descriptor: block 0 of the partition map that holds the file
        // space.
        Put32(lvd + 248, kBlock);
        Put32(lvd + 252, 0);
        Put16(lvd + 256, fileSpace);
        Put32(lvd + 432, kBlock);
        Put32(lvd + 436, kIntegrity);
        uint8_t* map = lvd + 440;
        uint32_t tableLength = 6, maps = 1;
        if (sparable) {
            map[0] = 2;
            map[1] = 64;
            PutEntity(map + 4, "*UDF Sparable Partition");
            Put16(map + 36, 1);
            Put16(map + 38, 0);
            Put16(map + 40, kPacket);
            map[42] = 1;
            Put32(map + 44, kBlock);
            Put32(map + 48, kSparingTable);
            tableLength = 64;
        } else {
            map[0] = 1;
            map[1] = 6;
            Put16(map + 2, 1);
            Put16(map + 4, 0);
        }
        // The metadata map must come after the physical one, because fileSpace and the allocation
        // descriptors refer to it as 1. It starts where the first map ends, at 6 or 64 bytes.
        if (meta) {
            uint8_t* m2 = map + tableLength;
            m2[0] = 2;
            m2[1] = 64;
            PutEntity(m2 + 4, "*UDF Metadata Partition");
            Put16(m2 + 36, 1);
            Put16(m2 + 38, 0);
            // Main and mirror locations both name partition block 0, where the single metadata
            // entry lies; 0xFFFFFFFF says there is no bitmap file.
            Put32(m2 + 40, 0);
            Put32(m2 + 44, 0);
            Put32(m2 + 48, 0xFFFFFFFF);
            Put32(m2 + 52, 32);
            Put16(m2 + 56, 1);
            tableLength += 64;
            maps = 2;
        }
        Put32(lvd + 264, tableLength);
        Put32(lvd + 268, maps);
        // The CRC has to reach the end of the maps: a plain map plus the metadata map is 70 bytes,
        // so 510 are sealed.
        SealTag(lvd, base + 2, 440 + tableLength);

        uint8_t* td = sector(base + 3);
        PutTag(td, 8);
        SealTag(td, base + 3, 512);
    }
    uint8_t* lvid = sector(kIntegrity);
    PutTag(lvid, 9);
    WriteStamp(lvid + 16, {2024, 3, 6, 8, 30, 0, 0});
    // Type 1 marks the volume as properly closed.
    Put32(lvid + 28, 1);
    SealTag(lvid, kIntegrity, 512);

    // Either anchor leads to both sequences, so a reader can start from sector 256 or from the end
    // of the image.
    for (uint32_t at : {256u, last}) {
        uint8_t* a = sector(at);
        PutTag(a, 2);
        Put32(a + 16, 16 * kBlock);
        Put32(a + 20, kMainSequence);
        Put32(a + 24, 16 * kBlock);
        Put32(a + 28, kReserveSequence);
        SealTag(a, at, 512);
    }
    // The layout is optional. It receives absolute sectors, and the one for the sparing table is
    // filled in even when no packet is spared.
    if (layout) {
        *layout = {kPartitionStart,
                   kMainSequence + 2,
                   kReserveSequence + 2,
                   256,
                   kPartitionStart + metaBase,
                   kSparingTable};
    }
    return image;
}

} // namespace udftest
