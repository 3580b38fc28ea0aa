#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a disc-image reader found: the volume header and every directory with
// its own files. Names are UTF-8, not yet escaped; times are UTC.
struct DiscTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct DiscFile {
    std::string name;
    uint64_t size = 0;
    std::optional<DiscTime> time;
    bool hidden = false;
    bool associated = false;
};

// Where a file's data lies: the image sector of its first extent and its
// size as recorded; {0, 0} for a file without data (or whose data lies in its
// entry). Trees that name one file give the same pair.
struct DataLocation {
    uint64_t sector = 0;
    uint64_t size = 0;
    bool operator==(const DataLocation&) const = default;
};

struct DiscDirectory {
    std::string path; // "\" for the root, "\DOCS\2024" below it
    std::optional<DiscTime> time;
    std::vector<DiscFile> files;
};

// Why a reader left part of a disc unlisted, one bit each, so that a report
// names every distinct reason once. The report gives them in this order.
enum class ListingGap : uint32_t {
    DirectoryLoop = 1u << 0,
    DepthLimit = 1u << 1,
    ExtentOutsideImage = 1u << 2,
    UnreadableData = 1u << 3,
    BadRecordLength = 1u << 4,
    BrokenMultiExtentFile = 1u << 5,
    ContinuationChain = 1u << 6,
    BadDescriptorTag = 1u << 7,
    UnreadableFileEntry = 1u << 8,
    ListingBudget = 1u << 9,
    ReadBudget = 1u << 10,
    BadBTreeNode = 1u << 11,
    BTreeNodeLoop = 1u << 12,
    ReportBudget = 1u << 13, // the report reached the size a host can load
};

// "directory loop, depth limit": the reasons in gaps, in words.
std::string DescribeListingGaps(uint32_t gaps);

// Takes a listing as a reader walks the disc, in report order, so that a
// reader need hold only the directories it has still to visit. A tree's
// walker passes each file on with where its data lies; a sink that pairs
// trees by it takes LocatedFile, the others File.
class ListingSink {
public:
    virtual ~ListingSink() = default;
    // Once, before the first directory.
    virtual void Header(const std::string& volumeIdentifier,
                        const std::optional<DiscTime>& creationTime,
                        const std::optional<DiscTime>& modificationTime) = 0;
    virtual void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) = 0;
    virtual void File(const DiscFile& file) = 0;
    virtual void LocatedFile(const DiscFile& file, const DataLocation&) { File(file); }
    virtual void EndDirectory() = 0;
    // Whether LocatedFile is to be told where the data lies: finding it may
    // cost a walker reads it would not make otherwise.
    virtual bool WantsLocations() const { return false; }
};

struct DiscListing {
    std::string volumeIdentifier;
    std::optional<DiscTime> creationTime;
    std::optional<DiscTime> modificationTime;
    // Depth-first order, root first; empty when a sink takes the directories.
    std::vector<DiscDirectory> directories;
    uint32_t gaps = 0; // ListingGap bits: why some part was not listed
    ListingSink* sink = nullptr;
    size_t directoryCount = 0;  // listed so far, into directories or the sink
    uint64_t unlistedBytes = 0; // non-zero bytes no file or structure accounts for
    // Names a lesser tree gives listed files' data, each folder under
    // "\\[OTHER NAMES]\\<tree>" and that tree's path: listed after the trees.
    std::vector<DiscDirectory> otherNames;
    bool headerSent = false;

    void Stop(ListingGap why) { gaps |= static_cast<uint32_t>(why); }
    bool Incomplete() const { return gaps != 0; }

    // What readers list through: kept in directories, or passed on to the sink
    // as it comes (the header first, set by then).
    void BeginDirectory(std::string path, const std::optional<DiscTime>& time);
    void AddFile(DiscFile&& file);
    void AddFile(DiscFile&& file, const DataLocation& location);
    bool SinkWantsLocations() const { return sink != nullptr && sink->WantsLocations(); }
    void EndDirectory();
    // A directory read whole: BeginDirectory, its files, EndDirectory.
    void Emit(DiscDirectory&& directory);
    // Back to nothing listed; the sink stays.
    void Reset();
};
