#pragma once
#include <string>
#include <string_view>

// Escapes UTF-8 text for an XML attribute value: & < > " ' as entities, control
// characters that XML 1.0 allows (tab, LF, CR) as &#xNN;, others and invalid
// UTF-8 as U+FFFD. No Win32 in it.
void AppendXmlAttributeEscaped(std::string& out, std::string_view utf8);
