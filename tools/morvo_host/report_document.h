#pragma once
// One ISOXML report as read from its file: every value is the UTF-8 text the
// report holds, unescaped and not yet checked for meaning. No Win32 in it.
#include <cstdint>
#include <string>
#include <vector>

struct ReportFileEntry {
    std::string name;
    uint64_t size = 0;
    std::string time;
};

struct ReportDirectory {
    std::string name; // a path from "\" on data discs; a fixed title otherwise
    std::string time;
    std::vector<ReportFileEntry> files;
};

struct ReportDocument {
    bool hasVolumeIdentifier = false;
    std::string volumeIdentifier;
    std::string creationTime;
    std::string modificationTime;
    bool hasDrive = false;
    std::string drive;
    std::vector<ReportDirectory> directories; // in the report's order
    // Why the report is not what the library or the decoder writes, in plain
    // words; empty when it is (report_form.h).
    std::string unusualForm;
};

// Titles of the directories that are no folders of a disc.
inline constexpr char kAudioDirectoryName[] = "Audio or raw data";
inline constexpr char kBadImageDirectoryName[] =
    "BAD ISO FILE: An Error occured during the decode of the ISO Image captured by Harlune";
inline constexpr char kBadImageSizeEntry[] = "ISO File Size:";
inline constexpr char kBadImageModeEntry[] = "ErrorMode:";
inline constexpr char kIncompleteListingPrefix[] = "INCOMPLETE LISTING: ";
inline constexpr char kUnlistedDataPrefix[] = "UNLISTED DATA: ";
