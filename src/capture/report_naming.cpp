#include "capture/report_naming.h"

#include <cstring>
#include <windows.h>

#include "capture/report_name_rule.h"
#include "core/kw_string.h"
#include "core/unique_handle.h"
#include "report/report_file.h"

int __cdecl FindFreeReportName(const char* folder, const char* baseName, char* result) {
    CKwString candidate(baseName);
    const int32_t seed = FallbackNameSeed(baseName);
    for (int probe = 1;; ++probe) {
        // A name that can't fit the caller's buffer can't be handed back.
        if (candidate.GetLength() >= kReportNameBufferSize) {
            return 0;
        }
        CKwString path(folder);
        path.Append(candidate);
        kw::UniqueFile probeFile(
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (probeFile.IsValid()) {
            probeFile.Reset();
            if (result != nullptr) {
                memcpy(result, candidate.GetString(), size_t(candidate.GetLength()) + 1);
            }
            return 1;
        }
        if (GetLastError() != ERROR_FILE_EXISTS || probe == kMaxReportNameProbes) {
            return 0;
        }
        char fallback[kFallbackNameSize];
        FormatFallbackName(seed, probe, fallback);
        candidate = CKwString(fallback);
    }
}
