#include "report/xml_escape.h"

#include <cstdint>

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

void AppendXmlAttributeEscaped(std::string& out, std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        uint32_t cp = 0;
        const size_t len = WellFormedLength(s + i, n - i, cp);
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        char escape[8];
        switch (ClassifyXmlAttributeCharacter(cp, escape)) {
        case XmlCharacter::Itself:
            out.append(utf8.data() + i, len);
            break;
        case XmlCharacter::Escaped:
            out += escape;
            break;
        case XmlCharacter::NotXml:
            out += kReplacement;
            break;
        }
        i += len;
    }
}

size_t XmlAttributeEscapedLength(std::string_view utf8) {
    // The escaper itself, so that the two can never disagree.
    std::string escaped;
    AppendXmlAttributeEscaped(escaped, utf8);
    return escaped.size();
}
