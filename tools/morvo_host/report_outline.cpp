#include "report_outline.h"

#include <map>
#include <string_view>
#include <utility>

namespace {

constexpr size_t kTopLevel = static_cast<size_t>(-1);

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Writes straight into the outline. Nodes refer to each other by index, since the folders vector
// can move its elements as it grows.
class TreeBuilder {
public:
    explicit TreeBuilder(ReportOutline& outline) : m_outline(outline) {}

    // Walks the path from the root and creates the folders it lacks, so "\a\b" alone yields "\",
    // "a" and "b", where only "b" gets a listing.
    void Add(const ReportDirectory& directory) {
        std::string_view path = directory.name;
        size_t node = kTopLevel;
        if (StartsWith(path, "\\")) {
            node = Child(node, "\\");
            path.remove_prefix(1);
            while (!path.empty()) {
                const size_t cut = path.find('\\');
                node = Child(node, path.substr(0, cut));
                path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
                if (cut != std::string_view::npos && path.empty()) {
                    node = Child(node, ""); // a trailing "\" names a folder without a name
                }
            }
        } else {
            // Not a path of a disc: shown whole, as a folder of its own.
            node = Child(node, path);
        }
        // This reference is taken only after the last Child call, because a later push_back could
        // leave it dangling.
        FolderNode& folder = m_outline.folders[node];
        // The first listing of a path stays; later ones only add their files.
        if (folder.listing == nullptr) {
            folder.listing = &directory;
        }
        for (const ReportFileEntry& file : directory.files) {
            folder.files.push_back(&file);
            ++m_outline.fileCount;
            m_outline.totalBytes += file.size;
        }
    }

private:
    size_t Child(size_t parent, std::string_view name) {
        // The current folder count is the index a new node will get, so lookup and insertion are
        // one step. The parent is part of the key, which keeps equal names in different folders
        // apart.
        auto [it, added] =
            m_index.try_emplace({parent, std::string(name)}, m_outline.folders.size());
        if (added) {
            FolderNode folder;
            folder.name = std::string(name);
            folder.depth = parent == kTopLevel ? 0 : m_outline.folders[parent].depth + 1;
            m_outline.folders.push_back(std::move(folder));
            if (parent == kTopLevel) {
                m_outline.topLevel.push_back(it->second);
            } else {
                m_outline.folders[parent].children.push_back(it->second);
            }
        }
        return it->second;
    }

    ReportOutline& m_outline;
    std::map<std::pair<size_t, std::string>, size_t> m_index;
};

// N of "N bytes in M ranges"; false when the words are not of that form.
bool StatedBytes(std::string_view summary, uint64_t& bytes) {
    const size_t end = summary.find(" bytes in ");
    if (end == 0 || end == std::string_view::npos || end > 20) {
        return false;
    }
    bytes = 0;
    for (const char c : summary.substr(0, end)) {
        if (c < '0' || c > '9' || bytes > (UINT64_MAX - uint64_t(c - '0')) / 10) {
            return false;
        }
        bytes = bytes * 10 + uint64_t(c - '0');
    }
    return true;
}

// "a, b" gives two reasons. An empty text gives none, and a trailing ", " adds no empty reason at
// the end.
std::vector<std::string> SplitReasons(std::string_view text) {
    std::vector<std::string> reasons;
    while (!text.empty()) {
        const size_t cut = text.find(", ");
        reasons.emplace_back(text.substr(0, cut));
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 2);
    }
    return reasons;
}

} // namespace

ReportOutline OutlineReport(const ReportDocument& document) {
    ReportOutline outline;
    TreeBuilder tree(outline);
    for (const ReportDirectory& directory : document.directories) {
        if (directory.name == kAudioDirectoryName) {
            if (outline.audio == nullptr) {
                outline.audio = &directory;
            }
            for (const ReportFileEntry& track : directory.files) {
                outline.tracks.push_back(&track);
                outline.trackBytes += track.size;
            }
        } else if (directory.name == kBadImageDirectoryName) {
            outline.badImage = &directory;
            for (const ReportFileEntry& entry : directory.files) {
                if (entry.name == kBadImageSizeEntry) {
                    outline.badImageSize = &entry;
                } else if (entry.name == kBadImageModeEntry) {
                    outline.badImageMode = &entry;
                }
            }
        } else if (StartsWith(directory.name, kUnlistedDataPrefix)) {
            if (outline.unlisted == nullptr) {
                outline.unlisted = &directory;
            }
            outline.unlistedSummaries.push_back(
                directory.name.substr(std::string_view(kUnlistedDataPrefix).size()));
            for (const ReportFileEntry& range : directory.files) {
                outline.unlistedRanges.push_back(&range);
                outline.unlistedBytes += range.size;
            }
        } else if (StartsWith(directory.name, kIncompleteListingPrefix)) {
            outline.incomplete = true;
            for (std::string& reason :
                 SplitReasons(std::string_view(directory.name)
                                  .substr(std::string_view(kIncompleteListingPrefix).size()))) {
                outline.incompleteReasons.push_back(std::move(reason));
            }
        } else {
            tree.Add(directory);
        }
    }
    uint64_t stated = 0;
    for (const std::string& summary : outline.unlistedSummaries) {
        uint64_t bytes = 0;
        const bool known = StatedBytes(summary, bytes) && stated + bytes >= stated;
        outline.unlistedTotalStated = outline.unlistedTotalStated && known;
        stated += bytes;
    }
    outline.unlistedTotalStated = outline.unlistedTotalStated && stated == outline.unlistedBytes;
    for (const FolderNode& folder : outline.folders) {
        if (!(folder.depth == 0 && folder.name == "\\")) {
            ++outline.folderCount;
        }
    }
    return outline;
}

// The mode is the index into the table. Slot 0 is null, so 0 reads "unknown mode 0", just as 5 and
// above fall through to the number.
std::string BadImageModeText(uint64_t mode) {
    static const char* const kModes[] = {
        nullptr,
        "no ISO 9660 or UDF volume was found in the image",
        "the decoder could not be started",
        "the decoder ended without writing a report",
        "the decoder did not finish in time and was stopped",
    };
    if (mode < sizeof kModes / sizeof kModes[0] && kModes[mode] != nullptr) {
        return kModes[mode];
    }
    return "unknown mode " + std::to_string(mode);
}

// Only an empty text or exactly this zero timestamp counts as unrecorded; other malformed times
// return false.
bool IsUnrecordedTime(const std::string& time) {
    return time.empty() || time == "0000-00-00 00:00:00";
}
