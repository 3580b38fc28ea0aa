#include "decoder/udf/udf_text.h"

#include "decoder/image/disc_time.h"
#include "decoder/udf/udf_layout.h"

namespace udf {
namespace {

void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

std::string DecodeCs0(const uint8_t* data, size_t length) {
    std::string out;
    if (length == 0) {
        return out;
    }
    const uint8_t compression = data[0];
    if (compression != 16 && compression != 255) {
        for (size_t i = 1; i < length; ++i) {
            AppendCodePoint(out, data[i]);
        }
        return out;
    }
    for (size_t i = 1; i + 1 < length; i += 2) {
        uint32_t unit = (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
            const uint32_t low = (static_cast<uint32_t>(data[i + 2]) << 8) | data[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendCodePoint(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    return out;
}

std::string DecodeDstring(const uint8_t* data, size_t size) {
    if (size == 0) {
        return {};
    }
    size_t used = data[size - 1];
    if (used > size - 1) {
        used = size - 1;
    }
    return DecodeCs0(data, used);
}

std::optional<DiscTime> DecodeTimestamp(const uint8_t* data) {
    const uint16_t typeAndZone = Le16(data);
    const int type = typeAndZone >> 12;
    int zone = typeAndZone & 0x0FFF;
    if (zone & 0x800) {
        zone -= 0x1000;
    }
    // Type 1 is local time with the zone in minutes; -2047 says the zone is unknown,
    // and anything beyond a day is no zone at all.
    if (type != 1 || zone == -2047 || zone < -1440 || zone > 1440) {
        zone = 0;
    }
    return MakeUtcTime(static_cast<int16_t>(Le16(data + 2)), data[4], data[5], data[6], data[7],
                       data[8], zone);
}

} // namespace udf
