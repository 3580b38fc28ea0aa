#include "exports/cdaudit_exports.h"

#include "capture/host_notification.h"
#include "config/capture_folder.h"

#include <windows.h>

extern "C" int __cdecl SweepGivingReasons() {
    if (!CaptureFolderIsSet()) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    if (IsNotifyingThread()) {
        SetLastError(ERROR_POSSIBLE_DEADLOCK); // a sweep can't wait for itself
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    if (MorvoProcessNewISOImage() == 1) {
        return 1;
    }
    // The folder could not be walked; most refusals carry the system's reason.
    if (GetLastError() == ERROR_SUCCESS) {
        SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return 0;
}
