/*
 * Feeds hand-made bytes to the UDF name and timestamp decoders and compares the results with fixed
 * strings. Two tables each drive a loop, so a new case is one more row, whose label is printed on
 * failure. Timestamp rows hold plain numbers that the loop packs into the 12-byte raw form before
 * decoding, so the packing has to follow the on-disc layout.
 */
#include <gtest/gtest.h>

#include "decoder/udf/udf_text.h"

namespace {

struct NameCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string expected;
};

TEST(UdfNames, DecodeToUtf8) {
    // Some expected strings are split because a hex escape takes in every hex digit that follows:
    // "\x9Fe" would be read as one character. The string holding a zero byte needs its explicit
    // length of 4, or it would end after "a". The joined pair D83D DE00 is U+1F600.
    const NameCase cases[] = {
        {"8-bit is Latin-1",
         {8, 'G', 'r', 0xFC, 0xDF, 'e'},
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"8-bit: other than ASCII first, last and side by side",
         {8, 0xE9, 'a', 'b', 0xE0, 0xE8, 'c', 0xFF},
         "\xC3\xA9"
         "ab\xC3\xA0\xC3\xA8"
         "c\xC3\xBF"},
        {"8-bit: ASCII only, control bytes kept",
         {8, 'a', 0x00, 0x7F, 'z'},
         std::string("a\0\x7Fz", 4)},
        {"16-bit is big-endian",
         {16, 0x65, 0xE5, 0x00, 'A'},
         "\xE6\x97\xA5"
         "A"},
        {"surrogate pair joins", {16, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate",
         {16, 0xD8, 0x3D, 0x00, 'x'},
         "\xEF\xBF\xBD"
         "x"},
        {"lone low surrogate", {16, 0xDE, 0x00}, "\xEF\xBF\xBD"},
        {"odd trailing byte dropped", {16, 0x00, 'a', 0x00}, "a"},
        {"254 is 8-bit", {254, 'o', 'k'}, "ok"},
        {"255 is 16-bit", {255, 0x00, 'o', 0x00, 'k'}, "ok"},
        {"unknown compression still shows", {3, 'a', 'b'}, "ab"},
        {"only the compression byte", {16}, ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(udf::DecodeCs0(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
    }
    EXPECT_EQ(udf::DecodeCs0(nullptr, 0), "");
}

TEST(UdfNames, DstringUsesItsLengthByteAndNeverReadsPastIt) {
    // The last byte gives the used length, counting the compression byte: 3 covers 8, 'A' and 'B',
    // so 'C' is left out.
    uint8_t field[8] = {8, 'A', 'B', 'C', 0, 0, 0, 3};
    EXPECT_EQ(udf::DecodeDstring(field, sizeof field), "AB");
    field[7] = 200; // larger than the field
    EXPECT_EQ(udf::DecodeDstring(field, sizeof field).substr(0, 3), "ABC");
    // Seven bytes come before the length byte and one of them is the compression byte, which
    // leaves six characters: "ABC" and three zero bytes.
    EXPECT_EQ(udf::DecodeDstring(field, sizeof field).size(), 6u);
}

struct TimeCase {
    const char* what;
    int type, zone, year, month, day, hour, minute, second;
    const char* expected; // nullptr: no time
};

// The time must be present, since it is dereferenced unchecked; the loop below asserts that first.
std::string Text(const std::optional<DiscTime>& t) {
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
    return s;
}

TEST(UdfTimestamps, AreConvertedToUtc) {
    // Zones are minutes east of UTC and are subtracted: 23:07 at 540 is 14:07, and 22:00 at -300
    // is 03:00 the next day.
    const TimeCase cases[] = {
        {"east of Greenwich", 1, 540, 2024, 3, 5, 23, 7, 9, "2024-03-05 14:07:09"},
        {"west, into the next year", 1, -300, 2023, 12, 31, 22, 0, 0, "2024-01-01 03:00:00"},
        {"east, back over a leap day", 1, 60, 2024, 3, 1, 0, 30, 0, "2024-02-29 23:30:00"},
        {"quarter-hour zone", 1, 345, 2024, 6, 1, 12, 0, 0, "2024-06-01 06:15:00"},
        {"no zone given", 1, -2047, 2024, 3, 5, 23, 7, 9, "2024-03-05 23:07:09"},
        {"zone beyond a day is ignored", 1, 2000, 2024, 3, 5, 23, 7, 9, "2024-03-05 23:07:09"},
        {"type 0 is already UTC", 0, 540, 2024, 3, 5, 23, 7, 9, "2024-03-05 23:07:09"},
        {"month 0", 1, 0, 2024, 0, 5, 1, 1, 1, nullptr},
        {"month 13", 1, 0, 2024, 13, 5, 1, 1, 1, nullptr},
        {"30 February", 1, 0, 2024, 2, 30, 1, 1, 1, nullptr},
        {"29 February of a common year", 1, 0, 2023, 2, 29, 1, 1, 1, nullptr},
        {"hour 24", 1, 0, 2024, 3, 5, 24, 0, 0, nullptr},
        {"minute 60", 1, 0, 2024, 3, 5, 1, 60, 0, nullptr},
        {"second 60", 1, 0, 2024, 3, 5, 1, 1, 60, nullptr},
        {"year 0", 1, 0, 0, 3, 5, 1, 1, 1, nullptr},
        {"negative year", 1, 0, -5, 3, 5, 1, 1, 1, nullptr},
        {"all zero", 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    for (const TimeCase& c : cases) {
        uint8_t raw[12] = {};
        // The type takes the top four bits and the zone the low twelve in two's complement: type 1
        // with -300 gives 0x1ED4, stored as D4 1E.
        const uint16_t head = static_cast<uint16_t>((c.type << 12) | (c.zone & 0x0FFF));
        raw[0] = static_cast<uint8_t>(head);
        raw[1] = static_cast<uint8_t>(head >> 8);
        raw[2] = static_cast<uint8_t>(c.year);
        raw[3] = static_cast<uint8_t>(c.year >> 8);
        raw[4] = static_cast<uint8_t>(c.month);
        raw[5] = static_cast<uint8_t>(c.day);
        raw[6] = static_cast<uint8_t>(c.hour);
        raw[7] = static_cast<uint8_t>(c.minute);
        raw[8] = static_cast<uint8_t>(c.second);
        const std::optional<DiscTime> t = udf::DecodeTimestamp(raw);
        if (c.expected == nullptr) {
            EXPECT_FALSE(t.has_value()) << c.what;
        } else {
            ASSERT_TRUE(t.has_value()) << c.what;
            EXPECT_EQ(Text(t), c.expected) << c.what;
        }
    }
}

} // namespace
