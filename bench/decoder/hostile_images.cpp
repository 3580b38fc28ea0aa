// hostile-images DIR: writes the images whose structures once made the
// decoder's work or memory grow far beyond their size, for timing.
#include <cstdio>
#include <string>
#include <vector>
#include "unit/decoder/iso9660/iso_hostile_shapes.h"
#include "unit/decoder/udf/udf_hostile_shapes.h"

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile-images DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Shape {
        const char* name;
        std::vector<uint8_t> image;
    } shapes[] = {
        {"udf-metadata-self-loop.iso", udftest::SelfLinkedMetadataImage()},
        {"udf-repeated-block-indirect-chains.iso", udftest::SelfLinkedChainsImage()},
        // 255 levels of 254 tabs, 64 leaves each: paths waiting to be listed.
        {"udf-deep-tab-names.iso", udftest::DeepTabNamesImage(255, 254, 64)},
        // 50,000 file entries in 102 MiB, read in shuffled order.
        {"udf-shuffled-entries.iso", udftest::ShuffledEntriesImage(500, 100)},
        // 100 levels of 221 tabs, 12 empty leaves each sharing one extent.
        {"iso-tab-name-chain.iso", isotest::TabNameChainImage(100, 221, 12)},
        {"iso-ancestor-loop.iso", isotest::AncestorLoopImage(200)},
        // Past the depth limit with the longest names a record holds.
        {"iso-deep-chain.iso", isotest::DeepChainImage(1002, 221)},
        {"iso-multi-extent-chain.iso", isotest::MultiExtentChainImage(50000, false)},
        {"iso-unpaired-trees.iso", isotest::UnpairedTreesImage(2000, 64)},
        {"iso-shared-continuation.iso", isotest::SharedContinuationImage(20000)},
        // 50,000 directories in 100 MiB, read in shuffled order.
        {"iso-shuffled-directories.iso", isotest::ShuffledDirectoriesImage(50000)},
    };
    for (const Shape& s : shapes) {
        if (!Write(dir + "/" + s.name, s.image)) {
            std::fprintf(stderr, "cannot write %s\n", s.name);
            return 1;
        }
    }
    return 0;
}
