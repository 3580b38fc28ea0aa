#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes small UDF images for tests, with the freedom to make them wrong.
// Blocks are 2,048 bytes. Entries and directories live in "file space": the
// physical partition, or the metadata partition when asked for one.
namespace udftest {

constexpr uint32_t kBlock = 2048;

struct Stamp {
    int year = 2024, month = 3, day = 5, hour = 14, minute = 7, second = 9;
    int zoneMinutes = 0; // -2047: no zone
};

struct Fid {
    std::string name; // UTF-8; written as 8-bit CS0 when every character fits, else 16-bit
    uint32_t icb = 0;
    uint8_t characteristics = 0;
    uint16_t partition = 0xFFFF; // 0xFFFF: the file-space partition
};

enum class Form { Short, Long, Extended, Embedded };

struct Options {
    Options() = default;
    Options(bool extended, Form f, bool metadata)
        : extendedEntries(extended), form(f), metadataPartition(metadata) {}

    bool extendedEntries = false;
    Form form = Form::Short;
    bool metadataPartition = false;
    // The partition is sparable (packets of 32 blocks), and these packets of
    // it have been moved to the spare area, their first place filled with junk.
    std::vector<uint32_t> sparedPackets;
};

struct Layout {
    uint32_t partitionStart = 0;
    uint32_t lvdSector = 0;
    uint32_t reserveLvdSector = 0;
    uint32_t anchorSector = 0;
    uint32_t metadataBase = 0; // image sector of metadata block 0
    uint32_t sparingTableSector = 0;
};

constexpr uint32_t kPacket = 32;

class ImageBuilder {
public:
    explicit ImageBuilder(Options options = {}) : m_options(options) {}

    // A new block in file space, for an entry written later.
    uint32_t Reserve();
    // A file entry with the given length and no data.
    uint32_t File(uint64_t length, Stamp time = {});
    void WriteFile(uint32_t at, uint64_t length, Stamp time = {});
    // A directory entry at `at` holding fids (data in its own blocks, or
    // embedded when the form says so).
    void WriteDirectory(uint32_t at, const std::vector<Fid>& fids, Stamp time = {});
    uint32_t Directory(const std::vector<Fid>& fids, Stamp time = {});

    // File-space blocks so far.
    size_t Size() const { return m_blocks.size(); }
    // A file-space block for direct edits; Seal recomputes its tag after one.
    std::vector<uint8_t>& Block(uint32_t at) { return m_blocks.at(at); }
    void Seal(uint32_t at) { SealTag(m_blocks.at(at).data(), at, kBlock); }

    // The whole image, the root directory at `root`.
    std::vector<uint8_t> Finish(uint32_t root, Layout* layout = nullptr);

    // Recomputes a tag's checksum and CRC (over length bytes) after an edit.
    static void SealTag(uint8_t* descriptor, uint32_t location, uint32_t length);
    static void WriteStamp(uint8_t* p, const Stamp& t);
    static uint16_t EntryFlags(Form form);

private:
    uint32_t AllocateData(std::vector<uint8_t> data, std::vector<uint32_t>& blocks);
    void WriteEntry(uint32_t at, uint8_t fileType, uint64_t length, const Stamp& time,
                    const std::vector<uint8_t>& embedded, const std::vector<uint32_t>& dataBlocks,
                    uint64_t dataLength);

    Options m_options;
    std::vector<std::vector<uint8_t>> m_blocks;
};

// Little-endian stores for edits.
void Put16(uint8_t* p, uint16_t v);
void Put32(uint8_t* p, uint32_t v);
void Put64(uint8_t* p, uint64_t v);

} // namespace udftest
