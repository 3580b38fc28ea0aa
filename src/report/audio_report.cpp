#include "report/audio_report.h"

#include "report/report_file.h"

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

} // namespace

void FormatSize(uint64_t size, char (&out)[21]) {
    char digits[21];
    int count = 0;
    do {
        digits[count++] = char('0' + size % 10);
        size /= 10;
    } while (size != 0);
    for (int i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    out[count] = '\0';
}

const ReportClock& SystemReportClock() {
    static const SystemClock clock;
    return clock;
}

CKwString FormatReportTime(const SYSTEMTIME& time) {
    CKwString text;
    text.Format("%04d-%02d-%02d %02d:%02d:%02d", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
    return text;
}

AudioReport::AudioReport(const ReportClock& clock)
    : text(kGrowthStep, kRecordMinimumCapacity), m_clock(&clock) {}

void AudioReport::StartAudioReport() {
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

bool AudioReport::AddTrackEntry(const char* path) {
    // Opening always: a track that vanished since the sweep saw it is
    // recreated empty and still gets its entry.
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        return false;
    }
    FILETIME creation;
    SYSTEMTIME created;
    if (!m_clock->CreationTime(file.Get(), &creation) ||
        !FileTimeToSystemTime(&creation, &created)) {
        return false;
    }
    CKwString timeText = FormatReportTime(created);

    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) {
        return false;
    }
    const uint64_t currentSize = uint64_t(size.QuadPart);
    const uint64_t trackSize =
        currentSize > previousSize ? currentSize - previousSize : currentSize;

    ++trackCount;
    previousSize = currentSize;

    char sizeText[21];
    FormatSize(trackSize, sizeText);
    CKwString line;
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
        text.Append(drive);
        text.Append("\"/>\n");
        text.Append("</destination>\n");
    }
    text.Append("</ISOXML>\n");
}

int AudioReport::WriteReportFile(const char* folder, const char* name) const {
    CKwString path(folder);
    path.Append(name != nullptr ? name : "");
    return WriteAnsiReport(path, text.GetText());
}
