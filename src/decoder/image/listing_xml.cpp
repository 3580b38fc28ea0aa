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

// Text is passed on in pieces of about this size: few writes, little held.
constexpr size_t kPieceBytes = 64 * 1024;

void AppendParamLine(std::string& out, const char* element, std::string_view value) {
    out += '<';
    out += element;
    out += " param=\"";
    AppendXmlAttributeEscaped(out, value);
    out += "\" />\n";
}

} // namespace

void ListingXmlWriter::Pass(bool all) {
    if ((all || m_text.size() >= kPieceBytes) && !m_text.empty()) {
        if (!m_failed && !m_out(m_text)) {
            m_failed = true;
        }
        m_text.clear();
    }
}

void ListingXmlWriter::Header(const std::string& volumeIdentifier,
                              const std::optional<DiscTime>& creationTime,
                              const std::optional<DiscTime>& modificationTime) {
    m_headerSent = true;
    m_text += "<ISOXML>\n<ISOHeader>\n";
    AppendParamLine(m_text, "VolumeIdentifier", volumeIdentifier);
    AppendParamLine(m_text, "VolumeCreationDateAndTime", FormatDiscTime(creationTime));
    AppendParamLine(m_text, "VolumeModificationDateAndTime", FormatDiscTime(modificationTime));
    m_text += "</ISOHeader>\n<dir>\n";
}

void ListingXmlWriter::BeginDirectory(const std::string& path,
                                      const std::optional<DiscTime>& time) {
    m_text += "<directory name=\"";
    AppendXmlAttributeEscaped(m_text, path);
    m_text += "\" time=\"";
    m_text += FormatDiscTime(time);
    m_text += "\">\n";
    Pass(false);
}

void ListingXmlWriter::File(const DiscFile& file) {
    m_text += "<file name=\"";
    AppendXmlAttributeEscaped(m_text, file.name);
    m_text += "\" size=\"";
    m_text += std::to_string(file.size);
    m_text += "\" time=\"";
    m_text += FormatDiscTime(file.time);
    m_text += "\"/>\n";
    Pass(false);
}

void ListingXmlWriter::EndDirectory() {
    m_text += "</directory>\n";
    Pass(false);
}

bool ListingXmlWriter::Finish(const DiscListing& listing, std::string_view driveUtf8) {
    if (!m_headerSent) {
        Header(listing.volumeIdentifier, listing.creationTime, listing.modificationTime);
    }
    // Hosts read only directory elements, so the gap is reported as one.
    if (listing.Incomplete()) {
        m_text += "<directory name=\"INCOMPLETE LISTING: ";
        AppendXmlAttributeEscaped(m_text, DescribeListingGaps(listing.gaps));
        m_text += "\" time=\"0000-00-00 00:00:00\">\n</directory>\n";
    }
    m_text += "</dir>\n";
    if (!driveUtf8.empty()) {
        m_text += "<destination>\n<drive name=\"";
        AppendXmlAttributeEscaped(m_text, driveUtf8);
        m_text += "\"/>\n</destination>\n";
    }
    m_text += "</ISOXML>\n";
    Pass(true);
    return !m_failed;
}

std::string BuildListingDocument(const DiscListing& listing, std::string_view driveUtf8) {
    std::string out;
    ListingXmlWriter writer([&out](std::string_view piece) {
        out += piece;
        return true;
    });
    writer.Header(listing.volumeIdentifier, listing.creationTime, listing.modificationTime);
    for (const DiscDirectory& dir : listing.directories) {
        writer.BeginDirectory(dir.path, dir.time);
        for (const DiscFile& file : dir.files) {
            writer.File(file);
        }
        writer.EndDirectory();
    }
    writer.Finish(listing, driveUtf8);
    return out;
}
