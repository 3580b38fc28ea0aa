// Writes images from the test builder as sparse fuzz inputs: every allocation
// form, the metadata partition, and the damaged structures the parser must
// survive, so that the sanitized replay covers each of them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "unit/decoder/udf/udf_hostile_shapes.h"
#include "unit/decoder/udf/udf_image_builder.h"

using namespace udftest;

namespace {

// Only blocks with a nonzero byte are stored, each behind its number, in the layout SparseImage
// reads. With 2,048-byte blocks, an image of 300 with 2 in use takes 4 + 2 * 2052 = 4108 bytes.
// kBlock must equal SparseImage::kSector, or the records no longer line up.
bool WriteSparse(const std::string& path, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    const uint32_t sectors = static_cast<uint32_t>(image.size() / kBlock);
    put32(sectors);
    for (uint32_t s = 0; s < sectors; ++s) {
        const uint8_t* p = image.data() + static_cast<size_t>(s) * kBlock;
        bool zero = true;
        for (uint32_t i = 0; i < kBlock && zero; ++i) {
            zero = p[i] == 0;
        }
        if (!zero) {
            put32(s);
            out.insert(out.end(), p, p + kBlock);
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that the file is closed even after a short write; a flush that fails
    // there counts as failure too.
    return std::fclose(f) == 0 && ok;
}

// The damage runs once the sound tree is written and before Finish, so it can patch or replace the
// root. Every tree reserves spare, but only the damage puts it to use.
std::vector<uint8_t> Tree(Options options, void (*damage)(ImageBuilder&, uint32_t, uint32_t)) {
    ImageBuilder b(options);
    const uint32_t spare = b.Reserve();
    const uint32_t sub = b.Reserve();
    const uint32_t root = b.Reserve();
    b.WriteDirectory(sub, {{"file.bin", b.File(5'000'000'000ull)},
                           {"\xE6\x97\xA5", b.File(2, {2024, 3, 5, 10, 0, 0, 60})}});
    b.WriteDirectory(root, {{"a.txt", b.File(10)}, {".h", b.File(3), 0x01}, {"sub", sub, 0x02}});
    if (damage) {
        damage(b, root, spare);
    }
    return b.Finish(root);
}

struct Seed {
    const char* name;
    Options options;
    // Null leaves the tree sound.
    void (*damage)(ImageBuilder&, uint32_t root, uint32_t spare);
};

const Seed kSeeds[] = {
    {"short", {false, Form::Short, false}, nullptr},
    {"long-efe", {true, Form::Long, false}, nullptr},
    {"extended-efe", {true, Form::Extended, false}, nullptr},
    {"embedded", {false, Form::Embedded, false}, nullptr},
    {"metadata", {true, Form::Short, true}, nullptr},
    {"metadata-embedded", {true, Form::Embedded, true}, nullptr},
    {"loop-to-root",
     {},
     [](ImageBuilder& b, uint32_t root, uint32_t) {
         // Replaces the root's entries with one that leads back to the root, so a walk that
         // doesn't remember where it has been would never end.
         b.WriteDirectory(root, {{"self", root, 0x02}});
     }},
    {"aed-self-loop",
     {},
     [](ImageBuilder& b, uint32_t root, uint32_t spare) {
         // Makes spare an allocation extent descriptor (tag 258) with one 8-byte descriptor. The 3
         // in that descriptor's top two bits says that more descriptors follow elsewhere, here in
         // spare itself. The root's first descriptor, at offset 176, is then changed the same way
         // and enters the loop.
         std::vector<uint8_t>& e = b.Block(spare);
         Put16(e.data(), 258);
         Put16(e.data() + 2, 2);
         Put32(e.data() + 20, 8);
         Put32(e.data() + 24, (3u << 30) | kBlock);
         Put32(e.data() + 28, spare);
         b.Seal(spare);
         Put32(b.Block(root).data() + 176, (3u << 30) | kBlock);
         Put32(b.Block(root).data() + 180, spare);
         b.Seal(root);
     }},
    {"indirect-self-loop",
     {},
     [](ImageBuilder& b, uint32_t root, uint32_t spare) {
         // An indirect entry (tag 259) names the block where the next entry for the file lies.
         // This one names itself, and the directory entry x leads into it.
         std::vector<uint8_t>& ie = b.Block(spare);
         Put16(ie.data(), 259);
         Put32(ie.data() + 36, kBlock);
         Put32(ie.data() + 40, spare);
         b.Seal(spare);
         b.WriteDirectory(root, {{"x", spare}});
     }},
    {"ea-length-huge",
     {},
     [](ImageBuilder& b, uint32_t root, uint32_t) {
         // Offset 168 holds the length of the extended attributes. Adding the 176 bytes in front
         // of them wraps in 32 bits to 160, so a bounds check on such a sum would pass.
         Put32(b.Block(root).data() + 168, 0xFFFFFFF0);
         b.Seal(root);
     }},
};

// Shapes that once made the reader's work or memory grow far beyond the
// image: kept as regression cases.
struct Shape {
    const char* name;
    std::vector<uint8_t> (*make)();
};

const Shape kShapes[] = {
    {"hostile-metadata-self-loop", SelfLinkedMetadataImage},
    {"hostile-repeated-block-indirect-chains", SelfLinkedChainsImage},
    {"hostile-deep-tab-names", [] { return DeepTabNamesImage(40, 200, 4); }},
    {"hostile-shared-allocation-chain", [] { return SharedAllocationChainImage(100, 200); }},
    {"hostile-shuffled-entries", [] { return ShuffledEntriesImage(20, 50); }},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: udf_seed_writer DIR\n");
        return 2;
    }
    // A seed that can't be written doesn't stop the others, but makes the exit code 1. DIR must
    // already exist, as fopen creates no folders.
    int failed = 0;
    for (const Seed& s : kSeeds) {
        if (!WriteSparse(std::string(argv[1]) + "/" + s.name, Tree(s.options, s.damage))) {
            std::fprintf(stderr, "cannot write %s\n", s.name);
            ++failed;
        }
    }
    for (const Shape& s : kShapes) {
        if (!WriteSparse(std::string(argv[1]) + "/" + s.name, s.make())) {
            std::fprintf(stderr, "cannot write %s\n", s.name);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
