#include "report/text_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A zero at every place of areas that start at every alignment, around the
// 16- and 64-byte steps of the scan; bytes of 0x80 and above must not count
// as zero.
TEST(TextLength, FirstZeroAtEveryPlaceAndAlignment) {
    constexpr uint32_t kLongest = 200;
    std::vector<char> buffer(32 + kLongest + 16);
    for (uint32_t at = 0; at < 32; ++at) {
        for (uint32_t size = 0; size <= kLongest; size += (size < 70 ? 1 : 13)) {
            // Behind the area only non-zero bytes up to the buffer's last: a
            // scan that runs past the end answers more than size.
            std::fill(buffer.begin(), buffer.end(), 'y');
            buffer.back() = '\0';
            char* area = buffer.data() + at;
            for (uint32_t i = 0; i < size; ++i)
                area[i] = char(0x80 | (i * 37 % 128));
            SCOPED_TRACE("at+" + std::to_string(at) + " size " + std::to_string(size));
            ASSERT_EQ(TextLength(area, size), size) << "no zero in the area";
            for (uint32_t zero = 0; zero < size; ++zero) {
                area[zero] = '\0';
                if (zero + 5 < size)
                    area[zero + 5] = '\0'; // a later zero changes nothing
                ASSERT_EQ(TextLength(area, size), zero);
                area[zero] = 'a';
                if (zero + 5 < size)
                    area[zero + 5] = 'b';
            }
        }
    }
}

TEST(TextLength, LongTextsOfPlainCharacters) {
    for (uint32_t size : {4096u, 1u << 20}) {
        std::string text(size + 1, 'x');
        text[size] = '\0';
        EXPECT_EQ(TextLength(text.data(), size), size);
        text[size - 1] = '\0';
        EXPECT_EQ(TextLength(text.data(), size), size - 1);
        text[size / 2 + 3] = '\0';
        EXPECT_EQ(TextLength(text.data(), size), size / 2 + 3);
    }
}

} // namespace
