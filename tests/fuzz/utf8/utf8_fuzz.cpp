// Input bytes are read as UTF-16 code units (little-endian pairs). Both
// encoders must produce the same bytes, and those bytes must decode back to
// the input with every lone surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kw_text_buffer.h"
#include "report/utf8.h"

namespace {

// Strict decoder: aborts on anything that isn't shortest-form UTF-8 of a
// scalar value.
std::vector<uint32_t> Decode(const std::string& bytes) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = bytes[i];
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes.size()) {
            abort();
        }
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char t = bytes[i + k];
            if ((t >> 6) != 2) {
                abort();
            }
            c = (c << 6) | (t & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) {
            abort();
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

std::vector<uint32_t> Expected(const std::u16string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }

    CKwTextBuffer buffer(1024, 0);
    AppendUtf8(buffer, text.c_str());
    const std::string appended(buffer.GetText(), buffer.GetLength());

    std::vector<char> out(3 * text.size() + 1);
    const size_t n = Utf16ToUtf8(text.c_str(), out.data(), out.size());
    if (std::string(out.data(), n) != appended) {
        abort();
    }
    if (Decode(appended) != Expected(text)) {
        abort();
    }
    // A short area takes a prefix of whole sequences.
    if (!text.empty()) {
        const size_t cut = data[0] % (n + 1);
        std::vector<char> small(cut + 1);
        const size_t m = Utf16ToUtf8(text.c_str(), small.data(), cut);
        if (m > cut || m + 4 <= cut || memcmp(small.data(), appended.data(), m) != 0) {
            abort();
        }
        Decode(std::string(small.data(), m));
    }
    return 0;
}
