#pragma once
// The union of two listings made whole in memory: what the streamed unions
// the decoder makes must list, for the tests and the fuzzers.
#include "decoder/image/listing_union.h"

// Adds to listing what only lesser names. Each lesser folder is paired with
// listing's folder that holds data its files name, else with a folder of its
// parent's counterpart by name, else (neither holding data) in order; a file
// whose data listing doesn't name goes to the paired folder, or to one made
// beside the parent's counterpart. Files without data are paired by name,
// then in order, and only added beyond those.
void AddLesserListing(DiscListing& listing, DataLocations& locations, DiscListing&& lesser,
                      const DataLocations& lesserLocations);
