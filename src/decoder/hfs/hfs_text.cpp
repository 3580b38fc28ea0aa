/*
 * Turns on-disk HFS names into UTF-8. An HFS Plus name is copied byte for byte while it is ASCII.
 * From its first other unit on, it is gathered as code points, composed in place, then appended as
 * UTF-8. Composition relies on two sorted tables, one of combining classes and one of pairs, with
 * Hangul worked out by arithmetic. Mac Roman names need only a lookup for each byte.
 */
#include "decoder/hfs/hfs_text.h"

#include <algorithm>
#include <vector>
#include "report/utf8.h"

namespace hfs {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Hangul syllables compose by arithmetic, not by table (Unicode 3.12).
constexpr uint32_t kHangulBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                   kTrailBase = 0x11A7;
// The 28 trails count "no trail" as index 0, so kTrailBase itself is not a trailing consonant.
constexpr uint32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr uint32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

// The last range starting at or below cp is the only one that can hold it, which needs the ranges
// ascending and disjoint. Class 0, a starter, is the answer for whatever falls outside them.
uint8_t CombiningClass(uint32_t cp) {
    const CombiningRange* end = kCombiningRanges + kCombiningRangeCount;
    const CombiningRange* r = std::upper_bound(
        kCombiningRanges, end, cp, [](uint32_t c, const CombiningRange& x) { return c < x.first; });
    if (r == kCombiningRanges) {
        return 0;
    }
    --r;
    return cp <= r->last ? r->combiningClass : 0;
}

// The character first and second compose to, or 0.
uint32_t Compose(uint32_t first, uint32_t second) {
    // Lead and vowel: U+1112 U+1161 gives (18 * 21 + 0) * 28 = 10584, so U+D558.
    if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
        second < kVowelBase + kVowelCount) {
        return kHangulBase +
               ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
    }
    // Only a syllable without a trail, a multiple of 28 from the base, can take one: U+D558 with
    // U+11AB gives U+D55C.
    if (first >= kHangulBase && first < kHangulBase + kSyllableCount &&
        (first - kHangulBase) % kTrailCount == 0 && second > kTrailBase &&
        second < kTrailBase + kTrailCount) {
        return first + (second - kTrailBase);
    }
    const ComposePair* end = kComposePairs + kComposePairCount;
    // Pairs must be sorted by first, then second; the composed value takes no part in the
    // comparison.
    const ComposePair* p =
        std::lower_bound(kComposePairs, end, ComposePair{first, second, 0},
                         [](const ComposePair& a, const ComposePair& b) {
                             return a.first != b.first ? a.first < b.first : a.second < b.second;
                         });
    return p != end && p->first == first && p->second == second ? p->composed : 0;
}

// The canonical composition of an already decomposed, ordered text: each mark
// joins the last starter unless a mark of the same or a higher class, or a
// starter, stands between them.
void ComposeInPlace(std::vector<uint32_t>& text) {
    if (text.empty()) {
        return;
    }
    size_t starter = 0;
    bool haveStarter = CombiningClass(text[0]) == 0;
    int lastClass = haveStarter ? 0 : 256;
    size_t out = 1;
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t c = text[i];
        const int cls = CombiningClass(c);
        // With nothing kept since the starter, even another starter may join it, as a Hangul vowel
        // does. Otherwise the class must exceed that of the last character kept.
        const bool blocked = out - 1 != starter && lastClass >= cls;
        if (haveStarter && !blocked) {
            if (const uint32_t composed = Compose(text[starter], c)) {
                text[starter] = composed;
                // A joined mark is dropped without touching lastClass or out, so it blocks nothing
                // after it.
                continue;
            }
        }
        if (cls == 0) {
            starter = out;
            haveStarter = true;
        }
        lastClass = cls;
        // out never passes i, so no unread character is overwritten.
        text[out++] = c;
    }
    text.resize(out);
}

// Indexed by byte minus 0x80: 0x8E is entry 14, U+00E9.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

} // namespace

std::string DecodePlusName(const uint8_t* utf16, size_t units) {
    std::string out;
    DecodePlusName(utf16, units, out);
    return out;
}

// utf16 must hold 2 * units bytes; what out held before is replaced.
void DecodePlusName(const uint8_t* utf16, size_t units, std::string& out) {
    // Most names are ASCII: nothing composes, each unit is a byte.
    out.resize(units);
    size_t i = 0;
    for (; i < units && utf16[2 * i] == 0 && utf16[2 * i + 1] < 0x80; ++i) {
        const char c = static_cast<char>(utf16[2 * i + 1]);
        out[i] = c == '/' ? ':' : c;
    }
    if (i == units) {
        return;
    }
    // Keeps the ASCII prefix and cuts the places not filled.
    out.resize(i);
    std::vector<uint32_t> text;
    text.reserve(units - i);
    for (; i < units; ++i) {
        uint32_t u = static_cast<uint32_t>(utf16[2 * i] << 8 | utf16[2 * i + 1]);
        // The bound on i keeps a high surrogate in last place from reading past the name. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const uint32_t low = static_cast<uint32_t>(utf16[2 * i + 2] << 8 | utf16[2 * i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A joined pair is at least 0x10000, so only unpaired halves are caught here.
        if (u >= 0xD800 && u < 0xE000) {
            u = kReplacement;
        } else if (u == '/') {
            u = ':';
        }
        text.push_back(u);
    }
    // A mark may compose with the ASCII letter before it.
    if (!out.empty()) {
        // For "cafe" followed by U+0301, the "e" moves over and becomes U+00E9. One pop_back
        // removes a whole character because out is still pure ASCII.
        text.insert(text.begin(), static_cast<unsigned char>(out.back()));
        out.pop_back();
    }
    ComposeInPlace(text);
    for (const uint32_t c : text) {
        AppendUtf8CodePoint(out, c);
    }
}

std::string DecodeMacRoman(const uint8_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // A '/' stays as it is here, unlike in HFS Plus names.
        AppendUtf8CodePoint(out, text[i] < 0x80 ? text[i] : kMacRomanHigh[text[i] - 0x80]);
    }
    return out;
}

} // namespace hfs
