/*
 * Words a listing's gap bits and takes in its directories and files by one of two routes. With no
 * sink they are kept in directories; with one they are passed on as they come and not kept.
 * BeginDirectory, the AddFile calls and EndDirectory go in that order, while Emit takes a whole
 * directory at once.
 */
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
    {ListingGap::BadBTreeNode, "bad B-tree node"},
    {ListingGap::BTreeNodeLoop, "B-tree node loop"},
    {ListingGap::ReportBudget, "report budget"},
};

} // namespace

// Words follow the table's order, not the order the gaps arose: ReadBudget and DepthLimit together
// read "depth limit, read budget". No bits give an empty string.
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

void DiscListing::BeginDirectory(std::string path, const std::optional<DiscTime>& time) {
    ++directoryCount;
    if (sink == nullptr) {
        directories.push_back({std::move(path), time, {}});
        return;
    }
    // The header goes out just before the first directory, so the volume identifier and times must
    // be set by then.
    if (!headerSent) {
        headerSent = true;
        sink->Header(volumeIdentifier, creationTime, modificationTime);
    }
    sink->BeginDirectory(path, time);
}

void DiscListing::AddFile(DiscFile&& file) {
    if (sink == nullptr) {
        // Needs a directory begun before: back() on an empty vector is undefined.
        directories.back().files.push_back(std::move(file));
    } else {
        sink->File(file);
    }
}

// Only a sink gets the location; without one it is dropped.
void DiscListing::AddFile(DiscFile&& file, const DataLocation& location) {
    if (sink == nullptr) {
        directories.back().files.push_back(std::move(file));
    } else {
        sink->LocatedFile(file, location);
    }
}

void DiscListing::EndDirectory() {
    if (sink != nullptr) {
        sink->EndDirectory();
    }
}

void DiscListing::Emit(DiscDirectory&& directory) {
    if (sink == nullptr) {
        ++directoryCount;
        directories.push_back(std::move(directory));
        return;
    }
    // BeginDirectory counts the directory on this route, so counting it above as well would count
    // it twice.
    BeginDirectory(std::move(directory.path), directory.time);
    for (DiscFile& file : directory.files) {
        sink->File(file);
    }
    EndDirectory();
}

void DiscListing::Reset() {
    ListingSink* keep = sink;
    *this = DiscListing{};
    // The assignment replaced sink along with everything else, so it is put back.
    sink = keep;
}
