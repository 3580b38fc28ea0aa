#include "decoder/udf/udf_attributes.h"

#include <cstring>
#include <string_view>
#include "decoder/image/sector_map.h"
#include "decoder/udf/udf_layout.h"

namespace udf {

namespace {

constexpr uint16_t kTagAttributeHeader = 262;
constexpr size_t kHeaderSize = 24;    // 4/14.10.1
constexpr size_t kAttributeHead = 12; // type, subtype, reserved, length
constexpr size_t kUseIdentifier = 16; // regid of an implementation- or application-use one
constexpr size_t kUseData = 48;       // after the regid
constexpr size_t kHeaderChecksum = 2; // UDF's, first in its attributes' data
constexpr uint32_t kImplementationUse = 2048, kApplicationUse = 65536;

// The types ECMA-167 defines whose contents it defines too: character set,
// alternate permissions, file times, information times, device.
bool StandardType(uint32_t type) {
    return type == 1 || type == 3 || type == 5 || type == 6 || type == 12;
}

// The regid's identifier, without its flags byte and trailing NULs.
std::string_view Identifier(const uint8_t* attribute) {
    const char* id = reinterpret_cast<const char*>(attribute + kUseIdentifier + 1);
    size_t n = 23;
    while (n != 0 && id[n - 1] == 0) {
        --n;
    }
    return {id, n};
}

// UDF's own implementation-use attributes, which carry what their names say.
bool UdfImplementationUse(std::string_view id) {
    static constexpr std::string_view kKnown[] = {
        "*UDF DVD CGMS Info",  "*UDF OS/2 EALength",     "*UDF Mac VolumeInfo",
        "*UDF Mac FinderInfo", "*UDF Mac UniqueIDTable", "*UDF OS/400 DirInfo",
    };
    for (std::string_view known : kKnown) {
        if (id == known) {
            return true;
        }
    }
    return false;
}

// What an attribute of length bytes carries beyond the standard's.
uint64_t UnknownBytes(const uint8_t* a, uint32_t length) {
    const uint32_t type = Le32(a);
    if (StandardType(type)) {
        return 0;
    }
    if ((type != kImplementationUse && type != kApplicationUse) || length < kUseData) {
        return length;
    }
    const std::string_view id = Identifier(a);
    const bool free =
        type == kImplementationUse ? id == "*UDF FreeEASpace" : id == "*UDF FreeAppEASpace";
    if (free) {
        const size_t from = kUseData + kHeaderChecksum;
        return length <= from || AllZero(a + from, length - from) ? 0 : length;
    }
    return type == kImplementationUse && UdfImplementationUse(id) ? 0 : length;
}

} // namespace

uint64_t UnknownAttributeBytes(const uint8_t* space, size_t length) {
    if (length < kHeaderSize || Le16(space + kTagIdentifier) != kTagAttributeHeader) {
        return AllZero(space, length) ? 0 : length;
    }
    uint64_t unknown = 0;
    size_t pos = kHeaderSize;
    while (length - pos >= kAttributeHead) {
        const uint32_t attributeLength = Le32(space + pos + 8);
        if (attributeLength < kAttributeHead || attributeLength > length - pos) {
            break;
        }
        unknown += UnknownBytes(space + pos, attributeLength);
        pos += attributeLength;
    }
    if (pos < length && !AllZero(space + pos, length - pos)) {
        unknown += length - pos;
    }
    return unknown;
}

} // namespace udf
