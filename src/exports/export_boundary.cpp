// The DLL's export table points here (see cdaudit.def): each export runs the
// library's function of the same name behind a boundary that no exception
// crosses, and leaves a reason in the thread's last error when it fails. A
// C++ exception can't pass through a host's frames (the 32-bit DLL unwinds
// with its own tables), so exhausted memory becomes the export's failure
// value with ERROR_NOT_ENOUGH_MEMORY.
#include "exports/cdaudit_exports.h"

#include <windows.h>

#include <new>
#include <type_traits>

#include "core/kw_exception.h"

namespace {

template <class Call> int Guarded(Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const CKwMemoryException&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        // Nothing else is raised inside the library; should a host's callback
        // throw through a sweep, it ends here too.
        SetLastError(ERROR_INTERNAL_ERROR);
    }
    return 0;
}

} // namespace

extern "C" {

int __cdecl CdauditExportStartup(char* message, int messageSize) {
    return Guarded([&] {
        if (MRVStartup(message, messageSize) == 1)
            return 1;
        SetLastError(messageSize < CDAUDIT_STARTUP_MESSAGE_SIZE ? ERROR_INSUFFICIENT_BUFFER
                                                                : ERROR_NOT_READY);
        return 0;
    });
}

int __cdecl CdauditExportStartListener(ReportCallback callback) {
    return Guarded([&] { return MorvoStartListener(callback); });
}

int __cdecl CdauditExportStopListener() {
    return Guarded([] { return MorvoStopListener(); });
}

int __cdecl CdauditExportProcessNewISOImage() {
    return Guarded([] { return SweepGivingReasons(); });
}

int __cdecl CdauditExportLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                    int* lengthOut) {
    return Guarded([&] { return MorvoLoadISOXML(reportName, encodeBase64, textOut, lengthOut); });
}

int __cdecl CdauditExportDeleteISOXML(const char* reportName) {
    return Guarded([&] { return MorvoDeleteISOXML(reportName); });
}

} // extern "C"

static_assert(std::is_same_v<decltype(&CdauditExportStartup), decltype(&MRVStartup)>);
static_assert(std::is_same_v<decltype(&CdauditExportStartListener), decltype(&MorvoStartListener)>);
static_assert(std::is_same_v<decltype(&CdauditExportStopListener), decltype(&MorvoStopListener)>);
static_assert(
    std::is_same_v<decltype(&CdauditExportProcessNewISOImage), decltype(&MorvoProcessNewISOImage)>);
static_assert(std::is_same_v<decltype(&CdauditExportLoadISOXML), decltype(&MorvoLoadISOXML)>);
static_assert(std::is_same_v<decltype(&CdauditExportDeleteISOXML), decltype(&MorvoDeleteISOXML)>);
