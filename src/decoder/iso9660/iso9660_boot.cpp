#include "decoder/iso9660/iso9660_tree.h"

#include "decoder/image/partition_tables.h"

#include <algorithm>
#include <string>
#include <utility>

// The El Torito catalogue names the disc's boot images: a validation entry,
// the default entry, then sections of entries. An image that no tree names
// as a file is listed under "\\[BOOT]", as readers that show them do; the
// size of a floppy emulation is the floppy's, of a hard disk's its own
// partition table's, else what the entry loads.

namespace iso9660 {

std::vector<BootImage> ReadBootCatalog(const ByteSource& image, uint32_t sector) {
    constexpr size_t kMaxCatalogBytes = 4 * kSectorSize;
    std::vector<BootImage> images;
    std::vector<uint8_t> catalog(kMaxCatalogBytes);
    const uint64_t at = uint64_t{sector} * kSectorSize;
    const size_t length = static_cast<size_t>(
        std::min<uint64_t>(kMaxCatalogBytes, image.Size() - std::min(at, image.Size())));
    if (length < 2 * kCatalogEntryLength || !image.ReadAt(at, catalog.data(), length) ||
        catalog[0] != 1 || catalog[30] != 0x55 || catalog[31] != 0xAA) {
        return images;
    }
    auto add = [&](const uint8_t* e) {
        const uint8_t media = e[kCatalogMediaType] & 0x0F;
        const uint32_t extent = Le32(e + kCatalogLoadRbaLe);
        if (extent == 0) {
            return;
        }
        const uint64_t size = BootImageSize(image, media, uint64_t{extent} * kSectorSize,
                                            uint64_t{Le16(e + kCatalogSectorCountLe)} * 512);
        image.Account(uint64_t{extent} * kSectorSize, size, ByteSource::Accounted::Data);
        images.push_back({extent, size, media, false});
    };
    add(catalog.data() + kCatalogEntryLength); // the default entry
    size_t pos = 2 * kCatalogEntryLength;
    while (pos + kCatalogEntryLength <= length) {
        const uint8_t header = catalog[pos];
        if (header != kCatalogSectionHeader && header != kCatalogFinalHeader) {
            break;
        }
        const size_t entries = Le16(catalog.data() + pos + kCatalogSectionEntriesLe);
        pos += kCatalogEntryLength;
        for (size_t i = 0; i < entries && pos + kCatalogEntryLength <= length; ++i) {
            add(catalog.data() + pos);
            pos += kCatalogEntryLength;
        }
        if (header == kCatalogFinalHeader) {
            break;
        }
    }
    image.Account(at, pos, ByteSource::Accounted::Structure);
    return images;
}

// Boot images no tree names are listed in a folder of their own, named by
// their emulation as readers that show them do.
void ListUnnamedBootImages(const std::vector<BootImage>& images, DiscListing& listing,
                           DataLocations* locations) {
    static const char* const kKinds[] = {"NoEmul", "1.2M", "1.44M", "2.88M", "HardDisk"};
    DiscDirectory boot;
    boot.path = "\\[BOOT]";
    std::vector<DataLocation> bootLocations;
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].named) {
            continue;
        }
        const char* kind = images[i].media < 5 ? kKinds[images[i].media] : "Unknown";
        std::string name = i == 0 ? "" : std::to_string(i + 1) + "-";
        name += std::string("Boot-") + kind + ".img";
        boot.files.push_back({std::move(name), images[i].size, std::nullopt, false, false});
        bootLocations.push_back({images[i].extent, images[i].size});
    }
    if (boot.files.empty()) {
        return;
    }
    if (locations && listing.sink) {
        locations->clear(); // the sink has taken the directories before
    }
    listing.BeginDirectory(std::move(boot.path), boot.time);
    if (locations) {
        locations->push_back(bootLocations);
    }
    for (size_t i = 0; i < boot.files.size(); ++i) {
        listing.AddFile(std::move(boot.files[i]), bootLocations[i]);
    }
    listing.EndDirectory();
}

} // namespace iso9660
