#include "page_text.h"

#include <cstdio>

namespace {

// text goes out unescaped, so callers must pass only text without HTML special characters.
void AppendMark(std::string& out, const char* text, bool span) {
    if (span) {
        out += "<span class=\"ctl\">";
    }
    out += "&lt;";
    out += text;
    out += "&gt;";
    if (span) {
        out += "</span>";
    }
}

} // namespace

// The caller must ensure at < text.size(): the lead byte is read without a check, and the length
// test below subtracts at from the size.
char32_t DecodeUtf8(std::string_view text, size_t& at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    // C0 and C1 are left out because they could only begin overlong forms, and leads above F4
    // would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    }
    if (length == 0 || text.size() - at < length) {
        ++at;
        return kInvalidUtf8;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return kInvalidUtf8;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // least rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800. The other tests reject
    // values past U+10FFFF, such as F4 90 80 80, and surrogates.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++at;
        return kInvalidUtf8;
    }
    at += length;
    return c;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
}

bool IsShownAsMark(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void AppendMarkedText(std::string& out, std::string_view utf8, bool markSpans) {
    size_t at = 0;
    while (at < utf8.size()) {
        const size_t start = at;
        const char32_t c = DecodeUtf8(utf8, at);
        if (IsShownAsMark(c)) {
            char mark[16];
            std::snprintf(mark, sizeof mark, "U+%04X", static_cast<unsigned>(c));
            AppendMark(out, mark, markSpans);
        } else if (c == kInvalidUtf8) {
            // One replacement per rejected byte: a cut E2 82 at the end of the text gives two.
            out += "\xEF\xBF\xBD";
        } else {
            AppendHtmlEscaped(out, utf8.substr(start, at - start));
        }
    }
}

void AppendIsolatedName(std::string& out, std::string_view utf8) {
    out += "<bdi>";
    if (utf8.empty()) {
        AppendMark(out, "no name", true);
    } else {
        AppendMarkedText(out, utf8, true);
    }
    out += "</bdi>";
}

std::string FormatCount(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: in 1234567, before the 2
        // (six left) and the 5 (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string CountOf(uint64_t value, const char* one, const char* many) {
    return FormatCount(value) + " " + (value == 1 ? one : many);
}

std::string FormatByteSize(uint64_t bytes) {
    std::string out = CountOf(bytes, "byte", "bytes");
    if (bytes < 1024) {
        return out;
    }
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Tenths of the unit, rounded; a size that rounds up to 1024.0 reads in
    // the next unit instead.
    int unit = 0;
    uint64_t scale = 1024;
    // Dividing bytes instead of multiplying scale keeps the comparison from overflowing. 1,234,567
    // / 1024 is 1205, so scale moves up once to 1 MiB, and the tenths come to 12, "1.2 MiB".
    while (unit + 1 < 6 && bytes / 1024 >= scale) {
        scale *= 1024;
        ++unit;
    }
    // The remainder is below 2^60, so ten times it still fits.
    uint64_t tenths = bytes / scale * 10 + ((bytes % scale) * 10 + scale / 2) / scale;
    // 1,048,575 bytes comes to 10240 tenths of a KiB, which would read "1024.0 KiB"; it becomes 10
    // tenths, "1.0 MiB".
    if (tenths >= 10240 && unit + 1 < 6) {
        ++unit;
        tenths = (tenths + 512) / 1024;
    }
    char figure[48];
    std::snprintf(figure, sizeof figure, " (%llu.%u %s)",
                  static_cast<unsigned long long>(tenths / 10), static_cast<unsigned>(tenths % 10),
                  kUnits[unit]);
    return out + figure;
}

std::string FormatPlayingTime(uint64_t bytes) {
    // Rounding looks at the remainder instead of adding half a second first, which could overflow
    // near the top of the range. 10,672,200 bytes is 60 seconds and exactly half of another, so it
    // reads "1:01".
    const uint64_t seconds = bytes / kCdAudioBytesPerSecond +
                             (bytes % kCdAudioBytesPerSecond >= kCdAudioBytesPerSecond / 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
    return text;
}
