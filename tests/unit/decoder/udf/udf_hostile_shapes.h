#pragma once
#include <cstdint>
#include <vector>

// Small images whose structures make a naive reader do work or hold memory
// far beyond their size. Shared by the reader's tests, the fuzz seeds and the
// benchmark, so that each measures the same bytes.
namespace udftest {

// A metadata file whose allocation continues into a descriptor that lists
// its own block 251 times and then continues into itself, and a root
// directory whose allocation does the same with its one data block; every
// name in that block reaches a file through a chain of indirect entries.
std::vector<uint8_t> SelfLinkedChainsImage();

// A metadata file whose allocation loops back into its own descriptor, so
// that metadata space seems 255 times its size, with the root directory in
// the last turn of the loop: found only by walking every extent.
std::vector<uint8_t> SelfLinkedMetadataImage();

// `files` files whose allocation each continues into the same chain of
// `chainLength` allocation extent descriptors, the last naming their data.
std::vector<uint8_t> SharedAllocationChainImage(int files, int chainLength);

// Directories nested `depth` deep, each named with `nameLength` tab
// characters (six bytes each once escaped), holding `leaves` empty files
// with the same kind of name.
std::vector<uint8_t> DeepTabNamesImage(int depth, int nameLength, int leaves);

// `directories` directories of `files` files each, their file entries packed
// together but in shuffled order, so that each entry read lies away from the
// last: read-ahead meant for neighbours only reads bytes it never serves.
std::vector<uint8_t> ShuffledEntriesImage(int directories, int files);

} // namespace udftest
