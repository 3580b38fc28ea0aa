#include "exports/cdaudit_exports.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "decoder/image/decoder_exit_codes.h"
#include "capture/decoder_launch.h"
#include "capture/host_notification.h"
#include "capture/report_naming.h"
#include "config/capture_file.h"
#include "config/capture_folder.h"
#include "config/driver_query.h"
#include "config/file_name_rule.h"
#include "config/settings.h"
#include "core/kw_string.h"
#include "core/unique_handle.h"
#include "decoder/image/raw_sector_format.h"
#include "report/audio_report.h"
#include "report/bad_image_document.h"
#include "report/report_file.h"

namespace {

// Held for a whole sweep, so the listener and a host thread never take up the
// same captures. The owner lets a sweep started from inside the host's
// callback refuse instead of deadlocking its own thread.
SRWLOCK g_sweepLock = SRWLOCK_INIT;
std::atomic<DWORD> g_sweepOwner{0};

// A bad-image document whose name was taken between the search and the move
// looks for the next free name, a few times at most.
constexpr int kBadImageNameAttempts = 4;
// Names tried for an image kept as evidence: NAME.undecoded, NAME.1.undecoded ...
constexpr int kUndecodedNameAttempts = 10;

// Marks the owning thread while the lock is held; the mark goes before the
// guard member releases the lock.
class SweepLock {
public:
    SweepLock() : m_guard(g_sweepLock) { g_sweepOwner.store(GetCurrentThreadId()); }
    SweepLock(const SweepLock&) = delete;
    SweepLock& operator=(const SweepLock&) = delete;
    ~SweepLock() { g_sweepOwner.store(0); }

private:
    kw::SrwExclusiveGuard m_guard;
};

enum class CaptureKind { Image, Track, Other };

CaptureKind KindOf(const char* name) {
    const size_t length = std::strlen(name);
    if (length < 3) {
        return CaptureKind::Other;
    }
    const char* tail = name + length - 3;
    if (_stricmp(tail, "ISO") == 0) {
        return CaptureKind::Image;
    }
    if (_stricmp(tail, "RAW") == 0) {
        return CaptureKind::Track;
    }
    return CaptureKind::Other;
}

// True when the file under the reserved name is the decoder's whole report:
// the decoder said it wrote it, and the checked open finds a plain file of
// the folder with a report's form.
bool DecoderReportIsWhole(const CaptureFolderHandle& folder, const DecoderRun& run,
                          const char* reportName) {
    if (run.outcome != DecoderOutcome::Ended || !DecoderWroteReport(run.exitCode)) {
        return false;
    }
    wchar_t wide[kFileNameBufferSize];
    CaptureFile report;
    return WideFileNameOf(reportName, wide) &&
           report.Open(folder, wide, GENERIC_READ, FILE_SHARE_READ) &&
           IsWholeReportFile(report.Get());
}

// Reserves the first free report name from baseName into name; name is left
// as it was when there is none.
bool ReserveFreeName(const CKwString& baseName, CKwString& name) {
    char* buffer = name.GetBuffer(kReportNameBufferSize);
    const bool found = FindFreeReportName(g_captureFolder, baseName, buffer) != 0;
    name.ReleaseBuffer();
    return found;
}

// Writes the bad-image document under the first free name from baseName,
// leaving whatever holds a taken name as it is. name receives the name used.
bool WriteBadImageUnderFreeName(const CKwString& baseName, uint64_t imageSize, int errorMode,
                                CKwString& name) {
    for (int attempt = 0; attempt < kBadImageNameAttempts; ++attempt) {
        if (!ReserveFreeName(baseName, name)) {
            return false;
        }
        CKwString path(g_captureFolder);
        path.Append(name);
        if (WriteBadImageReport(path, imageSize, errorMode)) {
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

// Renames an image the decoder could not list to NAME.undecoded (or
// NAME.N.undecoded when that is taken): it ends in neither ISO nor RAW, so
// later sweeps leave it, and an administrator finds it by that ending.
bool KeepUndecoded(const CaptureFolderHandle& folder, CaptureFile& image, const wchar_t* wideName) {
    for (int attempt = 0; attempt < kUndecodedNameAttempts; ++attempt) {
        wchar_t kept[kFileNameBufferSize];
        const int length =
            attempt == 0
                ? _snwprintf(kept, kFileNameBufferSize, L"%ls.undecoded", wideName)
                : _snwprintf(kept, kFileNameBufferSize, L"%ls.%d.undecoded", wideName, attempt);
        if (length < 0 || length >= int(kFileNameBufferSize)) {
            return false;
        }
        if (image.RenameTo(folder, kept)) {
            return true;
        }
    }
    return false;
}

// What becomes of an image after its decoder run.
enum class Disposal {
    DeleteUnlessSaved, // a report lists it: deleted unless "ISOSave" is set
    KeepUndecoded,     // decoding would fail again: out of the sweeps' way, ISOSave or not
    KeepName,          // the decoder never ran: a later sweep may yet decode it
};

struct ImageRoad {
    bool decoderReport; // the decoder's report stands; otherwise a bad-image document replaces it
    int badImageMode;   // the document's mode, when it replaces the decoder's report
    Disposal disposal;
};

// The decoder's own bad-image document (exit code "no volume") stands like a
// listing, but nothing was listed, so the image stays as evidence. Whatever
// lies under the reserved name when the report is not whole is not known to
// be the decoder's: it is neither used, changed nor deleted.
constexpr ImageRoad kListedRoad = {true, 0, Disposal::DeleteUnlessSaved};
constexpr ImageRoad kNoVolumeRoad = {true, 0, Disposal::KeepUndecoded};
constexpr ImageRoad kNoReportRoad = {false, kBadImageNoReport, Disposal::KeepUndecoded};
constexpr ImageRoad kTimedOutRoad = {false, kBadImageTimedOut, Disposal::KeepUndecoded};
constexpr ImageRoad kNotStartedRoad = {false, kBadImageDecoderNotStarted, Disposal::KeepName};

ImageRoad RoadOf(const DecoderRun& run, bool reportIsWhole) {
    if (reportIsWhole) {
        return run.exitCode == kDecoderExitNoVolume ? kNoVolumeRoad : kListedRoad;
    }
    switch (run.outcome) {
    case DecoderOutcome::TimedOut:
        return kTimedOutRoad;
    case DecoderOutcome::NotStarted:
        return kNotStartedRoad;
    case DecoderOutcome::Ended:
        break;
    }
    return kNoReportRoad;
}

// Disposes of the image as the road says and returns the host's status for it.
int DisposeOf(const CaptureFolderHandle& folder, CaptureFile& image, const wchar_t* wideName,
              Disposal disposal) {
    switch (disposal) {
    case Disposal::DeleteUnlessSaved:
        if (ReadIsoSave() != 0) {
            return kStatusHandled;
        }
        return image.Delete() ? kStatusHandled : kStatusNotDeleted;
    case Disposal::KeepUndecoded:
        KeepUndecoded(folder, image, wideName);
        return kStatusNotDeleted;
    case Disposal::KeepName:
        break;
    }
    return ReadIsoSave() != 0 ? kStatusHandled : kStatusNotDeleted;
}

// Decodes the held image (or a raw burn's data track) into a report under a
// free name from its file name; false when no report stands. name receives
// the report's name, road what becomes of the image.
bool DecodeImage(const CaptureFolderHandle& folder, const CaptureFile& image, const char* fileName,
                 const CKwString& drive, CKwString& name, ImageRoad& road) {
    CKwString baseName(fileName);
    baseName.Append(".xml");
    if (!IsBareReportName(baseName)) {
        return false;
    }
    name = baseName;
    if (!ReserveFreeName(baseName, name)) {
        NotifyHost(kStatusNoFreeName, baseName);
        return false;
    }

    const DecoderRun run = LaunchImageDecoder(g_captureFolder, fileName, name, drive);
    road = RoadOf(run, DecoderReportIsWhole(folder, run, name));
    // Without a report on disk nobody is told: a later sweep tries again.
    return road.decoderReport ||
           WriteBadImageUnderFreeName(baseName, image.Size(), road.badImageMode, name);
}

void HandleImage(const CaptureFolderHandle& folder, const wchar_t* wideName, const char* fileName,
                 const CKwString& drive) {
    // Held until the image is disposed of: nobody can swap, rename or delete
    // it meanwhile, and the decoder (which shares deletion) reads this file.
    CaptureFile image;
    if (!image.Open(folder, wideName, GENERIC_READ | DELETE, FILE_SHARE_READ)) {
        return;
    }
    CKwString name;
    ImageRoad road{};
    if (DecodeImage(folder, image, fileName, drive, name, road)) {
        NotifyHost(DisposeOf(folder, image, wideName, road.disposal), name);
    }
}

bool ProcessIsRunning(uint32_t processId) {
    const kw::UniqueProcess process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process) {
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to open
    }
    return WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// A temporary report file whose writer died before moving it into place. A
// living writer holds its file unshared until the move, and its process id
// is in the name, so neither a running decoder's nor this process's own
// temporary files are ever taken.
void RemoveAbandonedTemporary(const CaptureFolderHandle& folder, const wchar_t* wideName,
                              const char* fileName) {
    const uint32_t writer = TemporaryReportWriter(fileName);
    if (writer == GetCurrentProcessId() || ProcessIsRunning(writer)) {
        return;
    }
    CaptureFile temporary;
    if (temporary.Open(folder, wideName, DELETE, 0)) {
        temporary.Delete();
    }
}

// A raw burn's track that holds data sectors (a burned .bin): decoded like
// an image, and disposed of only once both its report and the audio report
// stand.
struct DataTrack {
    CaptureFile file;
    std::wstring wideName;
    bool reportStands = false;
    CKwString report;
    ImageRoad road{};
};

struct Tracks {
    bool started = false;
    std::vector<CaptureFile> files; // named by the report, deleted once it is written
    std::vector<DataTrack> data;    // named by the audio report too
};

// True when the track's first sectors carry sync and headers (or mode 2
// subheaders): data, not audio samples.
bool HoldsDataSectors(const CaptureFile& track) {
    std::vector<uint8_t> start(RawRecognitionBytes());
    OVERLAPPED at = {};
    DWORD read = 0;
    if (!ReadFile(track.Get(), start.data(), static_cast<DWORD>(start.size()), &read, &at) &&
        GetLastError() != ERROR_HANDLE_EOF) {
        return false;
    }
    return RecogniseRawSectors(start.data(), read, track.Size()) != RawSectorLayout::None;
}

// Tells the host of a data track's report once the track's fate is known:
// as its listing says when the audio report names it too, else kept under
// its name for a later sweep.
void DisposeOfDataTrack(const CaptureFolderHandle& folder, DataTrack& track, bool inAudioReport) {
    if (!track.reportStands) {
        return; // a later sweep decodes it again
    }
    const Disposal disposal = inAudioReport ? track.road.disposal : Disposal::KeepName;
    NotifyHost(DisposeOf(folder, track.file, track.wideName.c_str(), disposal), track.report);
}

void HandleTrack(const CaptureFolderHandle& folder, const wchar_t* wideName, const char* fileName,
                 AudioReport& report, Tracks& tracks, CKwString& audioName,
                 const CKwString& drive) {
    DataTrack track;
    if (!track.file.Open(folder, wideName, GENERIC_READ | DELETE, FILE_SHARE_READ)) {
        return;
    }
    // Decoded before the audio report's name is looked for: the track's own
    // name goes to its own listing.
    const bool data = HoldsDataSectors(track.file);
    if (data) {
        track.wideName = wideName;
        track.reportStands =
            DecodeImage(folder, track.file, fileName, drive, track.report, track.road);
    }
    if (!tracks.started) {
        CKwString baseName(fileName);
        baseName.Append(".xml");
        if (!IsBareReportName(baseName)) {
            return;
        }
        if (!ReserveFreeName(baseName, audioName)) {
            NotifyHost(kStatusNoFreeName, baseName);
        } else {
            report.StartAudioReport();
            tracks.started = true;
        }
    }
    // A track the report could not take stays: only what the report names
    // may be deleted once it is written.
    const bool entered = tracks.started && report.AddTrackEntry(track.file.Get());
    if (data && entered) {
        tracks.data.push_back(std::move(track));
    } else if (data) {
        DisposeOfDataTrack(folder, track, false);
    } else if (entered) {
        tracks.files.push_back(std::move(track.file));
    }
}

void FinishAudioReport(const CaptureFolderHandle& folder, AudioReport& report, Tracks& tracks,
                       const CKwString& drive, const CKwString& audioName) {
    report.CloseAudioReport(drive);
    const bool written = report.WriteReportFile(g_captureFolder, audioName) != 0;
    for (DataTrack& track : tracks.data) {
        DisposeOfDataTrack(folder, track, written);
    }
    tracks.data.clear();
    if (!written) {
        return; // every track stays for the next sweep
    }
    for (CaptureFile& track : tracks.files) {
        if (ReadIsoSave() == 0) {
            track.Delete();
        }
    }
    tracks.files.clear();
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

    // A folder that turned into a link since start-up is not walked.
    CaptureFolderHandle folder;
    if (!folder.Open(g_captureFolder)) {
        return 0;
    }
    wchar_t pattern[MAX_PATH + 2];
    const size_t folderLength = std::wcslen(folder.Path());
    if (folderLength + 2 > sizeof pattern / sizeof pattern[0]) {
        return 0;
    }
    std::wmemcpy(pattern, folder.Path(), folderLength);
    pattern[folderLength] = L'*';
    pattern[folderLength + 1] = L'\0';

    // Wide enumeration: the ANSI one maps look-alike characters (a fullwidth
    // backslash) to separators, so a name could reach outside the folder.
    WIN32_FIND_DATAW entry;
    const kw::UniqueFind find(FindFirstFileW(pattern, &entry));
    if (!find.IsValid()) {
        return 0;
    }
    CKwString audioName;

    do {
        constexpr DWORD kNotAPlainFile =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        char fileName[kFileNameBufferSize];
        if ((entry.dwFileAttributes & kNotAPlainFile) != 0 ||
            !AnsiFileNameOf(entry.cFileName, fileName)) {
            continue;
        }
        if (IsTemporaryReportName(fileName)) {
            RemoveAbandonedTemporary(folder, entry.cFileName, fileName);
            continue;
        }
        switch (KindOf(fileName)) {
        case CaptureKind::Image:
            HandleImage(folder, entry.cFileName, fileName, drive);
            break;
        case CaptureKind::Track:
            HandleTrack(folder, entry.cFileName, fileName, report, tracks, audioName, drive);
            break;
        case CaptureKind::Other:
            break;
        }
    } while (FindNextFileW(find.Get(), &entry));

    if (tracks.started) {
        FinishAudioReport(folder, report, tracks, drive, audioName);
    }
    return 1;
}
