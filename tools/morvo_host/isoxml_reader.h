#pragma once
// Reads a report file's text with Windows' own XML reader (XmlLite, loaded
// from the system folder at first use) into a ReportDocument. Refuses
// document type declarations, and bounds what a report may make it hold.
#include "report_document.h"

#include <cstddef>
#include <string>
#include <string_view>

struct IsoXmlLimits {
    size_t maxBytes = 64u << 20;  // the report's whole text
    size_t maxEntries = 2000000;  // directories and files together
    unsigned maxElementDepth = 8; // a report nests four deep
};

// True with document filled when text is a whole, well-formed report of the
// known form; false with reason (plain words, with no text from the report
// in them) otherwise, and document then says nothing.
bool ReadIsoXml(std::string_view text, const IsoXmlLimits& limits, ReportDocument& document,
                std::string& reason);
