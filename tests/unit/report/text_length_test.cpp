#include "report/text_length.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Areas that end where an inaccessible page begins, so that a scan reading
// past the end faults; their sizes give every alignment of the start.
class GuardedPage {
public:
    GuardedPage() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        m_base = static_cast<char*>(
            VirtualAlloc(nullptr, 2 * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        m_ok = m_base && VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old);
    }
    ~GuardedPage() {
        if (m_base)
            VirtualFree(m_base, 0, MEM_RELEASE);
    }
    bool Ok() const { return m_ok; }
    char* AreaOf(uint32_t size) const { return m_base + m_page - size; }

private:
    char* m_base = nullptr;
    DWORD m_page = 0;
    bool m_ok = false;
};

// A zero at every place, around the 16- and 64-byte steps of the scan; bytes
// of 0x80 and above must not count as zero.
TEST(TextLength, FirstZeroAtEveryPlaceNothingReadPastTheEnd) {
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    for (uint32_t size = 0; size <= 300; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        char* area = page.AreaOf(size);
        for (uint32_t i = 0; i < size; ++i)
            area[i] = char(0x80 | (i * 37 % 128));
        ASSERT_EQ(TextLength(area, size), size) << "no zero in the area";
        for (uint32_t zero = 0; zero < size; ++zero) {
            const char kept = area[zero];
            area[zero] = '\0';
            const bool second = zero + 5 < size;
            if (second)
                area[zero + 5] = '\0'; // a later zero changes nothing
            ASSERT_EQ(TextLength(area, size), zero);
            area[zero] = kept;
            if (second)
                area[zero + 5] = 'b';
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
