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

// Moves the finished report file to the first free name from baseName; name
// receives it.
bool PlaceUnderFreeName(HANDLE file, const CKwString& baseName, CKwString& name) {
    char* buffer = name.GetBuffer(kReportNameBufferSize);
    const bool placed = PlaceReportFile(file, baseName, buffer) != 0;
    name.ReleaseBuffer();
    return placed;
}

// The file the decoder writes the report into: created by the library under
// an unpredictable temporary name, handed to the decoder, and moved into
// place by the library only once it holds a whole report. Until then it is
// marked for deletion, so that it goes with the last handle, the library's
// or the decoder's, should the library's process end first.
class ReportDraft {
public:
    bool Create() {
        char path[MAX_PATH];
        m_file = CreateTemporaryReportFile(g_captureFolder, GENERIC_READ | GENERIC_WRITE | DELETE,
                                           FILE_ATTRIBUTE_NORMAL, path);
        return m_file.IsValid() && MarkForDeletion(true);
    }
    ReportDraft() = default;
    ReportDraft(const ReportDraft&) = delete;
    ReportDraft& operator=(const ReportDraft&) = delete;
    ~ReportDraft() { Remove(); }
    HANDLE Get() const { return m_file.Get(); }
    bool IsWhole() const { return m_file.IsValid() && IsWholeReportFile(m_file.Get()); }
    // Moves it to the first free name from baseName; name receives it.
    bool Place(const CKwString& baseName, CKwString& name) {
        if (!MarkForDeletion(false)) {
            return false;
        }
        if (!PlaceUnderFreeName(m_file.Get(), baseName, name)) {
            MarkForDeletion(true);
            return false;
        }
        m_file.Reset();
        return true;
    }
    void Remove() {
        if (m_file) {
            MarkForDeletion(true);
            m_file.Reset();
        }
    }

private:
    bool MarkForDeletion(bool mark) {
        FILE_DISPOSITION_INFO dispose = {static_cast<BOOLEAN>(mark)};
        return SetFileInformationByHandle(m_file.Get(), FileDispositionInfo, &dispose,
                                          sizeof dispose) != FALSE;
    }

    kw::UniqueFile m_file;
};

// True when the decoder says it wrote the report and the draft, which only
// the library and the decoder held, has a report's whole form.
bool DecoderReportIsWhole(const DecoderRun& run, const ReportDraft& draft) {
    return run.outcome == DecoderOutcome::Ended && DecoderWroteReport(run.exitCode) &&
           draft.IsWhole();
}

// Probes for a free report name from baseName into name (the name the
// decoder's command line carries); name is left as it was when there is none.
bool ProbeFreeName(const CKwString& baseName, CKwString& name) {
    char* buffer = name.GetBuffer(kReportNameBufferSize);
    const bool found = FindFreeReportName(g_captureFolder, baseName, buffer) != 0;
    name.ReleaseBuffer();
    return found;
}

// Writes the bad-image document and moves it to the first free name from
// baseName. name receives the name used.
bool PlaceBadImageDocument(const CKwString& baseName, uint64_t imageSize, int errorMode,
                           CKwString& name) {
    CKwTextBuffer text(1024, 0);
    AppendBadImageDocument(text, imageSize, errorMode);
    ReportFileWriter writer;
    if (!writer.Begin(g_captureFolder) || !AppendAnsiReport(writer, text.GetText()) ||
        !writer.Seal()) {
        return false;
    }
    const bool placed = PlaceUnderFreeName(writer.File(), baseName, name);
    if (placed) {
        writer.Release();
    }
    return placed;
}

// Where an image kept out of the sweeps' way goes: NAME<ending>, then
// NAME.1<ending> ... NAME.9<ending>, then MRV<16 hex digits from the
// system's random generator><ending>, which nobody can take in advance and
// which fits whatever the image's name's length.
constexpr int kKeptNameAttempts = 10;
constexpr int kUnpredictableKeptNameAttempts = 16;

bool KeepAside(const CaptureFolderHandle& folder, CaptureFile& image, const wchar_t* wideName,
               const wchar_t* ending) {
    for (int attempt = 0; attempt < kKeptNameAttempts + kUnpredictableKeptNameAttempts; ++attempt) {
        wchar_t kept[kFileNameBufferSize];
        int length = -1;
        if (attempt == 0) {
            length = _snwprintf(kept, kFileNameBufferSize, L"%ls%ls", wideName, ending);
        } else if (attempt < kKeptNameAttempts) {
            length = _snwprintf(kept, kFileNameBufferSize, L"%ls.%d%ls", wideName, attempt, ending);
        } else {
            uint64_t unpredictable = 0;
            if (!UnpredictableValue(unpredictable)) {
                return false;
            }
            length = _snwprintf(kept, kFileNameBufferSize, L"MRV%08X%08X%ls",
                                unsigned(unpredictable >> 32), unsigned(unpredictable), ending);
        }
        if (length < 0 || length >= int(kFileNameBufferSize)) {
            continue; // too long for this form: a shorter one follows
        }
        if (image.RenameTo(folder, kept)) {
            return true;
        }
    }
    return false;
}

// Images that were decoded and reported but could not be moved out of the
// sweeps' way: later sweeps of this process pass them over instead of
// decoding them again. Bounded; the file's identity, not its name, counts.
class ReportedImages {
public:
    void Add(const BY_HANDLE_FILE_INFORMATION& info) {
        const kw::SrwExclusiveGuard guard(m_lock);
        if (m_ids.size() < kMost) {
            m_ids.push_back(IdOf(info));
        }
    }
    bool Contains(const BY_HANDLE_FILE_INFORMATION& info) {
        const kw::SrwExclusiveGuard guard(m_lock);
        const Id id = IdOf(info);
        for (const Id& known : m_ids) {
            if (known.volume == id.volume && known.index == id.index) {
                return true;
            }
        }
        return false;
    }

private:
    struct Id {
        DWORD volume;
        uint64_t index;
    };
    static Id IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
        return {info.dwVolumeSerialNumber,
                uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    }
    static constexpr size_t kMost = 4096;
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::vector<Id> m_ids;
};
ReportedImages g_reportedImages;

// What becomes of an image after its decoder run.
enum class Disposal {
    DeleteUnlessSaved, // a report lists it whole: deleted unless "ISOSave" is set
    KeepUndecoded,     // decoding would fail again: out of the sweeps' way, ISOSave or not
    KeepEvidence,      // the listing misses part of it: kept, ISOSave or not
    KeepName,          // the decoder never ran: a later sweep may yet decode it
};

struct ImageRoad {
    bool decoderReport; // the decoder's report stands; otherwise a bad-image document replaces it
    int badImageMode;   // the document's mode, when it replaces the decoder's report
    Disposal disposal;
};

// The decoder's own bad-image document (exit code "no volume") stands like a
// listing, but nothing was listed, so the image stays as evidence. A draft
// that is not whole is not known to be a report: it is removed.
constexpr ImageRoad kListedRoad = {true, 0, Disposal::DeleteUnlessSaved};
constexpr ImageRoad kEvidenceRoad = {true, 0, Disposal::KeepEvidence};
constexpr ImageRoad kNoVolumeRoad = {true, 0, Disposal::KeepUndecoded};
constexpr ImageRoad kNoReportRoad = {false, kBadImageNoReport, Disposal::KeepUndecoded};
constexpr ImageRoad kTimedOutRoad = {false, kBadImageTimedOut, Disposal::KeepUndecoded};
constexpr ImageRoad kNotStartedRoad = {false, kBadImageDecoderNotStarted, Disposal::KeepName};

ImageRoad RoadOf(const DecoderRun& run, bool reportIsWhole) {
    if (reportIsWhole) {
        if (run.exitCode == kDecoderExitNoVolume) {
            return kNoVolumeRoad;
        }
        return DecoderListingLeavesDataOut(run.exitCode) ? kEvidenceRoad : kListedRoad;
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

// Endings of images kept out of the sweeps' way (neither ends in ISO or RAW).
constexpr wchar_t kUndecodedEnding[] = L".undecoded";
constexpr wchar_t kEvidenceEnding[] = L".evidence";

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
    case Disposal::KeepEvidence:
        BY_HANDLE_FILE_INFORMATION identity;
        if (!KeepAside(folder, image, wideName,
                       disposal == Disposal::KeepUndecoded ? kUndecodedEnding : kEvidenceEnding) &&
            GetFileInformationByHandle(image.Get(), &identity)) {
            g_reportedImages.Add(identity);
        }
        return kStatusNotDeleted;
    case Disposal::KeepName:
        break;
    }
    return ReadIsoSave() != 0 ? kStatusHandled : kStatusNotDeleted;
}

// A capture the sweep took up but cannot report: the host is told, with the
// name its report would have had, and the capture stays as it is.
void NotifyUnreported(const CKwString& baseName) {
    NotifyHost(kStatusNoFreeName, baseName);
}

// Decodes the held image (or a raw burn's data track) into a report moved to
// the first free name from its file name; false when no report stands, and
// the host has then been told (status 3). name receives the report's name,
// road what becomes of the image.
bool DecodeImage(const CaptureFile& image, const char* fileName, const CKwString& drive,
                 CKwString& name, ImageRoad& road) {
    CKwString baseName(fileName);
    baseName.Append(".xml");
    name = baseName;
    ReportDraft draft;
    if (!IsBareReportName(baseName) || !ProbeFreeName(baseName, name) || !draft.Create()) {
        NotifyUnreported(baseName);
        return false;
    }
    const DecoderRun run =
        LaunchImageDecoder(g_captureFolder, fileName, name, drive, image.Get(), draft.Get());
    road = RoadOf(run, DecoderReportIsWhole(run, draft));
    const bool placed = road.decoderReport
                            ? draft.Place(baseName, name)
                            : (draft.Remove(), PlaceBadImageDocument(baseName, image.Size(),
                                                                     road.badImageMode, name));
    if (!placed) {
        NotifyUnreported(baseName); // a later sweep tries again
    }
    return placed;
}

void HandleImage(const CaptureFolderHandle& folder, const wchar_t* wideName, const char* fileName,
                 const CKwString& drive) {
    // Held until the image is disposed of: nobody can swap, rename or delete
    // it meanwhile, and the decoder reads this very handle.
    CaptureFile image;
    if (!image.Open(folder, wideName, GENERIC_READ | DELETE, FILE_SHARE_READ)) {
        if (!image.RefusedAsNoFile()) {
            CKwString baseName(fileName);
            baseName.Append(".xml");
            NotifyUnreported(baseName);
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION identity = {};
    if (GetFileInformationByHandle(image.Get(), &identity) && g_reportedImages.Contains(identity)) {
        return; // decoded and reported before; its rename away failed
    }
    CKwString name;
    ImageRoad road{};
    if (DecodeImage(image, fileName, drive, name, road)) {
        NotifyHost(DisposeOf(folder, image, wideName, road.disposal), name);
    }
}

// A temporary report file whose writer is gone. A living writer holds its
// file unshared until it is moved into place (by its handle), so a file this
// open can take is in nobody's use: a crashed writer's, or one planted there.
void RemoveAbandonedTemporary(const CaptureFolderHandle& folder, const wchar_t* wideName) {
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
    CKwString baseName;             // the audio report's first choice of name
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
        return; // told already; a later sweep decodes it again
    }
    const Disposal disposal = inAudioReport ? track.road.disposal : Disposal::KeepName;
    NotifyHost(DisposeOf(folder, track.file, track.wideName.c_str(), disposal), track.report);
}

void HandleTrack(const CaptureFolderHandle& folder, const wchar_t* wideName, const char* fileName,
                 AudioReport& report, Tracks& tracks, const CKwString& drive) {
    CKwString baseName(fileName);
    baseName.Append(".xml");
    DataTrack track;
    if (!track.file.Open(folder, wideName, GENERIC_READ | DELETE, FILE_SHARE_READ)) {
        if (!track.file.RefusedAsNoFile()) {
            NotifyUnreported(baseName);
        }
        return;
    }
    // Decoded before the audio report's name is looked for: the track's own
    // name goes to its own listing.
    const bool data = HoldsDataSectors(track.file);
    if (data) {
        track.wideName = wideName;
        track.reportStands = DecodeImage(track.file, fileName, drive, track.report, track.road);
    }
    if (!tracks.started) {
        CKwString probed(baseName);
        if (!IsBareReportName(baseName) || !ProbeFreeName(baseName, probed)) {
            NotifyUnreported(baseName);
        } else {
            report.StartAudioReport();
            tracks.started = true;
            tracks.baseName = baseName;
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
                       const CKwString& drive) {
    report.CloseAudioReport(drive);
    ReportFileWriter writer;
    CKwString name(tracks.baseName);
    const bool placed = writer.Begin(g_captureFolder) &&
                        AppendAnsiReport(writer, report.text.GetText()) && writer.Seal() &&
                        PlaceUnderFreeName(writer.File(), tracks.baseName, name);
    if (placed) {
        writer.Release();
    }
    for (DataTrack& track : tracks.data) {
        DisposeOfDataTrack(folder, track, placed);
    }
    tracks.data.clear();
    if (!placed) {
        NotifyUnreported(tracks.baseName); // every track stays for the next sweep
        return;
    }
    for (CaptureFile& track : tracks.files) {
        if (ReadIsoSave() == 0) {
            track.Delete();
        }
    }
    tracks.files.clear();
    NotifyHost(kStatusHandled, name);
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
    do {
        constexpr DWORD kNotAPlainFile =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        char fileName[kFileNameBufferSize];
        if ((entry.dwFileAttributes & kNotAPlainFile) != 0 ||
            !AnsiFileNameOf(entry.cFileName, fileName)) {
            continue;
        }
        if (IsTemporaryReportName(fileName)) {
            RemoveAbandonedTemporary(folder, entry.cFileName);
            continue;
        }
        switch (KindOf(fileName)) {
        case CaptureKind::Image:
            HandleImage(folder, entry.cFileName, fileName, drive);
            break;
        case CaptureKind::Track:
            HandleTrack(folder, entry.cFileName, fileName, report, tracks, drive);
            break;
        case CaptureKind::Other:
            break;
        }
    } while (FindNextFileW(find.Get(), &entry));

    if (tracks.started) {
        FinishAudioReport(folder, report, tracks, drive);
    }
    return 1;
}
