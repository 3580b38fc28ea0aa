#pragma once
#include <cstddef>
#include <cstdint>
#include "core/byte_order.h"

// On-disk layout of the UDF structures the reader uses. Offsets count from the
// start of each descriptor.
namespace udf {

constexpr uint64_t kVrsStart = 16 * 2048;
constexpr uint32_t kVrsDescriptorSize = 2048;
constexpr uint32_t kTagSize = 16;

enum TagId : uint16_t {
    kTagPrimaryVolume = 1,
    kTagAnchor = 2,
    kTagVolumePointer = 3,
    kTagPartition = 5,
    kTagLogicalVolume = 6,
    kTagTerminating = 8,
    kTagIntegrity = 9,
    kTagFileSet = 256,
    kTagFileIdentifier = 257,
    kTagAllocationExtent = 258,
    kTagIndirectEntry = 259,
    kTagFileEntry = 261,
    kTagExtendedFileEntry = 266,
};

// Tag
constexpr size_t kTagIdentifier = 0;
constexpr size_t kTagChecksum = 4;
constexpr size_t kTagLocation = 12;

// Anchor volume descriptor pointer
constexpr size_t kAnchorMainExtent = 16;
constexpr size_t kAnchorReserveExtent = 24;

// Every volume descriptor
constexpr size_t kVdsSequenceNumber = 16;

// Volume descriptor pointer
constexpr size_t kVdpNextExtent = 20;

// Primary volume descriptor
constexpr size_t kPvdVolumeIdentifier = 24;
constexpr size_t kPvdVolumeIdentifierSize = 32;
constexpr size_t kPvdRecordingTime = 376;

// Partition descriptor
constexpr size_t kPdNumber = 22;
constexpr size_t kPdStart = 188;
constexpr size_t kPdLength = 192;

// Logical volume descriptor
constexpr size_t kLvdIdentifier = 84;
constexpr size_t kLvdIdentifierSize = 128;
constexpr size_t kLvdBlockSize = 212;
constexpr size_t kLvdFileSetLocation = 248;
constexpr size_t kLvdMapTableLength = 264;
constexpr size_t kLvdMapCount = 268;
constexpr size_t kLvdIntegrityExtent = 432;
constexpr size_t kLvdMaps = 440;

// Partition maps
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

// Sparing table
constexpr size_t kSparingEntryCount = 48;
constexpr size_t kSparingEntries = 56;

// Logical volume integrity descriptor
constexpr size_t kLvidRecordingTime = 16;
constexpr size_t kLvidNextExtent = 72;

// File set descriptor
constexpr size_t kFsdRecordingTime = 16;
constexpr size_t kFsdRootIcb = 400;

// File entry and extended file entry
constexpr size_t kIcbFileType = 16 + 11;
constexpr size_t kIcbFlags = 16 + 18;
constexpr size_t kEntryInformationLength = 56;
constexpr size_t kFeModificationTime = 84;
constexpr size_t kFeEaLength = 168;
constexpr size_t kFeAdLength = 172;
constexpr size_t kFeFixedSize = 176;
constexpr size_t kEfeModificationTime = 92;
constexpr size_t kEfeEaLength = 208;
constexpr size_t kEfeAdLength = 212;
constexpr size_t kEfeFixedSize = 216;
constexpr size_t kIndirectEntryIcb = 36;

// Allocation extent descriptor
constexpr size_t kAedAdLength = 20;
constexpr size_t kAedFixedSize = 24;

// File identifier descriptor
constexpr size_t kFidCharacteristics = 18;
constexpr size_t kFidIdentifierLength = 19;
constexpr size_t kFidIcb = 20;
constexpr size_t kFidImplementationUseLength = 36;
constexpr size_t kFidFixedSize = 38;

constexpr uint8_t kFidHidden = 0x01;
constexpr uint8_t kFidDirectory = 0x02;
constexpr uint8_t kFidDeleted = 0x04;
constexpr uint8_t kFidParent = 0x08;

constexpr uint8_t kFileTypeVat = 248;

enum AdForm : uint16_t { kShortAd = 0, kLongAd = 1, kExtendedAd = 2, kEmbedded = 3 };
constexpr size_t kShortAdSize = 8;
constexpr size_t kLongAdSize = 16;
constexpr size_t kExtendedAdSize = 20;
constexpr size_t kTimestampSize = 12;

static_assert(kFeFixedSize == kFeAdLength + 4);
static_assert(kEfeFixedSize == kEfeAdLength + 4);
static_assert(kFidFixedSize == kFidImplementationUseLength + 2);
static_assert(kFsdRootIcb + kLongAdSize <= 512);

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

} // namespace udf
