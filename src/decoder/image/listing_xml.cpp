#include "decoder/image/listing_xml.h"

#include "report/xml_escape.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTimeLength = 19;    // "YYYY-MM-DD hh:mm:ss"
constexpr size_t kMaxTimeLength = 80; // printf's form of any fields
constexpr size_t kMaxNumberLength = 20;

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
        char text[kMaxTimeLength];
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

// The decimal digits of value at out; returns the end.
char* WriteNumber(char* out, uint64_t value) {
    char digits[kMaxNumberLength];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; at < sizeof digits; ++at) {
        *out++ = digits[at];
    }
    return out;
}

template <size_t N> char* Put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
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

char* ListingXmlWriter::WriteTime(char* out, const std::optional<DiscTime>& time) {
    auto same = [](const DiscTime& a, const DiscTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
    };
    if (time.has_value() != m_lastTime.has_value() || (time && !same(*time, *m_lastTime))) {
        m_lastTime = time;
        m_lastTimeText.clear();
        AppendDiscTime(m_lastTimeText, time);
    }
    if (m_lastTimeText.size() == kTimeLength) {
        std::memcpy(out, m_lastTimeText.data(), kTimeLength);
        return out + kTimeLength;
    }
    std::memcpy(out, m_lastTimeText.data(), m_lastTimeText.size());
    return out + m_lastTimeText.size();
}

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
    // Written in place, each piece of known length copied inline: piece by
    // piece appends cost a call into the C library each (Wine's copies short
    // runs a byte at a time).
    static constexpr char kOpen[] = "<file name=\"", kSize[] = "\" size=\"", kTime[] = "\" time=\"",
                          kClose[] = "\"/>\n";
    const size_t at = m_text.size();
    m_text.resize(at + sizeof kOpen + file.name.size() * kXmlEscapedBytesPerByte + sizeof kSize +
                  kMaxNumberLength + sizeof kTime + kMaxTimeLength + sizeof kClose);
    char* p = m_text.data() + at;
    p = Put(p, kOpen);
    p = WriteXmlAttributeEscaped(p, file.name);
    p = Put(p, kSize);
    p = WriteNumber(p, file.size);
    p = Put(p, kTime);
    p = WriteTime(p, file.time);
    p = Put(p, kClose);
    m_text.resize(static_cast<size_t>(p - m_text.data()));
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
