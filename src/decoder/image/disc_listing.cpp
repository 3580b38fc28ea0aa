#include "decoder/image/disc_listing.h"

namespace {

struct GapWords {
    ListingGap gap;
    const char* words;
};

constexpr GapWords kGapWords[] = {
    {ListingGap::DirectoryLoop, "directory loop"},
    {ListingGap::DepthLimit, "depth limit"},
    {ListingGap::ExtentOutsideImage, "extent outside the image"},
    {ListingGap::UnreadableData, "unreadable data"},
    {ListingGap::BadRecordLength, "bad record length"},
    {ListingGap::BrokenMultiExtentFile, "broken multi-extent file"},
    {ListingGap::ContinuationChain, "continuation chain"},
    {ListingGap::BadDescriptorTag, "bad descriptor tag"},
    {ListingGap::UnreadableFileEntry, "unreadable file entry"},
    {ListingGap::ListingBudget, "listing budget"},
    {ListingGap::ReadBudget, "read budget"},
};

} // namespace

std::string DescribeListingGaps(uint32_t gaps) {
    std::string out;
    uint32_t named = 0;
    for (const GapWords& g : kGapWords) {
        const uint32_t bit = static_cast<uint32_t>(g.gap);
        if (gaps & bit) {
            if (!out.empty()) {
                out += ", ";
            }
            out += g.words;
            named |= bit;
        }
    }
    // A bit this table lacks must still read as a gap, never as nothing.
    if (gaps & ~named) {
        out += out.empty() ? "unlisted structure" : ", unlisted structure";
    }
    return out;
}
