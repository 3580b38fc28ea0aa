/*
 * Assembles an XML listing of tracks in memory and hands it to the report writer. The calls append
 * to one text, so they must run in order: StartAudioReport, AddTrackEntry for each track,
 * CloseAudioReport, then WriteReportFile. Track numbers and sizes depend on trackCount and
 * previousSize, which StartAudioReport leaves as they are. Times come from a ReportClock, so they
 * can be fixed from outside.
 */
#include "report/audio_report.h"

#include "core/kw_string_w.h"
#include "report/report_field_text.h"
#include "report/report_file.h"
#include "report/xml_escape.h"

namespace {

constexpr uint32_t kGrowthStep = 1024;
constexpr uint32_t kRecordMinimumCapacity = 0x100000;

class SystemClock : public ReportClock {
public:
    SYSTEMTIME Now() const override {
        SYSTEMTIME now;
        GetSystemTime(&now);
        return now;
    }
    bool CreationTime(HANDLE file, FILETIME* creation) const override {
        return GetFileTime(file, creation, nullptr, nullptr) != FALSE;
    }
};

// The drive arrives as ANSI text and the document is assembled in ANSI, so
// it is escaped character by character with the listing's rule; a character
// XML can't hold becomes U+FFFD as a reference, which any code page carries.
void AppendEscapedAnsiAttribute(CKwTextBuffer& text, const CKwString& value) {
    const CKwStringW wide(value.GetLength() != 0 && value.GetString()[0] != '\0' ? value.GetString()
                                                                                 : nullptr);
    const wchar_t* units = wide.GetString();
    for (int i = 0; i < wide.GetLength(); ++i) {
        // A surrogate pair is one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        // At the last unit the look ahead meets the terminator.
        const int count = IS_HIGH_SURROGATE(units[i]) && IS_LOW_SURROGATE(units[i + 1]) ? 2 : 1;
        const uint32_t cp = count == 2 ? 0x10000 + ((uint32_t(units[i]) - 0xD800) << 10) +
                                             (uint32_t(units[i + 1]) - 0xDC00)
                                       : units[i];
        char escape[8];
        switch (ClassifyXmlAttributeCharacter(cp, escape)) {
        case XmlCharacter::Itself: {
            char ansi[8];
            const int length = WideCharToMultiByte(CP_ACP, 0, units + i, count, ansi,
                                                   sizeof ansi - 1, nullptr, nullptr);
            // One byte of the buffer is held back for this zero. A failed conversion returns 0 and
            // so appends nothing.
            ansi[length > 0 ? length : 0] = '\0';
            text.Append(ansi);
            break;
        }
        case XmlCharacter::Escaped:
            text.Append(escape);
            break;
        case XmlCharacter::NotXml:
            text.Append("&#xFFFD;");
            break;
        }
        // Steps over the low half of a pair; the loop's own increment takes the other unit.
        i += count - 1;
    }
}

} // namespace

const ReportClock& SystemReportClock() {
    static const SystemClock clock;
    return clock;
}

// The clock is kept by address, so it must outlive the report.
AudioReport::AudioReport(const ReportClock& clock)
    : text(kGrowthStep, kRecordMinimumCapacity), m_clock(&clock) {}

void AudioReport::StartAudioReport() {
    // The clock is read once, so the volume dates and the directory's time agree.
    CKwString timeText = FormatReportTime(m_clock->Now());

    CKwTextBuffer fresh(kGrowthStep, 0);
    fresh.Append("<ISOXML>\n");
    text = fresh;

    CKwString line;
    text.Append("<ISOHeader>\n");
    line.Format("<VolumeCreationDateAndTime param=\"%s\" />\n", timeText.GetString());
    text.Append(line);
    line.Format("<VolumeModificationDateAndTime param=\"%s\" />\n", timeText.GetString());
    text.Append(line);
    text.Append("</ISOHeader>\n");
    text.Append("<dir>\n");
    line.Format("<directory name=\"Audio or raw data\" time=\"%s\">\n", timeText.GetString());
    text.Append(line);
}

bool AudioReport::AddTrackEntry(HANDLE track) {
    if (track == INVALID_HANDLE_VALUE || track == nullptr) {
        return false;
    }
    FILETIME creation;
    SYSTEMTIME created;
    // Everything that can fail comes before the counters and the text change, so a refused track
    // leaves no gap in the numbering.
    if (!m_clock->CreationTime(track, &creation) || !FileTimeToSystemTime(&creation, &created)) {
        return false;
    }
    CKwString timeText = FormatReportTime(created);

    LARGE_INTEGER size;
    if (!GetFileSizeEx(track, &size) || size.QuadPart < 0) {
        return false;
    }
    const uint64_t currentSize = uint64_t(size.QuadPart);
    // A size above the previous one is taken as a running total. Sizes of 100, 250 and 80 give
    // tracks of 100, 150 and 80, since 80 is not above 250 and counts whole.
    const uint64_t trackSize =
        currentSize > previousSize ? currentSize - previousSize : currentSize;

    ++trackCount;
    previousSize = currentSize;

    char sizeText[21];
    FormatSize(trackSize, sizeText);
    CKwString line;
    // The precision pads to two digits and doesn't cut longer numbers: Track01, Track12, Track100.
    line.Format("<file name=\"Track%.2d\" size=\"%s\" time=\"%s\"/>\n", int(trackCount), sizeText,
                timeText.GetString());
    text.Append(line);
    return true;
}

void AudioReport::CloseAudioReport(const CKwString& drive) {
    text.Append("</directory>\n");
    text.Append("</dir>\n");
    if (drive.GetLength() != 0) {
        text.Append("<destination>\n");
        text.Append("<drive name=\"");
        AppendEscapedAnsiAttribute(text, drive);
        text.Append("\"/>\n");
        text.Append("</destination>\n");
    }
    text.Append("</ISOXML>\n");
}

// Folder and name are joined as they are, so the folder must bring its own trailing backslash.
int AudioReport::WriteReportFile(const char* folder, const char* name) const {
    CKwString path(folder);
    path.Append(name != nullptr ? name : "");
    return WriteAnsiReport(path, text.GetText());
}
