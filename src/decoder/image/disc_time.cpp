/*
 * Turns recorded calendar fields into UTC by way of one signed count of seconds since 1970. Both
 * ISO decoders only extract fields; MakeUtcTime checks them, takes off the zone offset and hands
 * the count to UtcTimeFromUnixSeconds, which rebuilds the date. No state is kept between calls.
 */
#include "decoder/image/disc_time.h"

namespace {

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m indexes the table, so it must be 1 to 12; MakeUtcTime tests the month first for this reason.
int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years run from March here, so a leap day comes last and shifts no later month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day within the March-based year: 1 March gives 0, 1 January 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days back out before dividing, so the last day of a leap year stays in its
    // year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

} // namespace

std::optional<DiscTime> MakeUtcTime(int year, int month, int day, int hour, int minute, int second,
                                    int offsetMinutes) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    // East is ahead of UTC, hence the minus: 00:30 at +60 becomes 23:30 the day before. This can
    // leave year 1 to 9999, which the callee checks again.
    return UtcTimeFromUnixSeconds(DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                  minute * 60 + second - static_cast<int64_t>(offsetMinutes) * 60);
}

std::optional<DiscTime> UtcTimeFromUnixSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates towards zero: -1 second gives day 0, rest -1, corrected to day -1,
    // 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    DiscTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    if (t.year < 1 || t.year > 9999) {
        return std::nullopt;
    }
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

namespace {

// ISO 9660 offsets count 15-minute units from -48 (-12:00) to +52 (+13:00).
int IsoOffsetMinutes(uint8_t raw) {
    // The byte is signed: 0xEC is -20 units, or -300 minutes.
    const int units = static_cast<int8_t>(raw);
    return units >= -48 && units <= 52 ? units * 15 : 0;
}

bool Digits(const uint8_t* p, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

} // namespace

std::optional<DiscTime> DecodeIsoLongDate(const uint8_t date[17]) {
    int f[6];
    static const int widths[6] = {4, 2, 2, 2, 2, 2};
    const uint8_t* p = date;
    bool allZero = true;
    for (int i = 0; i < 6; ++i) {
        if (!Digits(p, widths[i], f[i])) {
            return std::nullopt;
        }
        allZero = allZero && f[i] == 0;
        p += widths[i];
    }
    if (allZero) {
        return std::nullopt;
    }
    // The six fields cover bytes 0 to 13; 14 and 15, the hundredths, are dropped.
    return MakeUtcTime(f[0], f[1], f[2], f[3], f[4], f[5], IsoOffsetMinutes(date[16]));
}

std::optional<DiscTime> DecodeIsoShortDate(const uint8_t date[7]) {
    bool allZero = true;
    for (int i = 0; i < 7; ++i) {
        allZero = allZero && date[i] == 0;
    }
    if (allZero) {
        return std::nullopt;
    }
    // The year byte counts from 1900, so 124 is 2024.
    return MakeUtcTime(1900 + date[0], date[1], date[2], date[3], date[4], date[5],
                       IsoOffsetMinutes(date[6]));
}
