#pragma once
// The walk of one ISO 9660 tree: a directory's records read into a window
// the walker owns, names decoded as the tree's form says, Rock Ridge entries
// (with their continuation areas) read for names, sizes and relocations.
#include "decoder/image/sector_set.h"
#include "decoder/iso9660/iso9660_tree.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace iso9660 {

constexpr uint32_t kWindowBytes = 64 * 1024; // of a directory, read at once
constexpr size_t kFilesTakenAtOnce = 4096;   // of a lesser tree's directory

struct RockRidgeInfo;
struct Continuation;

// Reads the directories of one tree. Budgets are shared by every tree's walker.
class Iso9660Walker {
public:
    // Names and paths held at once (the directories still to visit and the one
    // being read), counted as the report writes them: a tab is six bytes there.
    // The listing itself goes out as it is read.
    // The reads are bounded apart, by the image's size.
    struct Budget {
        explicit Budget(uint64_t limit) : held(limit) {}
        MergeBudget held;
        uint64_t continuationBytes = 0;
        uint64_t peekBytes = 0;
    };

    // keysOnly: names and times are left empty, for a walk that wants only
    // where the files lie.
    // named: data a better tree names (see NamedData).
    Iso9660Walker(const ByteSource& image, NameForm form, int suspSkip, DiscListing& out,
                  Budget& budget, bool keysOnly = false, const NamedData* named = nullptr)
        : m_image(image), m_size(image.Size()), m_form(form), m_keysOnly(keysOnly), m_named(named),
          m_rockRidge(suspSkip >= 0), m_suspSkip(static_cast<uint8_t>(suspSkip < 0 ? 0 : suspSkip)),
          m_out(out), m_budget(budget),
          m_visitedSectors(m_size / kSectorSize, SectorSet::Outside::NewOnce) {}

    // False for the directory that holds nothing but directories moved away by
    // Rock Ridge: the writer's relocation folder, not part of what was burnt.
    // dotTime receives the date of the directory's own "." record.
    bool ReadDirectory(uint32_t extent, uint32_t length, std::vector<TreeFile>& files,
                       std::vector<TreeDirectory>& children, std::optional<DiscTime>& dotTime);
    // Where the files of a directory lie, without reading names: for pairing
    // directories that two trees name differently. Bounded by the image size.
    void PeekFileKeys(uint32_t extent, uint32_t length, std::vector<DataKey>& keys);
    bool Charge(size_t bytes);

    // Takes the whole files of the directory being read a part at a time, so
    // that a lesser tree's directory is never held whole: files is cleared
    // after each part. Without one, all stay in files.
    class FileTaker {
    public:
        virtual void Take(std::vector<TreeFile>& files) = 0;

    protected:
        ~FileTaker() = default;
    };
    void SetTaker(FileTaker* taker) { m_taker = taker; }
    // The path of the directories read next, which names the attributes their
    // records carry; null: the walker keeps the paths of the directories it
    // found and has not read yet itself (a Rock Ridge tree's only).
    void SetPath(const std::string* path) { m_path = path; }

private:
    // A file whose extents are still being read: the last of files.
    struct PendingFile {
        bool active = false;
    };

    // The bytes [offset, offset + length) of the image through the window;
    // null when they are not all inside the image. length <= a sector.
    const uint8_t* Bytes(uint64_t offset, uint64_t length) {
        // The window lies inside the image: what it holds needs no other check.
        if (m_windowFilled != 0 && offset >= m_windowStart && length <= m_windowFilled &&
            offset - m_windowStart <= m_windowFilled - length) {
            return m_window.get() + (offset - m_windowStart);
        }
        return ReadWindow(offset, length);
    }
    const uint8_t* ReadWindow(uint64_t offset, uint64_t length);
    // Inlined into the loop of ReadDirectory, their one caller, as they were
    // when the walk was one function: a call per record costs.
    [[gnu::always_inline]] inline bool ReadRecord(const uint8_t* record, size_t length,
                                                  std::vector<TreeFile>& files,
                                                  PendingFile& pending,
                                                  std::vector<TreeDirectory>& children,
                                                  std::optional<DiscTime>& dotTime);
    [[gnu::always_inline]] inline void ReadSystemUse(const uint8_t* record, size_t length,
                                                     RockRidgeInfo& info);
    bool ReadSuspArea(const uint8_t* p, size_t n, RockRidgeInfo& info, Continuation& ce);
    uint32_t DirectoryLengthAt(uint32_t extent);
    void AccountAttributes(const RockRidgeInfo& rr, const uint8_t* rawName, size_t nameLength);
    void AddFile(std::vector<TreeFile>& files);
    void AssignName(std::string& name, const RockRidgeInfo& rr, const uint8_t* raw, size_t length);
    // The record's date, valid until the next record's.
    const std::optional<DiscTime>& RecordTime(const uint8_t* date);

    const ByteSource& m_image;
    const uint64_t m_size; // of m_image, asked once: it is asked per record
    NameForm m_form;
    bool m_keysOnly;
    const NamedData* m_named;
    static constexpr uint32_t m_blockSize = kSectorSize;
    bool m_rockRidge;
    uint8_t m_suspSkip;
    DiscListing& m_out;
    Budget& m_budget;
    FileTaker* m_taker = nullptr;
    const std::string* m_path = nullptr;
    const std::string* m_readingPath = nullptr; // of the directory being read
    std::string m_ownPath;
    // What the tails and slack of the directory being read are named after.
    std::string m_tailOf, m_slackOf;
    std::string m_attributesOf; // of a file whose record has an attribute record
    std::unordered_map<uint32_t, std::string> m_childPaths; // by extent, until read
    bool m_readAny = false;
    uint64_t m_recordAt = 0; // the image offset of the record being read
    SectorSet m_visitedSectors;
    // The window's bytes, allocated once and never cleared: they stay the
    // image's whatever else is read meanwhile.
    std::unique_ptr<uint8_t[]> m_window = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes);
    size_t m_windowFilled = 0;
    uint64_t m_windowStart = 0;
    uint64_t m_readEnd = 0; // of the directory being read
    // The records of a directory mostly carry one date.
    uint8_t m_lastDate[7] = {};
    std::optional<DiscTime> m_lastTime;
};

} // namespace iso9660
