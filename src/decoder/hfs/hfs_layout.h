#pragma once
#include <cstddef>
#include <cstdint>
#include "core/byte_order.h"

// On-disk layout of the Apple structures the reader uses: the Apple partition
// map, the HFS Plus volume header and B-trees (Apple's Technical Note TN1150)
// and the classic HFS master directory block and B-trees (Inside Macintosh:
// Files). Every integer is big-endian; offsets count from the start of each
// structure.
namespace hfs {

// The Apple partition map entry that holds the volume.
constexpr char kHfsPartitionType[] = "Apple_HFS";

// Both formats keep their volume header 1,024 bytes into the volume.
constexpr uint64_t kVolumeHeaderOffset = 1024;
constexpr size_t kVolumeHeaderSize = 512;

// HFS Plus volume header.
constexpr uint16_t kHfsPlusSignature = 0x482B; // "H+"
constexpr uint16_t kHfsxSignature = 0x4858;    // "HX": names compared as binary
constexpr size_t kVhSignature = 0;
constexpr size_t kVhCreateDate = 16; // local time
constexpr size_t kVhModifyDate = 20; // GMT
constexpr size_t kVhBlockSize = 40;
constexpr size_t kVhTotalBlocks = 44;
constexpr size_t kVhAllocationFile = 112; // fork data, as the four below
constexpr size_t kVhExtentsFile = 192;    // fork data
constexpr size_t kVhAttributesFile = 352;
constexpr size_t kVhStartupFile = 432;
constexpr size_t kVhCatalogFile = 272;

// Fork data: logical size, then eight extents.
constexpr size_t kForkLogicalSize = 0; // u64
constexpr size_t kForkExtents = 16;
constexpr size_t kForkDataSize = 80;
constexpr size_t kExtentsPerRecord = 8;
constexpr size_t kExtentSize = 8; // u32 start block, u32 block count

// Classic HFS master directory block.
constexpr uint16_t kHfsSignature = 0x4244; // "BD"
constexpr size_t kMdbCreateDate = 2;       // u32, local time
constexpr size_t kMdbModifyDate = 6;
constexpr size_t kMdbBitmapStart = 14;          // u16, in 512-byte sectors
constexpr size_t kMdbAllocationBlocks = 18;     // u16
constexpr size_t kMdbAllocationBlockSize = 20;  // u32
constexpr size_t kMdbFirstAllocationBlock = 28; // u16, in 512-byte sectors
constexpr size_t kMdbVolumeName = 36;           // Str27
constexpr size_t kMdbVolumeNameSize = 28;
constexpr size_t kMdbEmbedSignature = 124;  // u16: "H+" for a wrapper
constexpr size_t kMdbEmbedExtent = 126;     // u16 start block, u16 count
constexpr size_t kMdbExtentsFileSize = 130; // u32
constexpr size_t kMdbExtentsExtents = 134;  // three u16 pairs
constexpr size_t kMdbCatalogFileSize = 146; // u32
constexpr size_t kMdbCatalogExtents = 150;  // three u16 pairs
constexpr size_t kHfsExtentsPerRecord = 3;
constexpr size_t kHfsExtentSize = 4;
constexpr uint64_t kHfsSectorSize = 512;

// B-tree node descriptor, at the start of every node.
constexpr size_t kNodeForwardLink = 0; // u32
constexpr size_t kNodeKind = 8;        // s8
constexpr size_t kNodeHeight = 9;
constexpr size_t kNodeRecords = 10; // u16
constexpr size_t kNodeDescriptorSize = 14;
constexpr int8_t kLeafNode = -1;
constexpr int8_t kHeaderNode = 1;

// B-tree header record, the header node's first record.
constexpr size_t kHeaderFirstLeaf = 10;  // u32
constexpr size_t kHeaderNodeSize = 18;   // u16
constexpr size_t kHeaderTotalNodes = 22; // u32
constexpr size_t kHeaderRecordSize = 106;
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;

// Catalog node IDs.
constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;

// HFS Plus catalog key: u16 key length, u32 parent ID, u16 name length, UTF-16.
constexpr size_t kPlusKeyParent = 2;
constexpr size_t kPlusKeyNameLength = 6;
constexpr size_t kPlusKeyName = 8;
constexpr size_t kPlusMaxNameLength = 255;

// HFS Plus catalog records (after the key).
enum PlusRecordType : int16_t {
    kPlusFolder = 1,
    kPlusFile = 2,
    kPlusFolderThread = 3,
    kPlusFileThread = 4,
};
constexpr size_t kPlusFolderId = 8;        // u32 (file ID in a file record)
constexpr size_t kPlusContentModDate = 16; // u32, GMT
constexpr size_t kPlusSpecial = 44;        // u32: a hard link's indirect node number
constexpr size_t kPlusFileType = 48;       // Finder type
constexpr size_t kPlusFileCreator = 52;
constexpr size_t kPlusFinderFlags = 56; // u16
constexpr size_t kPlusFolderRecordSize = 88;
constexpr size_t kPlusDataFork = 88;
constexpr size_t kPlusResourceFork = 168;
constexpr size_t kPlusFileRecordSize = 248;

// HFS Plus extents overflow key: u16 length (10), fork type, pad, file ID, start.
constexpr size_t kPlusExtentKeyLength = 10;
constexpr size_t kPlusExtentKeyFork = 2;
constexpr size_t kPlusExtentKeyFile = 4;
constexpr size_t kPlusExtentKeyStart = 8;
constexpr uint8_t kDataForkType = 0x00;
constexpr uint8_t kResourceForkType = 0xFF;

// Classic HFS catalog key: u8 key length, reserved, u32 parent ID, Str31 name.
constexpr size_t kHfsKeyParent = 2;
constexpr size_t kHfsKeyName = 6;
constexpr size_t kHfsMaxNameLength = 31;

// Classic HFS catalog records (after the key, at an even offset).
enum HfsRecordType : int8_t {
    kHfsFolder = 1,
    kHfsFile = 2,
    kHfsFolderThread = 3,
    kHfsFileThread = 4,
};
constexpr size_t kHfsFolderId = 6;       // u32
constexpr size_t kHfsFolderModDate = 14; // u32
constexpr size_t kHfsFolderRecordSize = 70;
constexpr size_t kHfsFileFinderFlags = 12; // u16, in the Finder info from 4
constexpr size_t kHfsFileType = 4;
constexpr size_t kHfsFileId = 20;           // u32
constexpr size_t kHfsFileDataSize = 26;     // u32 logical length
constexpr size_t kHfsFileResourceSize = 36; // u32
constexpr size_t kHfsFileModDate = 48;      // u32
constexpr size_t kHfsFileDataExtents = 74;
constexpr size_t kHfsFileResourceExtents = 86;
constexpr size_t kHfsFileRecordSize = 102;

// Classic HFS extents overflow key: u8 length (7), fork type, u32 file ID, u16 start.
constexpr size_t kHfsExtentKeyLength = 7;
constexpr size_t kHfsExtentKeyFork = 1;
constexpr size_t kHfsExtentKeyFile = 2;
constexpr size_t kHfsExtentKeyStart = 6;

// Finder: a file hidden from the user; a hard link's type and creator.
constexpr uint16_t kFinderInvisible = 0x4000;
constexpr uint32_t kHardLinkType = 0x686C6E6B;    // "hlnk"
constexpr uint32_t kHardLinkCreator = 0x6866732B; // "hfs+"

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMacEpochToUnix = 2082844800;

} // namespace hfs
