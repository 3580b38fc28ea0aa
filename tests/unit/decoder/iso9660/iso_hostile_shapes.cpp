/*
 * Builds whole ISO 9660 images in memory whose few directory sectors refer to one another many
 * times over, or claim far more data than the image holds. Sector numbers are settled first, from
 * 19 up, with DirectorySectors measuring directories that may need more than one sector. Only then
 * is an IsoImageBuilder sized, with one sector to spare, and filled with descriptors and
 * directories. Planning and writing share one packing rule, so a record list must not come out
 * longer when written than when measured, or it would run into the next structure.
 */
#include "iso_hostile_shapes.h"

#include <string>
#include <utility>
#include "iso_image_builder.h"
#include "../fixed_shuffle.h"

namespace isotest {
namespace {

constexpr uint32_t kSector = 2048;
constexpr uint8_t kMoreExtents = 0x80;

RecordSpec Record(std::string name, uint32_t extent, uint32_t size, uint8_t flags) {
    RecordSpec r;
    r.name = std::move(name);
    r.extent = extent;
    r.size = size;
    r.flags = flags;
    return r;
}

// Counts 33 fixed bytes, the name, a pad byte after an even-length name, then the system use
// bytes. It must agree with what WriteRecord returns, since WriteDirectory tests with one and
// advances by the other. "F0;1" takes 33 + 4 + 1 = 38 bytes and "BIG;1" takes 33 + 5 = 38.
size_t RecordLength(const RecordSpec& r) {
    return 33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0) + r.systemUse.size();
}

// Sectors a directory of records takes after its "." and "..": no record
// crosses a sector's end.
uint32_t DirectorySectors(const std::vector<RecordSpec>& records, size_t dotSystemUse = 0) {
    uint32_t sectors = 1;
    // "." and ".." have one-byte names and take 34 bytes each, so records start at 68 in a plain
    // directory. With 38-byte records, 52 of them reach 2044 and a 53rd opens a new sector at
    // offset 0.
    size_t at = 34 + dotSystemUse + 34;
    for (const RecordSpec& r : records) {
        const size_t n = RecordLength(r);
        if (at + n > kSector) {
            ++sectors;
            at = 0;
        }
        at += n;
    }
    return sectors;
}

// Writes the directory of records at sector s, as DirectorySectors lays it out.
void WriteDirectory(IsoImageBuilder& b, uint32_t s, uint32_t parent,
                    const std::vector<RecordSpec>& records,
                    std::vector<uint8_t> dotSystemUse = {}) {
    // The size in "." covers every sector the records spill into, while ".." states one sector
    // whatever the parent's size is. The system use bytes must be measured here, before they are
    // moved into dot.
    const uint32_t sectors = DirectorySectors(records, dotSystemUse.size());
    RecordSpec dot = Record(std::string(1, '\0'), s, sectors * kSector, kDirFlag);
    dot.systemUse = std::move(dotSystemUse);
    RecordSpec dotdot = Record(std::string(1, '\1'), parent, kSector, kDirFlag);
    uint32_t sector = s;
    size_t at = IsoImageBuilder::WriteRecord(b.Sector(sector), dot);
    at += IsoImageBuilder::WriteRecord(b.Sector(sector) + at, dotdot);
    for (const RecordSpec& r : records) {
        // The same test as in DirectorySectors keeps the sectors written equal to the size stated
        // in ".". The tail of a sector left early stays zero, and a zero length byte tells a
        // reader to go on to the next sector.
        if (at + RecordLength(r) > kSector) {
            ++sector;
            at = 0;
        }
        at += IsoImageBuilder::WriteRecord(b.Sector(sector) + at, r);
    }
}

constexpr uint32_t kFirstFree = 19; // after the descriptors at 16 to 18

} // namespace

std::vector<uint8_t> TabNameChainImage(int depth, int nameLength, int leaves) {
    const std::string name(static_cast<size_t>(nameLength), '\t');
    const uint32_t leaf = kFirstFree; // the one empty directory every leaf names
    std::vector<RecordSpec> leafRecords;
    for (int i = 0; i < leaves; ++i) {
        leafRecords.push_back(Record(name, leaf, kSector, kDirFlag));
    }
    std::vector<RecordSpec> withChild = leafRecords;
    // The child's extent and size are filled in level by level below. Neither affects the record's
    // length, so measuring with zeros gives the right sector count.
    withChild.insert(withChild.begin(), Record(name, 0, 0, kDirFlag));
    const uint32_t each = DirectorySectors(withChild);
    const uint32_t first = leaf + 1;
    // Every level gets the same number of sectors, even the last, which has no child. At depth 3
    // with 2 sectors each, the levels start at 20, 22 and 24 and the image has 27 sectors.
    IsoImageBuilder b(first + static_cast<uint32_t>(depth) * each + 1);
    b.Descriptor(16, 1, first, each * kSector);
    b.Terminator(17);
    WriteDirectory(b, leaf, first, {});
    for (int level = 0; level < depth; ++level) {
        const uint32_t at = first + static_cast<uint32_t>(level) * each;
        // The root has no directory above it, so its ".." names itself.
        const uint32_t parent = level == 0 ? at : at - each;
        if (level + 1 == depth) {
            WriteDirectory(b, at, parent, leafRecords);
            continue;
        }
        withChild.front().extent = at + each;
        withChild.front().size = each * kSector;
        WriteDirectory(b, at, parent, withChild);
    }
    return b.bytes;
}

std::vector<uint8_t> AncestorLoopImage(int depth) {
    const uint32_t first = kFirstFree;
    std::vector<uint32_t> extents;
    uint32_t at = first;
    // Each level's records name the next level, then every level above.
    for (int level = 0; level < depth; ++level) {
        std::vector<RecordSpec> records;
        for (int up = 0; up < level; ++up) {
            records.push_back(Record("UP" + std::to_string(up), extents[static_cast<size_t>(up)],
                                     kSector, kDirFlag));
        }
        // DOWN is only a placeholder for measuring, put first because the order of records decides
        // where sectors break. The last level is measured with it too but written without it,
        // which can only leave room over.
        records.insert(records.begin(), Record("DOWN", 0, 0, kDirFlag));
        extents.push_back(at);
        at += DirectorySectors(records);
    }
    IsoImageBuilder b(at + 1);
    b.Descriptor(16, 1, first, kSector);
    b.Terminator(17);
    // A second pass is needed because DOWN names the next level's extent, which is known only once
    // every level has been measured.
    for (int level = 0; level < depth; ++level) {
        const size_t l = static_cast<size_t>(level);
        std::vector<RecordSpec> records;
        if (level + 1 < depth) {
            records.push_back(Record("DOWN", extents[l + 1], kSector, kDirFlag));
        }
        for (int up = 0; up < level; ++up) {
            records.push_back(Record("UP" + std::to_string(up), extents[static_cast<size_t>(up)],
                                     kSector, kDirFlag));
        }
        WriteDirectory(b, extents[l], level == 0 ? extents[0] : extents[l - 1], records);
    }
    return b.bytes;
}

std::vector<uint8_t> DeepChainImage(int depth, int nameLength) {
    const std::string name(static_cast<size_t>(nameLength), 'D');
    const uint32_t first = kFirstFree;
    // One sector a level is enough, as a directory holds at most one record after "." and "..":
    // with a 221-letter name that is 68 + 254 = 322 bytes.
    IsoImageBuilder b(first + static_cast<uint32_t>(depth) + 1);
    b.Descriptor(16, 1, first, kSector);
    b.Terminator(17);
    for (int level = 0; level < depth; ++level) {
        const uint32_t at = first + static_cast<uint32_t>(level);
        std::vector<RecordSpec> records;
        if (level + 1 < depth) {
            records.push_back(Record(name, at + 1, kSector, kDirFlag));
        }
        WriteDirectory(b, at, level == 0 ? at : at - 1, records);
    }
    return b.bytes;
}

std::vector<uint8_t> MultiExtentChainImage(int extents, bool ended) {
    std::vector<RecordSpec> records;
    for (int i = 0; i < extents; ++i) {
        const bool last = ended && i + 1 == extents;
        // 0xFFFFF800 is the largest whole number of 2048-byte sectors a 32-bit size can state.
        // Every record names the same extent, so two of them already claim 8589930496 bytes while
        // the image grows by only 38 bytes a record.
        records.push_back(Record("BIG;1", kFirstFree, 0xFFFFF800u, last ? 0 : kMoreExtents));
    }
    const uint32_t root = kFirstFree + 1;
    const uint32_t sectors = DirectorySectors(records);
    IsoImageBuilder b(root + sectors + 1);
    b.Descriptor(16, 1, root, sectors * kSector);
    b.Terminator(17);
    WriteDirectory(b, root, root, records);
    return b.bytes;
}

std::vector<uint8_t> UnpairedTreesImage(int directories, int sectors) {
    // The shared extent: sectors full of files, each naming data of its own.
    const uint32_t shared = kFirstFree;
    std::vector<RecordSpec> files;
    // Adds files until one more would need an extra sector, then takes that one back. For one
    // sector this keeps F0 to F51, which end at 2044.
    for (uint32_t i = 0;; ++i) {
        // The extents differ from file to file, so no two files name the same data. They only have
        // to be distinct numbers, as no file data is written.
        files.push_back(Record("F" + std::to_string(i) + ";1", 100000 + i, 1, 0));
        if (DirectorySectors(files) > static_cast<uint32_t>(sectors)) {
            files.pop_back();
            break;
        }
    }
    std::vector<RecordSpec> joliet, primary;
    for (int i = 0; i < directories; ++i) {
        const uint32_t size = static_cast<uint32_t>(sectors) * kSector;
        // The letters j and P keep the two trees' names apart even if case is ignored, while the
        // extent and size are identical.
        joliet.push_back(Record(Ucs2("j" + std::to_string(i)), shared, size, kDirFlag));
        primary.push_back(Record("P" + std::to_string(i), shared, size, kDirFlag));
    }
    // Sectors run in the order shared extent, Joliet root, primary root, so each start depends on
    // the measured length of the one before.
    const uint32_t jolietRoot = shared + static_cast<uint32_t>(sectors);
    const uint32_t primaryRoot = jolietRoot + DirectorySectors(joliet);
    IsoImageBuilder b(primaryRoot + DirectorySectors(primary) + 1);
    b.Descriptor(16, 1, primaryRoot, DirectorySectors(primary) * kSector);
    b.Joliet(17, jolietRoot, DirectorySectors(joliet) * kSector);
    b.Terminator(18);
    WriteDirectory(b, shared, primaryRoot, files);
    WriteDirectory(b, jolietRoot, jolietRoot, joliet);
    WriteDirectory(b, primaryRoot, primaryRoot, primary);
    return b.bytes;
}

std::vector<uint8_t> SharedContinuationImage(int records) {
    const uint32_t area = kFirstFree;
    const uint32_t root = area + 1;
    std::vector<RecordSpec> files;
    for (int i = 0; i < records; ++i) {
        RecordSpec f = Record("F;1", area, 1, 0);
        // Each record spends only 28 bytes on an entry that points at the whole 2048-byte area, so
        // the work of reading it multiplies with the number of records.
        f.systemUse = CeEntry(area, 0, kSector);
        files.push_back(std::move(f));
    }
    const std::vector<uint8_t> sp = SpEntry();
    const uint32_t sectors = DirectorySectors(files, sp.size());
    IsoImageBuilder b(root + sectors + 1);
    b.Descriptor(16, 1, root, sectors * kSector);
    b.Terminator(17);
    // The area: name pieces that each say more follows, to its end.
    uint8_t* p = b.Sector(area);
    // A piece is 5 header bytes and 245 letters. Eight fit, at 0 to 1750, giving 1960 name
    // characters and leaving the last 48 bytes zero.
    for (size_t at = 0; at + 250 <= kSector; at += 250) {
        const std::vector<uint8_t> nm = NmEntry(std::string(245, 'n'), 0x01);
        std::copy(nm.begin(), nm.end(), p + at);
    }
    // The SP entry in the root's "." is what announces SUSP entries to a reader; without it the CE
    // entries could go unread.
    WriteDirectory(b, root, root, files, sp);
    return b.bytes;
}

std::vector<uint8_t> ShuffledDirectoriesImage(int directories) {
    const uint32_t count = static_cast<uint32_t>(directories);
    std::vector<uint32_t> places(count);
    for (uint32_t i = 0; i < count; ++i) {
        places[i] = i;
    }
    // The values must stay distinct, since each becomes a directory's own sector. If 0, 1, 2
    // became 2, 0, 1, then D0 would lie at first + 2 and D1 at first.
    FixedShuffle(places);
    std::vector<RecordSpec> records;
    for (uint32_t i = 0; i < count; ++i) {
        records.push_back(Record("D" + std::to_string(i), 0, kSector, kDirFlag));
    }
    const uint32_t root = kFirstFree;
    const uint32_t sectors = DirectorySectors(records);
    const uint32_t first = root + sectors;
    for (uint32_t i = 0; i < count; ++i) {
        records[i].extent = first + places[i];
    }
    IsoImageBuilder b(first + count + 1);
    b.Descriptor(16, 1, root, sectors * kSector);
    b.Terminator(17);
    WriteDirectory(b, root, root, records);
    for (const RecordSpec& r : records) {
        WriteDirectory(b, r.extent, root, {});
    }
    return b.bytes;
}

} // namespace isotest
