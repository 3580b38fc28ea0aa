#include "report/xml_escape.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed UTF-8 sequence at s[0..n), 0 when ill-formed
// (overlong forms, surrogates and values past U+10FFFF included).
size_t WellFormedLength(const unsigned char* s, size_t n, uint32_t& cp) {
    const unsigned char b = s[0];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

} // namespace

XmlCharacter ClassifyXmlAttributeCharacter(uint32_t cp, char (&escape)[8]) {
    const char* entity = nullptr;
    switch (cp) {
    case '&':
        entity = "&amp;";
        break;
    case '<':
        entity = "&lt;";
        break;
    case '>':
        entity = "&gt;";
        break;
    case '"':
        entity = "&quot;";
        break;
    case '\'':
        entity = "&apos;";
        break;
    default:
        if (cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x7F && cp <= 0x9F)) {
            // Allowed but would be normalised away or lost as raw characters.
            static const char hex[] = "0123456789ABCDEF";
            escape[0] = '&';
            escape[1] = '#';
            escape[2] = 'x';
            escape[3] = hex[(cp >> 4) & 0xF];
            escape[4] = hex[cp & 0xF];
            escape[5] = ';';
            escape[6] = '\0';
            return XmlCharacter::Escaped;
        }
        // Not characters of XML 1.0 at all, not even as references.
        return cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF ? XmlCharacter::NotXml
                                                         : XmlCharacter::Itself;
    }
    size_t i = 0;
    for (; entity[i] != '\0'; ++i) {
        escape[i] = entity[i];
    }
    escape[i] = '\0';
    return XmlCharacter::Escaped;
}

namespace {

// Bytes that stand for themselves whatever surrounds them.
constexpr auto kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x7F; ++b) {
        plain[b] = b != '&' && b != '<' && b != '>' && b != '"' && b != '\'';
    }
    return plain;
}();

// The rule above over utf8, passed on to emit(text, length) in pieces: text
// that stands as itself goes out in runs, not a character at a time.
template <typename Emit> void EscapeAttribute(std::string_view utf8, Emit&& emit) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t plain = 0; // where the run not yet passed on begins
    size_t i = 0;
    while (i < n) {
        if (kPlainByte[s[i]]) {
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t len = WellFormedLength(s + i, n - i, cp);
        char escape[8];
        const XmlCharacter kind =
            len == 0 ? XmlCharacter::NotXml : ClassifyXmlAttributeCharacter(cp, escape);
        if (kind == XmlCharacter::Itself) {
            i += len;
            continue;
        }
        emit(utf8.data() + plain, i - plain);
        if (kind == XmlCharacter::Escaped) {
            emit(escape, std::char_traits<char>::length(escape));
        } else {
            emit(kReplacement, sizeof kReplacement - 1);
        }
        i += len == 0 ? 1 : len;
        plain = i;
    }
    emit(utf8.data() + plain, n - plain);
}

} // namespace

void AppendXmlAttributeEscaped(std::string& out, std::string_view utf8) {
    EscapeAttribute(utf8, [&out](const char* text, size_t length) { out.append(text, length); });
}

char* WriteXmlAttributeEscaped(char* out, std::string_view utf8) {
    EscapeAttribute(utf8, [&out](const char* text, size_t length) {
        std::memcpy(out, text, length);
        out += length;
    });
    return out;
}

size_t XmlAttributeEscapedLength(std::string_view utf8) {
    // Most names need no escaping: they are counted without the escaper.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t plain = 0;
    while (plain < utf8.size() && kPlainByte[s[plain]]) {
        ++plain;
    }
    // The rest by the escaper itself, so that the two can never disagree; a
    // plain byte is a whole character, so the rest starts on one.
    size_t total = plain;
    EscapeAttribute(utf8.substr(plain), [&total](const char*, size_t length) { total += length; });
    return total;
}
