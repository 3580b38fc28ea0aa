#include "capture/report_naming.h"

#include <cstring>
#include <windows.h>

#include "capture/report_name_rule.h"
#include "core/kw_string.h"
#include "core/unique_handle.h"
#include "report/report_file.h"

namespace {

// Offers the base name, then its fallbacks, to take until it takes one (1,
// the name copied into result when given) or fails for a reason other than
// takenError, or the sequence ends (0, result untouched).
template <class Take>
int TakeFirstFreeName(const char* baseName, DWORD takenError, char* result, Take take) {
    CKwString candidate(baseName);
    const int32_t seed = FallbackNameSeed(baseName);
    for (int probe = 1;; ++probe) {
        // A name that can't fit the caller's buffer can't be handed back.
        if (candidate.GetLength() >= kReportNameBufferSize) {
            return 0;
        }
        if (take(candidate)) {
            if (result != nullptr) {
                memcpy(result, candidate.GetString(), size_t(candidate.GetLength()) + 1);
            }
            return 1;
        }
        if (GetLastError() != takenError || probe == kMaxReportNameProbes) {
            return 0;
        }
        char fallback[kFallbackNameSize];
        FormatFallbackName(seed, probe, fallback);
        candidate = CKwString(fallback);
    }
}

} // namespace

int __cdecl FindFreeReportName(const char* folder, const char* baseName, char* result) {
    return TakeFirstFreeName(baseName, ERROR_FILE_EXISTS, result, [&](const CKwString& name) {
        CKwString path(folder);
        path.Append(name);
        // Created and removed again at once: nothing holds the name afterwards.
        const kw::UniqueFile probe(
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        return probe.IsValid();
    });
}

int PlaceReportFile(HANDLE file, const char* baseName, char* result) {
    return TakeFirstFreeName(baseName, ERROR_ALREADY_EXISTS, result,
                             [&](const CKwString& name) { return RenameOpenFile(file, name); });
}
