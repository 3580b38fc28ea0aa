#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "core/byte_order.h"

// On-disk layout of the UDF structures the reader uses, as ECMA-167 (3rd
// edition) defines them, section numbers as part/section; the partition maps
// and the sparing table are UDF's own (the revision 2.60 numbering). Offsets
// count from the start of each structure.
namespace udf {

// Volume recognition sequence (2/8.3): BEA01, NSR02/NSR03 (3/9.1), TEA01.
constexpr uint64_t kVrsStart = 16 * 2048;
constexpr uint32_t kVrsDescriptorSize = 2048;
constexpr uint32_t kTagSize = 16;

// Tag identifiers (3/7.2.1, 4/7.2.1).
enum TagId : uint16_t {
    kTagPrimaryVolume = 1,
    kTagAnchor = 2,
    kTagVolumePointer = 3,
    kTagPartition = 5,
    kTagLogicalVolume = 6,
    kTagTerminating = 8,
    kTagIntegrity = 9,
    kTagFileSet = 256,
    kTagSpaceBitmap = 264,
    kTagFileIdentifier = 257,
    kTagAllocationExtent = 258,
    kTagIndirectEntry = 259,
    kTagFileEntry = 261,
    kTagExtendedFileEntry = 266,
};

// Descriptor tag (3/7.2)
constexpr size_t kTagIdentifier = 0;
constexpr size_t kTagChecksum = 4;
constexpr size_t kTagLocation = 12;

// Anchor volume descriptor pointer (3/10.2): two extent_ad
constexpr size_t kAnchorMainExtent = 16;
constexpr size_t kAnchorReserveExtent = 24;

// Every volume descriptor (3/10.1 ff.)
constexpr size_t kVdsSequenceNumber = 16;

// Volume descriptor pointer (3/10.3): an extent_ad
constexpr size_t kVdpNextExtent = 20;

// Primary volume descriptor (3/10.1)
constexpr size_t kPvdVolumeIdentifier = 24;
constexpr size_t kPvdVolumeIdentifierSize = 32;
constexpr size_t kPvdRecordingTime = 376;

// Partition descriptor (3/10.5)
constexpr size_t kPdNumber = 22;
constexpr size_t kPdStart = 188;
constexpr size_t kPdLength = 192;
constexpr size_t kPdSpaceBitmap = 56 + 8; // in the partition header: a short_ad

// Logical volume descriptor (3/10.6)
constexpr size_t kLvdIdentifier = 84;
constexpr size_t kLvdIdentifierSize = 128;
constexpr size_t kLvdBlockSize = 212;
constexpr size_t kLvdFileSetLocation = 248;
constexpr size_t kLvdMapTableLength = 264;
constexpr size_t kLvdMapCount = 268;
constexpr size_t kLvdIntegrityExtent = 432;
constexpr size_t kLvdMaps = 440;

// Partition maps: type 1 (3/10.7.2), type 2 (3/10.7.3) and UDF's sparable
// (2.2.9) and metadata (2.2.10) maps, which are type 2
constexpr size_t kMapType = 0;
constexpr size_t kMapLength = 1;
constexpr size_t kMap1PartitionNumber = 4;
constexpr size_t kMap2EntityIdentifier = 5; // after the entity's flags byte
constexpr size_t kMap2PartitionNumber = 38;
constexpr size_t kSparablePacketLength = 40;
constexpr size_t kSparableTableCount = 42;
constexpr size_t kSparableTableSize = 44;
constexpr size_t kSparableTableLocations = 48;
constexpr size_t kMetadataFileLocation = 40;
constexpr size_t kMetadataMirrorLocation = 44;

// Sparing table (UDF 2.2.12)
constexpr size_t kSparingEntryCount = 48;
constexpr size_t kSparingEntries = 56;

// Logical volume integrity descriptor (3/10.10)
constexpr size_t kLvidRecordingTime = 16;
constexpr size_t kLvidNextExtent = 72;

// File set descriptor (4/14.1)
constexpr size_t kFsdRecordingTime = 16;
constexpr size_t kFsdRootIcb = 400;
constexpr size_t kFsdSystemStreamIcb = 464; // long_ad

// ICB tag (4/14.6) at 16 in every entry; file entry (4/14.9) and extended
// file entry (4/14.17); indirect entry (4/14.7)
constexpr size_t kIcbFileType = 16 + 11;
constexpr size_t kIcbFlags = 16 + 18;
constexpr size_t kEntryInformationLength = 56;
constexpr size_t kFeModificationTime = 84;
constexpr size_t kFeEaLength = 168;
constexpr size_t kFeAdLength = 172;
constexpr size_t kFeFixedSize = 176;
constexpr size_t kEfeModificationTime = 92;
constexpr size_t kEfeStreamDirectoryIcb = 152; // long_ad
constexpr size_t kEfeEaLength = 208;
constexpr size_t kEfeAdLength = 212;
constexpr size_t kEfeFixedSize = 216;
constexpr size_t kIndirectEntryIcb = 36;

// Allocation extent descriptor (4/14.5)
constexpr size_t kAedAdLength = 20;
constexpr size_t kAedFixedSize = 24;

// File identifier descriptor (4/14.4)
constexpr size_t kFidCharacteristics = 18;
constexpr size_t kFidIdentifierLength = 19;
constexpr size_t kFidIcb = 20;
constexpr size_t kFidImplementationUseLength = 36;
constexpr size_t kFidFixedSize = 38;

constexpr uint8_t kFidHidden = 0x01;
constexpr uint8_t kFidDirectory = 0x02;
constexpr uint8_t kFidDeleted = 0x04;
constexpr uint8_t kFidParent = 0x08;

constexpr uint8_t kFileTypeVat = 248; // UDF 2.2.11

// How an entry records its allocation: the ICB tag's flags (4/14.6.8).
enum AdForm : uint16_t { kShortAd = 0, kLongAd = 1, kExtendedAd = 2, kEmbedded = 3 };
constexpr size_t kShortAdSize = 8;
constexpr size_t kLongAdSize = 16;
constexpr size_t kExtendedAdSize = 20;
constexpr size_t kTimestampSize = 12; // 1/7.3

static_assert(kFeFixedSize == kFeAdLength + 4);
static_assert(kEfeFixedSize == kEfeAdLength + 4);
static_assert(kFidFixedSize == kFidImplementationUseLength + 2);
static_assert(kFsdRootIcb + kLongAdSize <= 512);

// extent_ad (3/7.1): a run of bytes from a sector, outside any partition.
struct ExtentAd {
    uint32_t length = 0; // bytes
    uint32_t location = 0;
};
inline ExtentAd ReadExtentAd(const uint8_t* p) {
    return {Le32(p), Le32(p + 4)};
}

// lb_addr (4/7.1): a logical block inside one partition map.
struct BlockAddress {
    uint32_t block = 0;
    uint16_t partition = 0;
    bool operator==(const BlockAddress&) const = default;
};
inline BlockAddress ReadLbAddr(const uint8_t* p) {
    return {Le32(p), Le16(p + 4)};
}

// Allocation descriptors (4/14.14): each starts with the extent's length,
// whose top two bits say whether it is recorded, allocated only, unallocated,
// or where the list goes on.
enum ExtentType : uint32_t {
    kExtentRecorded = 0,
    kExtentAllocated = 1,
    kExtentUnallocated = 2,
    kExtentContinuation = 3,
};
struct AllocationDescriptor {
    uint32_t length = 0; // bytes
    uint32_t type = 0;
    BlockAddress start;
};
// short_ad (4/14.14.1): a block in the partition of the entry that holds it.
inline AllocationDescriptor ReadShortAd(const uint8_t* p, uint16_t partition) {
    return {Le32(p) & 0x3FFFFFFF, Le32(p) >> 30, {Le32(p + 4), partition}};
}
// long_ad (4/14.14.2): an lb_addr, then six bytes of implementation use.
inline AllocationDescriptor ReadLongAd(const uint8_t* p) {
    return {Le32(p) & 0x3FFFFFFF, Le32(p) >> 30, ReadLbAddr(p + 4)};
}
// ext_ad (4/14.14.3): recorded and information lengths come before the lb_addr.
inline AllocationDescriptor ReadExtAd(const uint8_t* p) {
    return {Le32(p) & 0x3FFFFFFF, Le32(p) >> 30, ReadLbAddr(p + 12)};
}

// Sparing table map entry (UDF 2.2.12): a packet's first block and where it
// now lies; originals from 0xFFFFFFF0 on mark free or defective entries.
constexpr size_t kSparingEntrySize = 8;
struct SparingEntry {
    uint32_t original = 0;
    uint32_t mapped = 0;
};
inline SparingEntry ReadSparingEntry(const uint8_t* p) {
    return {Le32(p), Le32(p + 4)};
}

// True when the 16 bytes at p are a tag with the given identifier whose
// checksum holds and which says it lies at location.
inline bool IsTag(const uint8_t* p, uint16_t id, uint32_t location) {
    uint8_t sum = 0;
    for (size_t i = 0; i < kTagSize; ++i) {
        if (i != kTagChecksum) {
            sum = static_cast<uint8_t>(sum + p[i]);
        }
    }
    return sum == p[kTagChecksum] && Le16(p + kTagIdentifier) == id &&
           Le32(p + kTagLocation) == location;
}

// The identifier of the tag at p when its checksum and location hold, else 0.
inline uint16_t TagAt(const uint8_t* p, uint32_t location) {
    const uint16_t id = Le16(p + kTagIdentifier);
    return IsTag(p, id, location) ? id : 0;
}

// Whether the entity identifier at entity starts with id.
inline bool HasIdentifier(const uint8_t* entity, const char* id) {
    return std::memcmp(entity, id, std::strlen(id)) == 0;
}

} // namespace udf
