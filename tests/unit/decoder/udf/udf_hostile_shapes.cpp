#include "udf_hostile_shapes.h"

#include <cstdio>
#include <string>
#include <utility>
#include "udf_image_builder.h"
#include "../fixed_shuffle.h"

namespace udftest {
namespace {

constexpr uint32_t kContinued = 3u << 30;
constexpr size_t kAdsPerDescriptor = (kBlock - 24) / 8;

constexpr uint32_t kNoNext = UINT32_MAX;

// An allocation extent descriptor at `at` (tag location `location`) holding
// short_ads: each of `extents` as one block (the first firstLength bytes),
// then a continuation to `next` unless that is kNoNext.
void WriteAllocationExtent(uint8_t* d, uint32_t location, const std::vector<uint32_t>& extents,
                           uint32_t firstLength, uint32_t next) {
    std::fill(d, d + kBlock, 0);
    Put16(d, 258);
    Put16(d + 2, 2);
    uint8_t* ad = d + 24;
    for (size_t i = 0; i < extents.size(); ++i, ad += 8) {
        Put32(ad, i == 0 ? firstLength : kBlock);
        Put32(ad + 4, extents[i]);
    }
    const size_t ads = extents.size() + (next != kNoNext ? 1 : 0);
    if (next != kNoNext) {
        Put32(ad, kContinued | kBlock);
        Put32(ad + 4, next);
    }
    Put32(d + 20, static_cast<uint32_t>(ads * 8));
    ImageBuilder::SealTag(d, location, kBlock);
}

} // namespace

// The metadata file (physical block 0) continues its allocation into the
// descriptor at metaAed: the real metadata, then that descriptor's own block
// again and again, then the descriptor once more.
static std::vector<uint8_t> LoopMetadataThroughItsDescriptor(std::vector<uint8_t> image,
                                                             const Layout& layout, uint32_t metaAed,
                                                             uint32_t metadataBytes) {
    const uint32_t physicalAed = layout.metadataBase - layout.partitionStart + metaAed;
    std::vector<uint32_t> extents(kAdsPerDescriptor - 1, physicalAed);
    extents[0] = layout.metadataBase - layout.partitionStart;
    WriteAllocationExtent(image.data() +
                              static_cast<size_t>(layout.metadataBase + metaAed) * kBlock,
                          physicalAed, extents, metadataBytes, physicalAed);
    uint8_t* meta = image.data() + static_cast<size_t>(layout.partitionStart) * kBlock;
    Put32(meta + 216, kContinued | kBlock);
    Put32(meta + 220, physicalAed);
    ImageBuilder::SealTag(meta, 0, 224);
    return image;
}

std::vector<uint8_t> SelfLinkedChainsImage() {
    ImageBuilder b({true, Form::Short, true});
    const uint32_t file = b.File(7);
    // Eight indirect entries in a row, the last leading to the file.
    std::vector<uint32_t> chain(8);
    for (uint32_t& ie : chain) {
        ie = b.Reserve();
    }
    for (size_t k = 0; k < chain.size(); ++k) {
        std::vector<uint8_t>& ie = b.Block(chain[k]);
        Put16(ie.data(), 259);
        Put16(ie.data() + 2, 2);
        Put32(ie.data() + 36, kBlock);
        Put32(ie.data() + 40, k + 1 < chain.size() ? chain[k + 1] : file);
        Put16(ie.data() + 44, 1);
        b.Seal(chain[k]);
    }
    // Names sized so that the descriptors fill the block exactly (the
    // parent's 40 bytes, two of 44, forty of 48): each repeat of the block
    // then reads as more of the directory.
    std::vector<Fid> fids;
    for (int i = 0; i < 42; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i < 2 ? "f%d" : "file-%02d", i);
        fids.push_back({name, chain[static_cast<size_t>(i) % chain.size()]});
    }
    const uint32_t root = b.Directory(fids);
    const uint32_t data = root + 1; // the builder puts a directory's data after it
    const uint32_t rootAed = b.Reserve();
    const uint32_t metaAed = b.Reserve();

    // The root's allocation: its data block 252 times over, then itself again.
    WriteAllocationExtent(b.Block(rootAed).data(), rootAed,
                          std::vector<uint32_t>(kAdsPerDescriptor - 1, data), kBlock, rootAed);
    uint8_t* fe = b.Block(root).data();
    Put64(fe + 56, 64ull << 20);
    Put64(fe + 64, 64ull << 20);
    Put32(fe + 216, kContinued | kBlock);
    Put32(fe + 220, rootAed);
    b.Seal(root);

    Layout layout;
    std::vector<uint8_t> image = b.Finish(root, &layout);
    // The metadata file (physical block 0) continues its allocation into a
    // descriptor in the partition: the real metadata, then that descriptor's
    // own block 251 times, then the descriptor once more.
    return LoopMetadataThroughItsDescriptor(std::move(image), layout, metaAed,
                                            (metaAed + 1) * kBlock);
}

std::vector<uint8_t> SelfLinkedMetadataImage() {
    ImageBuilder b({true, Form::Short, true});
    const uint32_t metaAed = b.Reserve();
    const uint32_t file = b.File(3);
    const uint32_t root = b.Reserve();
    // One turn of the loop: file space (the root's data block comes last),
    // then the descriptor's own block 251 times. Block k of file space seems
    // to lie again in the loop's last turn, here.
    const uint32_t period = (root + 2) + static_cast<uint32_t>(kAdsPerDescriptor - 2);
    auto far = [&](uint32_t k) { return k + 255 * period; };
    std::vector<Fid> fids{{"far.txt", far(file)}};
    b.WriteDirectory(root, fids);
    // Every tag says the far block it is read as.
    ImageBuilder::SealTag(b.Block(file).data(), far(file), kBlock);
    ImageBuilder::SealTag(b.Block(root + 1).data() + 40, far(root + 1), 48);
    ImageBuilder::SealTag(b.Block(root + 1).data(), far(root + 1), 40);
    uint8_t* fe = b.Block(root).data();
    Put32(fe + 220, far(root + 1));
    ImageBuilder::SealTag(fe, far(root), kBlock);

    Layout layout;
    std::vector<uint8_t> image = b.Finish(far(root), &layout);
    return LoopMetadataThroughItsDescriptor(std::move(image), layout, metaAed,
                                            static_cast<uint32_t>(b.Size()) * kBlock);
}

std::vector<uint8_t> SharedAllocationChainImage(int files, int chainLength) {
    ImageBuilder b;
    const uint32_t data = b.Reserve();
    std::vector<uint32_t> chain(static_cast<size_t>(chainLength));
    for (uint32_t& aed : chain) {
        aed = b.Reserve();
    }
    for (size_t k = 0; k < chain.size(); ++k) {
        const bool last = k + 1 == chain.size();
        WriteAllocationExtent(b.Block(chain[k]).data(), chain[k],
                              last ? std::vector<uint32_t>{data} : std::vector<uint32_t>{}, 10,
                              last ? kNoNext : chain[k + 1]);
    }
    std::vector<Fid> fids;
    for (int i = 0; i < files; ++i) {
        const uint32_t fe = b.File(10);
        uint8_t* d = b.Block(fe).data();
        Put32(d + 172, 8);
        Put32(d + 176, kContinued | kBlock);
        Put32(d + 180, chain[0]);
        b.Seal(fe);
        fids.push_back({"f" + std::to_string(i), fe});
    }
    return b.Finish(b.Directory(fids));
}

std::vector<uint8_t> DeepTabNamesImage(int depth, int nameLength, int leaves) {
    ImageBuilder b;
    const std::string tabs(static_cast<size_t>(nameLength), '\t');
    const uint32_t empty = b.File(0);
    uint32_t inner = 0;
    for (int level = 0; level < depth; ++level) {
        std::vector<Fid> fids;
        for (int i = 0; i < leaves; ++i) {
            std::string name = tabs;
            name.replace(0, std::to_string(i).size(), std::to_string(i));
            fids.push_back({name, empty});
        }
        if (level != 0) {
            fids.push_back({tabs, inner, 0x02});
        }
        inner = b.Directory(fids);
    }
    return b.Finish(inner);
}

std::vector<uint8_t> ShuffledEntriesImage(int directories, int files) {
    ImageBuilder b;
    std::vector<uint32_t> entries(static_cast<size_t>(directories) * static_cast<size_t>(files));
    for (uint32_t& at : entries) {
        at = b.Reserve();
    }
    FixedShuffle(entries);
    std::vector<Fid> folders;
    size_t next = 0;
    for (int d = 0; d < directories; ++d) {
        std::vector<Fid> fids;
        for (int i = 0; i < files; ++i, ++next) {
            b.WriteFile(entries[next], static_cast<uint64_t>(i));
            fids.push_back({"f" + std::to_string(i), entries[next]});
        }
        folders.push_back({"d" + std::to_string(d), b.Directory(fids), 0x02});
    }
    return b.Finish(b.Directory(folders));
}

} // namespace udftest
