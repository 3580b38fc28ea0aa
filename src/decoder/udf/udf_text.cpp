#include "decoder/udf/udf_text.h"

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

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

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
    const int year = static_cast<int16_t>(Le16(data + 2));
    DiscTime t;
    t.year = year;
    t.month = data[4];
    t.day = data[5];
    t.hour = data[6];
    t.minute = data[7];
    t.second = data[8];
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    // Type 1 is local time with the zone in minutes; -2047 says the zone is unknown,
    // and anything beyond a day is no zone at all.
    if (type != 1 || zone == -2047 || zone < -1440 || zone > 1440) {
        return t;
    }
    int64_t minutes = (DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute - zone;
    int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    minutes -= days * 1440;
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    if (y < 1 || y > 9999) {
        return std::nullopt;
    }
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = static_cast<int>(minutes / 60);
    t.minute = static_cast<int>(minutes % 60);
    return t;
}

} // namespace udf
