#include "decoder/image/listing_xml.h"

#include "report/xml_escape.h"

#include <cstdio>

std::string FormatDiscTime(const std::optional<DiscTime>& time) {
    const DiscTime t = time.value_or(DiscTime{});
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

namespace {

void AppendParamLine(std::string& out, const char* element, std::string_view value) {
    out += '<';
    out += element;
    out += " param=\"";
    AppendXmlAttributeEscaped(out, value);
    out += "\" />\n";
}

} // namespace

std::string BuildListingDocument(const DiscListing& listing, std::string_view driveUtf8) {
    std::string out;
    size_t estimate = 512;
    for (const DiscDirectory& dir : listing.directories) {
        estimate += dir.path.size() + 64;
        for (const DiscFile& file : dir.files) {
            estimate += file.name.size() + 72;
        }
    }
    out.reserve(estimate);
    out += "<ISOXML>\n<ISOHeader>\n";
    AppendParamLine(out, "VolumeIdentifier", listing.volumeIdentifier);
    AppendParamLine(out, "VolumeCreationDateAndTime", FormatDiscTime(listing.creationTime));
    AppendParamLine(out, "VolumeModificationDateAndTime", FormatDiscTime(listing.modificationTime));
    out += "</ISOHeader>\n<dir>\n";
    for (const DiscDirectory& dir : listing.directories) {
        out += "<directory name=\"";
        AppendXmlAttributeEscaped(out, dir.path);
        out += "\" time=\"";
        out += FormatDiscTime(dir.time);
        out += "\">\n";
        for (const DiscFile& file : dir.files) {
            out += "<file name=\"";
            AppendXmlAttributeEscaped(out, file.name);
            out += "\" size=\"";
            out += std::to_string(file.size);
            out += "\" time=\"";
            out += FormatDiscTime(file.time);
            out += "\"/>\n";
        }
        out += "</directory>\n";
    }
    // Hosts read only directory elements, so the gap is reported as one.
    if (listing.Incomplete()) {
        out += "<directory name=\"INCOMPLETE LISTING: ";
        AppendXmlAttributeEscaped(out, DescribeListingGaps(listing.gaps));
        out += "\" time=\"0000-00-00 00:00:00\">\n</directory>\n";
    }
    out += "</dir>\n";
    if (!driveUtf8.empty()) {
        out += "<destination>\n<drive name=\"";
        AppendXmlAttributeEscaped(out, driveUtf8);
        out += "\"/>\n</destination>\n";
    }
    out += "</ISOXML>\n";
    return out;
}
