#pragma once
#include <cstdint>
#include <vector>

// Small ISO 9660 images whose structures make a naive reader do work, hold
// memory or write a report far beyond their size. Shared by the reader's
// tests, the fuzz seeds and the benchmark, so that each measures the same
// bytes.
namespace isotest {

// Directories nested `depth` deep, each named with `nameLength` tab
// characters (six bytes each once escaped, 221 at most), each holding
// `leaves` empty directories with such names that all share one directory
// extent: every leaf is listed under the whole path above it.
std::vector<uint8_t> TabNameChainImage(int depth, int nameLength, int leaves);

// A chain of directories `depth` deep in which every directory also names
// each of its ancestors as a child of its own.
std::vector<uint8_t> AncestorLoopImage(int depth);

// One directory a sector, nested `depth` deep (past the reader's depth limit
// when more than 1000), each named with `nameLength` letters.
std::vector<uint8_t> DeepChainImage(int depth, int nameLength);

// One file of `extents` records that each say more extents follow, over
// `sectors` directory sectors; the last record ends the chain when `ended`.
std::vector<uint8_t> MultiExtentChainImage(int extents, bool ended);

// Joliet and primary trees of `directories` directories each whose names
// don't pair, all of them at one directory extent of `sectors` sectors full
// of files: pairing them by the data their files name reads that extent
// again for every directory.
std::vector<uint8_t> UnpairedTreesImage(int directories, int sectors);

// `records` files in one directory whose Rock Ridge entries all continue
// into the same full-sector continuation area.
std::vector<uint8_t> SharedContinuationImage(int records);

// `directories` empty directories in the root, one sector each, packed
// together but named in shuffled order, so that each directory read lies
// away from the last: read-ahead meant for neighbours only reads bytes it
// never serves.
std::vector<uint8_t> ShuffledDirectoriesImage(int directories);

} // namespace isotest
