#pragma once
#include "decoder/image/byte_source.h"
#include "decoder/image/disc_listing.h"
#include "decoder/image/listing_union.h"

// True when the volume descriptor set from sector 16 holds a primary or a
// supplementary ISO 9660 descriptor.
bool HasIso9660Volume(const ByteSource& image);

// Lists the ISO 9660 file system: the Joliet tree when there is one, else the
// primary tree with Rock Ridge names, else the ISO 9660:1999 tree, else the
// plain primary tree. False when no ISO 9660 volume was found; true with
// listing gaps recorded when some of the tree could not be read.
// locations, when given, receives where each file's data lies; when listing
// has a sink it holds only the directory being passed on (one entry), filled
// before the directory goes out. A sink that wants them is told them itself.
bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing,
                        DataLocations* locations = nullptr);

// What the reader holds at once, whatever the image; beyond it the listing
// is marked ListingGap::ListingBudget.
struct Iso9660Limits {
    // Names and paths still to list, counted as the report writes them, and
    // the tables below.
    uint64_t heldBytes = 40ull << 20;
    // Where the preferred tree's files lie, and which files only a lesser
    // tree names have been listed: what keeps a file from being listed twice.
    uint64_t dataKeyBytes = 20ull << 20;
};

bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations* locations,
                        const Iso9660Limits& limits);

// As above, with locations; the files whose data named answers for are listed
// with empty names.
bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, DataLocations& locations,
                        const NamedData& named);

// The same for a listing whose sink is told where the data lies.
bool ReadIso9660Listing(const ByteSource& image, DiscListing& listing, const NamedData& named);

// On a capture of a whole multisession disc, after the last session's
// listing: lists under \[SESSION n] (n from 1, in the disc's order) the files
// of each earlier session's best tree whose data no file of the last session
// holds, and those without data at a path the last session does not name,
// each under its path in that session.
void ListEarlierSessions(const ByteSource& image, DiscListing& listing,
                         const Iso9660Limits& limits = Iso9660Limits{});
