#include "report_form.h"

#include "report/report_file.h"
#include "report/xml_escape.h"

#include <algorithm>
#include <cstdint>

namespace {

// Walks the text against the lines the writers would write, one at a time.
class FormMatch {
public:
    explicit FormMatch(std::string_view text) : m_text(text) {}

    // Lines the writers would write next; on a difference, stops at the
    // start of the line that differs.
    bool Line(const std::string& expected) {
        size_t at = m_at;
        size_t lineStart = m_at;
        for (const char c : expected) {
            if (at < m_text.size() && m_text[at] == c) {
                ++at;
            } else if (c == ' ' && IsLineBreakOrTab(at)) {
                at += 6;
            } else {
                m_at = lineStart;
                return false;
            }
            if (c == '\n') {
                lineStart = at;
            }
        }
        m_at = at;
        return true;
    }
    bool AtEnd() const { return m_at == m_text.size(); }
    // The line, from 1, where the text first leaves the form.
    size_t LineNumber() const {
        return 1 + static_cast<size_t>(
                       std::count(m_text.begin(), m_text.begin() + static_cast<long>(m_at), '\n'));
    }

private:
    // Wine's XML reader turns these references in a value into spaces, as
    // if they were the characters themselves (Windows' keeps them), so the
    // value read back holds a space where the writers wrote one of them.
    bool IsLineBreakOrTab(size_t at) const {
        const std::string_view reference = m_text.substr(at, 6);
        return reference == "&#x09;" || reference == "&#x0A;" || reference == "&#x0D;";
    }

    std::string_view m_text;
    size_t m_at = 0;
};

std::string Escaped(std::string_view value) {
    std::string out;
    AppendXmlAttributeEscaped(out, value);
    return out;
}

std::string ParamLine(const char* element, const std::string& value) {
    return "<" + std::string(element) + " param=\"" + Escaped(value) + "\" />\n";
}

std::string FileLine(const ReportFileEntry& file, const std::string& size) {
    return "<file name=\"" + Escaped(file.name) + "\" size=\"" + size + "\" time=\"" +
           Escaped(file.time) + "\"/>\n";
}

// Bad-image documents of earlier versions wrote sizes as signed 32-bit
// numbers; the reader keeps their unsigned reading.
std::string SignedSize(uint64_t size) {
    return size >= 0x80000000u && size <= 0xFFFFFFFFu ? "-" + std::to_string(0x100000000ull - size)
                                                      : std::string();
}

// Returns the first line number that differs, or 0 when the text is the form.
size_t FirstDifference(std::string_view text, const ReportDocument& document) {
    FormMatch match(text);
    const auto line = [&](const std::string& expected) { return match.Line(expected); };
    if (!line(std::string(kXmlDeclaration) + "<ISOXML>\n<ISOHeader>\n") ||
        (document.hasVolumeIdentifier &&
         !line(ParamLine("VolumeIdentifier", document.volumeIdentifier))) ||
        (!document.creationTime.empty() &&
         !line(ParamLine("VolumeCreationDateAndTime", document.creationTime))) ||
        (!document.modificationTime.empty() &&
         !line(ParamLine("VolumeModificationDateAndTime", document.modificationTime))) ||
        !line("</ISOHeader>\n<dir>\n")) {
        return match.LineNumber();
    }
    for (const ReportDirectory& directory : document.directories) {
        if (!line("<directory name=\"" + Escaped(directory.name) + "\" time=\"" +
                  Escaped(directory.time) + "\">\n")) {
            return match.LineNumber();
        }
        const bool badImage = directory.name == kBadImageDirectoryName;
        for (const ReportFileEntry& file : directory.files) {
            if (!line(FileLine(file, std::to_string(file.size))) &&
                !(badImage && !SignedSize(file.size).empty() &&
                  line(FileLine(file, SignedSize(file.size))))) {
                return match.LineNumber();
            }
        }
        if (!line("</directory>\n")) {
            return match.LineNumber();
        }
    }
    if (!line("</dir>\n") ||
        (document.hasDrive && !line("<destination>\n<drive name=\"" + Escaped(document.drive) +
                                    "\"/>\n</destination>\n")) ||
        !line("</ISOXML>\n") || !match.AtEnd()) {
        return match.LineNumber();
    }
    return 0;
}

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD hh:mm:ss", or all zeros for a time not recorded.
bool IsWritersTime(const std::string& time) {
    if (time.size() != 19 || time[4] != '-' || time[7] != '-' || time[10] != ' ' ||
        time[13] != ':' || time[16] != ':') {
        return false;
    }
    const std::string_view t = time;
    for (const size_t at : {0, 5, 8, 11, 14, 17}) {
        if (!IsDigits(t.substr(at, at == 0 ? 4 : 2))) {
            return false;
        }
    }
    if (time == "0000-00-00 00:00:00") {
        return true;
    }
    const int month = std::stoi(time.substr(5, 2));
    const int day = std::stoi(time.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && time.substr(11, 2) < "24" &&
           time.substr(14, 2) < "60" && time.substr(17, 2) < "61";
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// What the writers' kinds of report hold: a data disc's listing, an audio
// burn's tracks, or a bad-image document, each with its own header.
std::string DescribeUnusualContent(const ReportDocument& document) {
    bool audio = false;
    bool badImage = false;
    for (const ReportDirectory& directory : document.directories) {
        audio = audio || directory.name == kAudioDirectoryName;
        badImage = badImage || directory.name == kBadImageDirectoryName;
        if (!StartsWith(directory.name, "\\") && directory.name != kAudioDirectoryName &&
            directory.name != kBadImageDirectoryName &&
            !StartsWith(directory.name, kIncompleteListingPrefix) &&
            !StartsWith(directory.name, kUnlistedDataPrefix)) {
            return "a folder's name is no path from the disc's root";
        }
        if (!IsWritersTime(directory.time)) {
            return "a time is not of the form YYYY-MM-DD hh:mm:ss";
        }
        for (const ReportFileEntry& file : directory.files) {
            if (!IsWritersTime(file.time)) {
                return "a time is not of the form YYYY-MM-DD hh:mm:ss";
            }
        }
    }
    for (const std::string* time : {&document.creationTime, &document.modificationTime}) {
        if (!time->empty() && !IsWritersTime(*time)) {
            return "a time is not of the form YYYY-MM-DD hh:mm:ss";
        }
    }
    const bool times = !document.creationTime.empty() && !document.modificationTime.empty();
    if ((audio || badImage) && document.directories.size() != 1) {
        return "it mixes an audio burn or an unreadable image with other folders";
    }
    if (badImage && (document.hasVolumeIdentifier || !document.creationTime.empty() ||
                     !document.modificationTime.empty() || document.hasDrive)) {
        return "an unreadable image's document holds no header or drive";
    }
    if (audio && (document.hasVolumeIdentifier || !times)) {
        return "an audio burn's report gives its times and no volume name";
    }
    if (!audio && !badImage && (!document.hasVolumeIdentifier || !times)) {
        return "a data disc's report gives its volume name and times";
    }
    return std::string();
}

} // namespace

std::string DescribeUnusualForm(std::string_view text, const ReportDocument& document) {
    const size_t line = FirstDifference(text, document);
    if (line != 0) {
        return "from line " + std::to_string(line) +
               " on, its text differs from the form they write";
    }
    return DescribeUnusualContent(document);
}
