// iso9660-seed-writer DIR: writes the hostile shapes, small, as fuzz inputs
// named as the corpus names damaged images ("hostile-"), or odd ones ("odd-")
// for a sound image that is only costly to read: it lists whole. Its output
// is kept in corpus/: the sanitized replay and the report checks cover each
// shape, and the fuzzer starts from them.
#include <cstdio>
#include <string>
#include <vector>
#include "unit/decoder/iso9660/iso_hostile_shapes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: iso9660-seed-writer DIR\n");
        return 2;
    }
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } seeds[] = {
        {"hostile-shape-tab-name-chain.iso", isotest::TabNameChainImage(30, 221, 4)},
        {"hostile-shape-ancestor-loop.iso", isotest::AncestorLoopImage(40)},
        {"hostile-shape-multi-extent-chain.iso", isotest::MultiExtentChainImage(2000, false)},
        {"hostile-shape-unpaired-trees.iso", isotest::UnpairedTreesImage(200, 8)},
        {"hostile-shape-shared-continuation.iso", isotest::SharedContinuationImage(2000)},
        {"odd-shuffled-directories.iso", isotest::ShuffledDirectoriesImage(60)},
    };
    for (const auto& s : seeds) {
        const std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f && std::fwrite(s.image.data(), 1, s.image.size(), f) == s.image.size();
        if (!f || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
