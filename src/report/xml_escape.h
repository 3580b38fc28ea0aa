#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Escapes UTF-8 text for an XML attribute value: & < > " ' as entities, control
// characters that XML 1.0 allows (tab, LF, CR) as &#xNN;, others and invalid
// UTF-8 as U+FFFD. No Win32 in it.
void AppendXmlAttributeEscaped(std::string& out, std::string_view utf8);

enum class XmlCharacter {
    Itself,  // stands as it is
    Escaped, // written as the entity or character reference given (ASCII)
    NotXml,  // no character of XML 1.0, not even as a reference: U+FFFD instead
};

// The rule above for one character (a Unicode code point), so that text kept
// in another encoding is escaped the same way.
XmlCharacter ClassifyXmlAttributeCharacter(uint32_t cp, char (&escape)[8]);

// Writes what AppendXmlAttributeEscaped would append at out, which has room
// for kXmlEscapedBytesPerByte bytes per byte of utf8; returns the end.
constexpr size_t kXmlEscapedBytesPerByte = 6; // "&quot;", "&#x09;"
char* WriteXmlAttributeEscaped(char* out, std::string_view utf8);

// The length AppendXmlAttributeEscaped would add for utf8.
size_t XmlAttributeEscapedLength(std::string_view utf8);
