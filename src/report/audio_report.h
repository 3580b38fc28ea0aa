#pragma once
#include <cstdint>
#include <windows.h>
#include "core/kw_string.h"
#include "core/kw_text_buffer.h"

// Where an audio report takes its clocks from. Production uses GetSystemTime
// and the track file's GetFileTime; tests set fixed times (Wine cannot set a
// file's creation time on Linux file systems).
class ReportClock {
public:
    virtual ~ReportClock() = default;
    virtual SYSTEMTIME Now() const = 0;                                   // UTC
    virtual bool CreationTime(HANDLE file, FILETIME* creation) const = 0; // of an open track
};
const ReportClock& SystemReportClock();

// The audio report of one sweep.
struct AudioReport {
    explicit AudioReport(const ReportClock& clock = SystemReportClock());

    // Discards the text and writes the opening up to the directory element.
    void StartAudioReport();
    // One file element for an open track (the sweep's checked handle); false
    // when the track could not be measured, with nothing appended.
    bool AddTrackEntry(HANDLE track);
    // Appends the closing lines. The destination is written whenever the drive
    // string has a character, even a zero byte (which gives an empty name), so
    // it takes the string and not its characters. The drive is escaped as
    // every attribute of a listing is.
    void CloseAudioReport(const CKwString& drive);
    // Writes the document as a new report file folder + name (declaration +
    // UTF-8). Non-zero only when the whole file was written.
    int WriteReportFile(const char* folder, const char* name) const;

    CKwTextBuffer text;
    int32_t trackCount = 0;
    // Full 64-bit sizes, so tracks of 2 GiB or more are measured truthfully.
    uint64_t previousSize = 0;

private:
    const ReportClock* m_clock;
};
