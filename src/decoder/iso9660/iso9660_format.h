#pragma once
#include <cstddef>
#include <cstdint>
#include "core/byte_order.h"

// On-disk layout of ISO 9660 (with Joliet, ISO 9660:1999 and SUSP/Rock Ridge),
// as byte offsets inside each structure. Section numbers are ECMA-119's (2nd
// edition); SUSP and Rock Ridge entries are named by their signatures.
namespace iso9660 {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kFirstDescriptorSector = 16;
constexpr char kStandardId[] = "CD001";

// Volume descriptor (8.1); primary (8.4) and supplementary (8.5) share these
// offsets. Numbers are recorded in both byte orders (7.2.3, 7.3.3).
constexpr size_t kVdType = 0;
constexpr size_t kVdStandardId = 1;
constexpr size_t kVdVersion = 6;
constexpr size_t kVdVolumeId = 40;
constexpr size_t kVdVolumeIdLength = 32;
constexpr size_t kVdVolumeSpaceSizeLe = 80;
constexpr size_t kVdEscapeSequences = 88;
constexpr size_t kVdEscapeSequencesLength = 32;
constexpr size_t kVdLogicalBlockSize = 128; // both-endian 16-bit
constexpr size_t kVdPathTableSizeLe = 132;
constexpr size_t kVdPathTablesLe = 140; // the L table and its copy, little-endian
constexpr size_t kVdPathTablesBe = 148; // the M table and its copy, big-endian
constexpr size_t kVdRootRecord = 156;
constexpr size_t kVdFileStructureVersion = 881;
constexpr size_t kVdCreationDate = 813;
constexpr size_t kVdModificationDate = 830;
constexpr size_t kVdApplicationUse = 883;
constexpr size_t kVdApplicationUseLength = 512;
constexpr size_t kVdXaSignature = 1024; // "CD-XA001" on CD-XA discs
constexpr char kXaSignature[] = "CD-XA001";
constexpr size_t kLongDateLength = 17; // 8.4.26.1
static_assert(kVdModificationDate == kVdCreationDate + kLongDateLength);
static_assert(kVdRootRecord + 34 <= kVdCreationDate);

constexpr uint8_t kVdTypeBoot = 0; // 8.2
constexpr uint8_t kVdTypePrimary = 1;
constexpr uint8_t kVdTypeSupplementary = 2; // Joliet (version 1) or enhanced (version 2)
constexpr uint8_t kVdTypeTerminator = 255;  // 8.3

// Directory record (9.1).
constexpr size_t kDrLength = 0;
constexpr size_t kDrAttributeRecordLength = 1; // blocks of the extended attribute record
constexpr size_t kDrExtentLe = 2;
// An extended attribute record's fields up to its system identifier; its
// system use, reserved bytes, application use and escape sequences follow.
constexpr size_t kAttributeRecordStandardBytes = 116;
constexpr size_t kDrDataLengthLe = 10;
constexpr size_t kDrDate = 18;
constexpr size_t kShortDateLength = 7; // 9.1.5
constexpr size_t kDrFlags = 25;
constexpr size_t kDrNameLength = 32;
constexpr size_t kDrName = 33;
constexpr size_t kDrMinimumLength = 34; // 33 fixed bytes and at least one name byte
static_assert(kDrDate + kShortDateLength == kDrFlags);

// File flags (9.1.6).
constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMoreExtents = 0x80;

// System Use Sharing Protocol entry: signature, length, version, data.
constexpr size_t kSuspHeaderLength = 4;
constexpr size_t kXaRecordLength = 14; // CD-XA attributes at the start of system use
constexpr size_t kSuspCeLength = 28;   // CE: block, offset, length (both-endian each)
constexpr size_t kSuspCeBlockLe = 4;
constexpr size_t kSuspCeOffsetLe = 12;
constexpr size_t kSuspCeLengthLe = 20;
constexpr size_t kSuspSpLength = 7;  // SP: check bytes BE EF, skip length
constexpr size_t kSuspClLength = 12; // CL: child location (both-endian)
constexpr size_t kSuspNmFlags = 4;
constexpr size_t kSuspAlComponents = 5; // AL: version, flags, component records
constexpr size_t kSuspZfLength = 16;    // ZF: algorithm, header size, block size, real size
constexpr size_t kSuspZfRealSizeLe = 8;
constexpr uint8_t kNmContinue = 0x01;
constexpr uint8_t kNmCurrent = 0x02;
constexpr uint8_t kNmParent = 0x04;

// Boot record (type 0): offset of its boot system identifier.
constexpr size_t kBootSystemId = 7;
constexpr char kElToritoId[] = "EL TORITO SPECIFICATION";
constexpr size_t kBootCatalogLe = 71;

// El Torito boot catalogue: 32-byte entries, a validation entry first, then
// the default entry, then sections of entries behind section headers.
constexpr size_t kCatalogEntryLength = 32;
constexpr uint8_t kCatalogSectionHeader = 0x90; // more headers follow
constexpr uint8_t kCatalogFinalHeader = 0x91;
constexpr size_t kCatalogSectionEntriesLe = 2;
constexpr size_t kCatalogMediaType = 1;     // low nibble: 0 none, 1-3 floppies, 4 hard disk
constexpr size_t kCatalogSectorCountLe = 6; // 512-byte sectors
constexpr size_t kCatalogLoadRbaLe = 8;

} // namespace iso9660
