#include "decoder/image/listing_xml.h"

#include "report/xml_escape.h"

#include <cstdio>

namespace {

// Numbers written digit by digit: the C library's formatting costs more than
// the rest of a file's element (most of all under Wine's msvcrt).
void AppendDigits(std::string& out, int value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

void AppendDiscTime(std::string& out, const std::optional<DiscTime>& time) {
    const DiscTime t = time.value_or(DiscTime{});
    auto two = [](int v) { return v >= 0 && v <= 99; };
    if (t.year < 0 || t.year > 9999 || !two(t.month) || !two(t.day) || !two(t.hour) ||
        !two(t.minute) || !two(t.second)) {
        char text[80];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        out += text;
        return;
    }
    AppendDigits(out, t.year, 4);
    out += '-';
    AppendDigits(out, t.month, 2);
    out += '-';
    AppendDigits(out, t.day, 2);
    out += ' ';
    AppendDigits(out, t.hour, 2);
    out += ':';
    AppendDigits(out, t.minute, 2);
    out += ':';
    AppendDigits(out, t.second, 2);
}

void AppendNumber(std::string& out, uint64_t value) {
    char digits[20];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(digits + at, sizeof digits - at);
}

} // namespace

std::string FormatDiscTime(const std::optional<DiscTime>& time) {
    std::string text;
    AppendDiscTime(text, time);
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
    AppendDiscTime(m_text, time);
    m_text += "\">\n";
    Pass(false);
}

void ListingXmlWriter::File(const DiscFile& file) {
    m_text += "<file name=\"";
    AppendXmlAttributeEscaped(m_text, file.name);
    m_text += "\" size=\"";
    AppendNumber(m_text, file.size);
    m_text += "\" time=\"";
    AppendDiscTime(m_text, file.time);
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
