/*
 * Checks that ISO 9660 dates, long and short, are moved to UTC and written as fixed text. Results
 * are mostly compared after formatting, where a missing date shows as all zeros.
 */
#include "decoder/image/disc_time.h"
#include "decoder/image/listing_xml.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string Long(const char* digits, int8_t units) {
    uint8_t date[17];
    // Copies the 16 digits without the closing zero; the last byte holds the signed offset, so -20
    // is stored as 236.
    std::memcpy(date, digits, 16);
    date[16] = static_cast<uint8_t>(units);
    return FormatDiscTime(DecodeIsoLongDate(date));
}

TEST(DiscTime, MovesIsoDatesToUtc) {
    struct Case {
        const char* digits;
        int8_t units;
        const char* utc;
    };
    // Offsets count quarter hours and are subtracted: 4 is one hour, so 14:07 becomes 13:07. An
    // offset outside -48 to 52 is dropped and the date kept, while a bad field drops the whole
    // date.
    const Case cases[] = {
        {"2024030514070900", 0, "2024-03-05 14:07:09"},
        {"2024030514070900", 4, "2024-03-05 13:07:09"},   // +01:00
        {"2024030500300000", 8, "2024-03-04 22:30:00"},   // back over midnight
        {"2023123123450000", -20, "2024-01-01 04:45:00"}, // -05:00 over the year end
        {"2024022823000000", -8, "2024-02-29 01:00:00"},  // into a leap day
        {"2024030514070900", 52, "2024-03-05 01:07:09"},  // +13:00, the largest
        {"2024030514070900", -48, "2024-03-06 02:07:09"}, // -12:00, the smallest
        {"2024030514070900", 53, "2024-03-05 14:07:09"},  // out of range: ignored
        {"2024030514070900", -49, "2024-03-05 14:07:09"},
        {"0000000000000000", 0, "0000-00-00 00:00:00"}, // not specified
        {"2024130514070900", 0, "0000-00-00 00:00:00"}, // month 13
        {"2024000514070900", 0, "0000-00-00 00:00:00"}, // month 0
        {"2023022914070900", 0, "0000-00-00 00:00:00"}, // no leap year
        {"2024030514076000", 0, "0000-00-00 00:00:00"}, // second 60
        {"20240305 4070900", 0, "0000-00-00 00:00:00"}, // not a digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Long(c.digits, c.units), c.utc) << c.digits << " " << int(c.units);
    }
}

TEST(DiscTime, ShortDatesCountYearsFrom1900) {
    // 1900 + 255 is 2155; -4 adds an hour and carries into 2156, a year the byte itself cannot
    // hold.
    const uint8_t lastYear[7] = {255, 12, 31, 23, 59, 59, static_cast<uint8_t>(-4)};
    EXPECT_EQ(FormatDiscTime(DecodeIsoShortDate(lastYear)), "2156-01-01 00:59:59");
    const uint8_t none[7] = {};
    EXPECT_FALSE(DecodeIsoShortDate(none).has_value());
}

// Written as "%04d-%02d-%02d %02d:%02d:%02d" would write it, whatever a
// reader put in the fields.
TEST(DiscTime, FormatsFieldsAsZeroPaddedDecimals) {
    struct Case {
        DiscTime time;
        const char* text;
    };
    // Widths are minimums and a sign takes one place: -5 becomes "-005", 100 keeps three digits.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, "0001-02-03 04:05:06"},
        {{9999, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"},
        {{10000, 1, 1, 0, 0, 0}, "10000-01-01 00:00:00"},
        {{-5, 1, 1, 0, 0, 0}, "-005-01-01 00:00:00"},
        {{2024, 100, 1, 0, 0, -1}, "2024-100-01 00:00:-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDiscTime(c.time), c.text) << c.text;
    }
    EXPECT_EQ(FormatDiscTime(std::nullopt), "0000-00-00 00:00:00");
}

} // namespace
