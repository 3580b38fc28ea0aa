#include "capture/capture_sweep.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "capture/decoder_launch.h"
#include "capture/host_notification.h"
#include "capture/report_naming.h"
#include "config/capture_folder.h"
#include "config/driver_query.h"
#include "config/settings.h"
#include "core/kw_string.h"
#include "report/audio_report.h"
#include "report/bad_image_document.h"
#include "report/report_file.h"

namespace {

// Held for a whole sweep, so the listener and a host thread never take up the
// same captures. The owner lets a sweep started from inside the host's
// callback refuse instead of deadlocking its own thread.
SRWLOCK g_sweepLock = SRWLOCK_INIT;
std::atomic<DWORD> g_sweepOwner{0};

class SweepLock {
public:
    SweepLock() {
        AcquireSRWLockExclusive(&g_sweepLock);
        g_sweepOwner.store(GetCurrentThreadId());
    }
    SweepLock(const SweepLock&) = delete;
    SweepLock& operator=(const SweepLock&) = delete;
    ~SweepLock() {
        g_sweepOwner.store(0);
        ReleaseSRWLockExclusive(&g_sweepLock);
    }
};

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) noexcept : m_handle(handle) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (IsValid()) {
            FindClose(m_handle);
        }
    }
    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }

private:
    HANDLE m_handle;
};

enum class CaptureKind { Image, Track, Other };

CaptureKind KindOf(const CKwString& fullPath) {
    int length = fullPath.GetLength();
    if (length < 3) {
        return CaptureKind::Other;
    }
    const char* tail = fullPath.GetString() + length - 3;
    if (_stricmp(tail, "ISO") == 0) {
        return CaptureKind::Image;
    }
    if (_stricmp(tail, "RAW") == 0) {
        return CaptureKind::Track;
    }
    return CaptureKind::Other;
}

// Status 0 or 2 for an image that may be disposed of; deletion only when a
// report for it is on disk.
int DisposeOfImage(const CKwString& fullPath) {
    if (ReadIsoSave() != 0) {
        return kStatusHandled;
    }
    return DeleteFileA(fullPath) ? kStatusHandled : kStatusNotDeleted;
}

void HandleImage(const char* fileName, const CKwString& fullPath, const CKwString& baseName,
                 const CKwString& drive) {
    CKwString name(baseName);
    char* buffer = name.GetBuffer(kReportNameBufferSize);
    if (!FindFreeReportName(g_captureFolder, baseName, buffer)) {
        name.ReleaseBuffer();
        NotifyHost(kStatusNoFreeName, name);
        return;
    }
    name.ReleaseBuffer();

    DecoderOutcome outcome = LaunchImageDecoder(g_captureFolder, fileName, name, drive);
    CKwString reportPath(g_captureFolder);
    reportPath.Append(name);

    int status = kStatusHandled;
    switch (outcome) {
    case DecoderOutcome::Ended:
        if (!IsWholeReportFile(reportPath)) {
            // Garbage or a cut-off listing would tell the host something untrue.
            DeleteFileA(reportPath);
            if (!WriteBadImageReport(reportPath, fullPath, kBadImageNoReport)) {
                return; // no report on disk: keep the image, a later sweep tries again
            }
        }
        status = DisposeOfImage(fullPath);
        break;
    case DecoderOutcome::TimedOut:
        // What a terminated decoder left behind is not a report.
        DeleteFileA(reportPath);
        if (!WriteBadImageReport(reportPath, fullPath, kBadImageTimedOut)) {
            return;
        }
        status = DisposeOfImage(fullPath);
        break;
    case DecoderOutcome::NotStarted:
        if (!WriteBadImageReport(reportPath, fullPath, kBadImageDecoderNotStarted)) {
            return;
        }
        // Kept for a later sweep once the decoder is back; 2 tells the host it
        // stayed although it would have been deleted.
        status = ReadIsoSave() != 0 ? kStatusHandled : kStatusNotDeleted;
        break;
    }
    NotifyHost(status, name);
}

struct Tracks {
    bool started = false;
    std::vector<CKwString> paths; // named by the report, deleted once it is written
};

void HandleTrack(const CKwString& fullPath, const CKwString& baseName, AudioReport& report,
                 Tracks& tracks, char* audioName) {
    if (!tracks.started) {
        if (!FindFreeReportName(g_captureFolder, baseName, audioName)) {
            NotifyHost(kStatusNoFreeName, baseName);
            return;
        }
        report.StartAudioReport();
        tracks.started = true;
    }
    // A track the report could not take stays: only what the report names
    // may be deleted once it is written.
    if (report.AddTrackEntry(fullPath)) {
        tracks.paths.push_back(fullPath);
    }
}

void FinishAudioReport(AudioReport& report, const Tracks& tracks, const CKwString& drive,
                       const char* audioName) {
    report.CloseAudioReport(drive);
    if (!report.WriteReportFile(g_captureFolder, audioName)) {
        return; // every track stays for the next sweep
    }
    for (const CKwString& path : tracks.paths) {
        if (ReadIsoSave() == 0) {
            DeleteFileA(path);
        }
    }
    NotifyHost(kStatusHandled, audioName);
}

} // namespace

extern "C" int __cdecl MorvoProcessNewISOImage() {
    // Without a folder every path would be relative to the current directory.
    if (!CaptureFolderIsSet()) {
        return 0;
    }
    if (g_sweepOwner.load() == GetCurrentThreadId()) {
        return 0;
    }
    SweepLock lock;

    AudioReport report;
    Tracks tracks;
    CKwString drive;
    char driveByte = 0;
    if (QueryBurningDrive(&driveByte)) {
        drive.Assign(1, &driveByte);
    }

    CKwString pattern(g_captureFolder);
    pattern.Append("*.*");
    WIN32_FIND_DATAA entry;
    FindHandle find(FindFirstFileA(pattern, &entry));
    if (!find.IsValid()) {
        return 0;
    }
    std::vector<char> audioName;
    try {
        audioName.assign(kReportNameBufferSize, '\0');
    } catch (const std::bad_alloc&) {
        return 0;
    }

    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        CKwString fullPath(g_captureFolder);
        fullPath.Append(entry.cFileName);
        CKwString baseName(entry.cFileName);
        baseName.Append(".xml");
        switch (KindOf(fullPath)) {
        case CaptureKind::Image:
            HandleImage(entry.cFileName, fullPath, baseName, drive);
            break;
        case CaptureKind::Track:
            HandleTrack(fullPath, baseName, report, tracks, audioName.data());
            break;
        case CaptureKind::Other:
            break;
        }
    } while (FindNextFileA(find.Get(), &entry));

    if (tracks.started) {
        FinishAudioReport(report, tracks, drive, audioName.data());
    }
    return 1;
}
