/*
 * Finds what an image holds in the sectors its map leaves unmarked and reports it as one folder.
 * ListUnlistedData reads those sectors in large pieces, joins neighbours of one kind into runs and
 * hands each closed run to Ranges, which labels it by area. The payloads in the map are reduced to
 * one entry per offset by PayloadEntries, and Ranges::List then writes both into the listing with
 * their common total.
 */
#include "decoder/image/unlisted_data.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSector = SectorMap::kSectorSize;
constexpr uint64_t kSystemAreaBytes = 16 * kSector;
constexpr uint64_t kReadSectors = 512; // 1 MiB a read

// Where a range lies; an unreadable one is named as such wherever it lies.
enum Area { kSystemArea, kInside, kAfter, kUnreadable, kAreas };
// Indexed by Area, so the names must stay in the order of the enum.
constexpr const char* kAreaNames[kAreas] = {"system area", "inside the volume", "after the volume",
                                            "unreadable"};

// The system area is tested first, so an offset below 32768 belongs to it even when the volume
// ends earlier.
Area AreaOf(uint64_t offset, uint64_t volumeEnd) {
    return offset < kSystemAreaBytes ? kSystemArea : offset < volumeEnd ? kInside : kAfter;
}

struct Range {
    uint64_t start = 0, end = 0; // bytes
    Area area = kInside;
};

class Ranges {
public:
    explicit Ranges(uint64_t volumeEnd) : m_volumeEnd(volumeEnd) {}
    // A run of non-zero sectors; split where an area ends, so that each
    // range lies in one.
    void AddUnreadable(uint64_t start, uint64_t end) {
        m_ranges.push_back({start, end, kUnreadable});
    }
    void Add(uint64_t start, uint64_t end) {
        while (start < end) {
            const Area area = AreaOf(start, m_volumeEnd);
            // With a volume end of 1 MiB, a run from 30720 to 40960 becomes 30720 to 32768 in the
            // system area and 32768 to 40960 inside the volume. After the volume there is no
            // further border, so the rest of the run stays whole.
            const uint64_t areaEnd = area == kSystemArea ? std::min(kSystemAreaBytes, m_volumeEnd)
                                     : area == kInside   ? m_volumeEnd
                                                         : end;
            const uint64_t cut = std::max(std::min(end, areaEnd), start + 1);
            m_ranges.push_back({start, cut, area});
            start = cut;
        }
    }
    void List(DiscListing& listing, const std::vector<DiscFile>& payloads, uint64_t payloadBytes,
              uint64_t payloadCount) const {
        // Returning here leaves the listing untouched, with no empty folder in it.
        if (m_ranges.empty() && payloadCount == 0) {
            return;
        }
        uint64_t total = payloadBytes;
        for (const Range& r : m_ranges) {
            total += r.end - r.start;
        }
        DiscDirectory folder;
        folder.path = "UNLISTED DATA: " + std::to_string(total) + " bytes in " +
                      std::to_string(m_ranges.size() + payloadCount) + " ranges";
        std::array<uint64_t, kAreas> restBytes{}, restCount{};
        for (size_t i = 0; i < m_ranges.size(); ++i) {
            const Range& r = m_ranges[i];
            const Area area = r.area;
            // The limit is shared by all areas and counts in the order the ranges were added: of
            // 70 ranges the first 64 are named and the last 6 go into the sums of their areas. The
            // total above already includes them.
            if (i >= kMostRangesNamed) {
                restBytes[area] += r.end - r.start;
                ++restCount[area];
                continue;
            }
            char bytes[64];
            // The end of a range is exclusive but the name shows its last byte: 32768 to 34816
            // prints as 0x8000-0x87FF.
            std::snprintf(bytes, sizeof bytes, ", bytes 0x%llX-0x%llX",
                          static_cast<unsigned long long>(r.start),
                          static_cast<unsigned long long>(r.end - 1));
            folder.files.push_back(
                {kAreaNames[area] + std::string(bytes), r.end - r.start, std::nullopt});
        }
        for (int area = 0; area < kAreas; ++area) {
            if (restCount[area] != 0) {
                folder.files.push_back({kAreaNames[area] + std::string(", ") +
                                            std::to_string(restCount[area]) + " more ranges",
                                        restBytes[area], std::nullopt});
            }
        }
        folder.files.insert(folder.files.end(), payloads.begin(), payloads.end());
        listing.unlistedBytes = total;
        listing.Emit(std::move(folder));
    }

private:
    uint64_t m_volumeEnd;
    std::vector<Range> m_ranges;
};

// By kind (ByteSource::Payload), what those past the named ones are summed as.
constexpr const char* kPayloadRest[] = {"attributes of ", "application use of ", "tail of ",
                                        "slack of "};
// Both tables and the sums in PayloadEntries are indexed by the payload's kind without a check, so
// a new kind needs its text at the same place in each table.
constexpr const char* kPayloadRestOf[] = {" more files", " more descriptors", " more files",
                                          " more directories"};
constexpr size_t kPayloadKinds = std::size(kPayloadRest);

// The payloads found, each once (walks that read a structure again find its
// payloads again): named ones first as found, the rest summed by kind.
std::vector<DiscFile> PayloadEntries(const std::vector<SectorMap::Payload>& found, uint64_t& bytes,
                                     uint64_t& count) {
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorts indices rather than payloads, so that found keeps its order for the naming below. The
    // tie on the index puts the payload found first at the head of its group.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return found[a].offset != found[b].offset ? found[a].offset < found[b].offset : a < b;
    });
    // Of those found at one offset the first stays, under the longest name
    // (a walk that knows the directory's path names it with the path).
    std::vector<bool> again(found.size());
    std::vector<size_t> nameOf(found.size());
    size_t first = 0; // of the group at one offset
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t at = order[i];
        nameOf[at] = at;
        if (i == 0 || found[at].offset != found[first].offset) {
            first = at;
            continue;
        }
        again[at] = true;
        // Only the name is taken from the later payload; length and kind remain those of the
        // first. Of equally long names the earlier one stays.
        if (found[at].where.size() > found[nameOf[first]].where.size()) {
            nameOf[first] = at;
        }
    }
    std::vector<DiscFile> entries;
    std::array<uint64_t, kPayloadKinds> restBytes{}, restCount{};
    bytes = count = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const SectorMap::Payload& p = found[i];
        if (again[i]) {
            continue;
        }
        bytes += p.length;
        ++count;
        const size_t kind = static_cast<size_t>(p.kind);
        const std::string& where = found[nameOf[i]].where;
        // A payload without a name goes into the sum of its kind even while there is room for
        // named ones; it is counted in bytes and count either way.
        if (where.empty() || entries.size() >= kMostRangesNamed) {
            restBytes[kind] += p.length;
            ++restCount[kind];
        } else {
            entries.push_back({where, p.length, std::nullopt});
        }
    }
    for (size_t kind = 0; kind < restCount.size(); ++kind) {
        if (restCount[kind] != 0) {
            entries.push_back(
                {kPayloadRest[kind] + std::to_string(restCount[kind]) + kPayloadRestOf[kind],
                 restBytes[kind], std::nullopt});
        }
    }
    return entries;
}

} // namespace

void ListUnlistedData(const ByteSource& image, SectorMap& map, uint64_t volumeEnd,
                      DiscListing& listing) {
    map.CheckTails(image);
    const uint64_t size = image.Size();
    Ranges ranges(volumeEnd);
    std::unique_ptr<uint8_t[]> buffer;
    // The run of sectors going on: holding data, or unreadable.
    enum class Run { None, Data, Unreadable };
    Run run = Run::None;
    uint64_t runStart = 0, runEnd = 0;
    // Hands the run going on to ranges, if there is one. Setting run to None makes the next sector
    // that counts start a new run, whatever runStart and runEnd still hold.
    const auto close = [&] {
        if (run == Run::Data) {
            ranges.Add(runStart, runEnd);
        } else if (run == Run::Unreadable) {
            ranges.AddUnreadable(runStart, runEnd);
        }
        run = Run::None;
    };
    for (uint64_t s = map.Next(image.OwnSectorsFrom(), false); s < map.Sectors();
         s = map.Next(s, false)) {
        const uint64_t end = map.Next(s, true);
        for (uint64_t at = s; at < end;) {
            const uint64_t count = std::min(kReadSectors, end - at);
            const uint64_t offset = at * kSector;
            // The image may end within a sector: at a size of 5000 bytes, sector 2 starts at 4096
            // and only 904 bytes of it are read.
            const size_t length = static_cast<size_t>(std::min(count * kSector, size - offset));
            if (!buffer) {
                buffer = std::make_unique<uint8_t[]>(kReadSectors * kSector);
            }
            // When the whole piece fails, each of its sectors is read again alone below, so that
            // one bad sector does not make up to 511 others count as unreadable.
            const bool read = image.ReadAt(offset, buffer.get(), length);
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t from = i * kSector;
                const size_t bytes =
                    static_cast<size_t>(std::min<uint64_t>(kSector, length - from));
                // A sector that can't be read may hold anything, unless the
                // source knows it holds nothing (a raw image's empty form-2
                // sector).
                const bool readable =
                    read || image.ReadAt(offset + from, buffer.get() + from, bytes);
                const Run kind = readable
                                     ? (AllZero(buffer.get() + from, bytes) ? Run::None : Run::Data)
                                 : image.HoldsNothing(offset + from) ? Run::None
                                                                     : Run::Unreadable;
                // The run is left open here, but runEnd stays behind, so the next sector that
                // counts fails the check below and closes it. Data in sectors 20, 21 and 23 gives
                // the ranges 40960 to 45056 and 47104 to 49152. A run does go on from one piece to
                // the next, as its state lives outside the loops.
                if (kind == Run::None) {
                    continue;
                }
                if (kind != run || runEnd != offset + from) {
                    close();
                    run = kind;
                    runStart = offset + from;
                    runEnd = runStart;
                }
                runEnd += bytes;
            }
            at += count;
        }
        s = end;
    }
    // A run is otherwise closed only when another starts, so the last one must be closed here,
    // before the ranges are listed.
    close();
    uint64_t payloadBytes = 0, payloadCount = 0;
    const std::vector<DiscFile> payloads =
        PayloadEntries(map.Payloads(), payloadBytes, payloadCount);
    ranges.List(listing, payloads, payloadBytes, payloadCount);
}
