// trace-reads IMAGE: lists IMAGE as the decoder does and prints the byte
// ranges it read (merged, one "offset length" a line), then the size of the
// report it would write: what the I/O floor program replays.
#include "decoder/disc_reader.h"
#include "decoder/image/file_byte_source.h"
#include "decoder/image/raw_sector_source.h"
#include "decoder/image/listing_xml.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

class TracingSource final : public ByteSource {
public:
    explicit TracingSource(const ByteSource& source) : m_source(source) {}
    uint64_t Size() const override { return m_source.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        // Only what could be read: probes past the image's end cost nothing.
        const bool read = m_source.ReadAt(offset, out, length);
        if (read && length != 0) {
            ranges.emplace_back(offset, offset + length);
        }
        return read;
    }
    mutable std::vector<std::pair<uint64_t, uint64_t>> ranges;

private:
    const ByteSource& m_source;
};

} // namespace

int main(int argc, char** argv) {
    FileByteSource file;
    if (argc != 2 || !file.Open(argv[1])) {
        std::fprintf(stderr, "usage: trace-reads IMAGE\n");
        return 1;
    }
    TracingSource traced(file);
    // A raw sector image's reads as MORVO.exe makes them, in the file's offsets.
    const ImageUserData data(traced);
    DiscListing listing;
    if (ReadDiscListing(data.Get(), listing) == DiscVolume::None) {
        return 2;
    }
    const size_t report = BuildListingDocument(listing, "E").size() + 39;
    std::vector<std::pair<uint64_t, uint64_t>>& r = traced.ranges;
    std::sort(r.begin(), r.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& range : r) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    for (const auto& [begin, end] : merged) {
        std::printf("%llu %llu\n", static_cast<unsigned long long>(begin),
                    static_cast<unsigned long long>(end - begin));
    }
    std::printf("report %zu\n", report);
    return 0;
}
