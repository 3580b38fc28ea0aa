#pragma once
// What a report says, sorted out for a page: the folder tree of a data disc,
// the tracks of an audio burn, a bad-image document's facts, an incomplete
// listing's reasons, the data it could not list, and the totals. No Win32 in it.
#include "report_document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FolderNode {
    std::string name;                          // one path component; "\" for a disc's root
    const ReportDirectory* listing = nullptr;  // null: named only by a folder below it
    std::vector<const ReportFileEntry*> files; // of every listing of this path
    std::vector<size_t> children;              // indices into ReportOutline::folders
    size_t depth = 0;                          // 0 for a top-level folder
};

struct ReportOutline {
    std::vector<FolderNode> folders; // parents before their children
    std::vector<size_t> topLevel;    // the root "\" and any folder outside it
    uint64_t fileCount = 0;
    uint64_t folderCount = 0; // every folder but the root
    uint64_t totalBytes = 0;

    std::vector<const ReportFileEntry*> tracks;
    const ReportDirectory* audio = nullptr; // the first audio directory
    uint64_t trackBytes = 0;

    const ReportDirectory* badImage = nullptr;
    const ReportFileEntry* badImageSize = nullptr;
    const ReportFileEntry* badImageMode = nullptr;

    // Data no listed file or known structure holds, in ranges, as the
    // decoder found it; no folder of the disc, and not in the totals.
    const ReportDirectory* unlisted = nullptr; // the first such element
    std::vector<const ReportFileEntry*> unlistedRanges;
    uint64_t unlistedBytes = 0;
    std::vector<std::string> unlistedSummaries; // the elements' own words, each after the prefix
    bool unlistedTotalStated = true; // each element's "N bytes in M ranges" sums to unlistedBytes

    bool incomplete = false;
    std::vector<std::string> incompleteReasons; // as the report words them

    bool HasDiscTree() const { return !folders.empty(); }
};

// Paths split at "\"; a path met again adds its files to the same folder.
ReportOutline OutlineReport(const ReportDocument& document);

// The words for a bad-image document's error mode; "unknown mode N" for a
// mode this program doesn't know.
std::string BadImageModeText(uint64_t mode);

// A time as the report gives it, or empty when it says "not recorded".
bool IsUnrecordedTime(const std::string& time);
