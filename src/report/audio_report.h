#pragma once
#include <cstdint>
#include <windows.h>
#include "core/kw_text_buffer.h"

// Where an audio report takes its clocks from. Production uses GetSystemTime
// and the track file's GetFileTime; tests set fixed times (Wine cannot set a
// file's creation time on Linux file systems).
class ReportClock {
public:
    virtual ~ReportClock() = default;
    virtual SYSTEMTIME Now() const = 0;                                    // UTC
    virtual bool CreationTime(HANDLE file, FILETIME* creation) const = 0; // of an open track
};
const ReportClock& SystemReportClock();

// The audio report of one sweep.
struct AudioReport {
    explicit AudioReport(const ReportClock& clock = SystemReportClock());

    void StartAudioReport();
    bool AddTrackEntry(const char* path);
    // Appends the closing lines; drive is empty or one character.
    void CloseAudioReport(const char* drive);
    int WriteReportFile(const char* folder, const char* name) const;

    CKwTextBuffer text;
    int32_t trackCount = 0;
    uint64_t previousSize = 0;

private:
    const ReportClock* m_clock;
};
