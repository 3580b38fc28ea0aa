// The fallback-name rule against the C library it imitates: the seed must be
// what strtol(.., 16) reads from the piece, the name what printf makes of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/report_name_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int probe = 1 + (data[0] | (data[1] << 8)) % 3000;
    std::string baseName(reinterpret_cast<const char*>(data + 2), size - 2);
    baseName = baseName.c_str(); // up to the first zero, as the caller's text

    const int32_t seed = FallbackNameSeed(baseName.c_str());
    const std::string piece = baseName.size() > 4 ? baseName.substr(4, 5) : std::string();
    const long expected = strtol(piece.c_str(), nullptr, 16);
    if (seed != expected) {
        fprintf(stderr, "piece \"%s\": %d, strtol %ld\n", piece.c_str(), seed, expected);
        abort();
    }

    char name[kFallbackNameSize];
    const int length = FormatFallbackName(seed, probe, name);
    char reference[32];
    snprintf(reference, sizeof reference, "MRV%05X.iso.xml",
             static_cast<unsigned>(static_cast<uint32_t>(seed) + static_cast<uint32_t>(probe)));
    if (strcmp(name, reference) != 0 || length != int(strlen(reference)) ||
        length >= int(kFallbackNameSize)) {
        abort();
    }
    return 0;
}
