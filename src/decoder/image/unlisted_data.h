#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"
#include "decoder/image/sector_map.h"

#include <cstdint>

// Reads every sector of image that map leaves unmarked, once, and lists the
// runs of them holding anything but zeros as one directory, "UNLISTED DATA:
// N bytes in M ranges", a file per range named by where it lies (the system
// area, inside the volume, after the volume's end at volumeEnd bytes). Past
// kMostRangesNamed ranges the rest are summed per area. The payloads the
// readers found inside structures (map.Payloads()) follow, each once, past
// as many named the rest summed per kind. Nothing is listed when every
// unmarked sector is zero and no payload was found; listing.unlistedBytes
// holds N. The tails still waiting in map are looked at first.
void ListUnlistedData(const ByteSource& image, SectorMap& map, uint64_t volumeEnd,
                      DiscListing& listing);

constexpr size_t kMostRangesNamed = 64;
