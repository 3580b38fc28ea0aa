#include "decoder/udf/udf_text.h"

#include "decoder/image/disc_time.h"
#include "decoder/udf/udf_layout.h"
#include "report/utf8.h"

namespace udf {

std::string DecodeCs0(const uint8_t* data, size_t length) {
    std::string out;
    if (length == 0) {
        return out;
    }
    const uint8_t compression = data[0];
    if (compression != 16 && compression != 255) {
        // Latin-1: ASCII as it stands, in runs (a byte at a time cost about
        // as much as parsing the file's entry), the rest two bytes each.
        out.reserve(length - 1);
        size_t i = 1;
        while (i < length) {
            size_t run = i;
            while (run < length && data[run] < 0x80) {
                ++run;
            }
            out.append(reinterpret_cast<const char*>(data + i), run - i);
            if (run < length) {
                AppendUtf8CodePoint(out, data[run++]);
            }
            i = run;
        }
        return out;
    }
    // An odd last byte is half a unit that was never written: it is dropped.
    return Utf16BeToUtf8(data + 1, (length - 1) & ~size_t{1});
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
