// A C++ host's view of the interface.
#include <windows.h>
#include "cdaudit.h"

#include <type_traits>

// Pins the header's constants and function types at compile time, so a change to them stops the
// build.
static_assert(CDAUDIT_STARTUP_MESSAGE_SIZE == 256);
static_assert(CDAUDIT_STATUS_HANDLED == 0 && CDAUDIT_STATUS_NOT_DELETED == 2 &&
              CDAUDIT_STATUS_NO_FREE_NAME == 3);
static_assert(
    std::is_same_v<decltype(&MorvoLoadISOXML), int(__cdecl*)(const char*, int, char**, int*)>);
static_assert(std::is_same_v<ReportCallback, void(__cdecl*)(int, const char*)>);

int HostUsesInterfaceCpp() {
    // A lambda without captures converts to a plain function pointer.
    ReportCallback callback = [](int, const char*) {};
    return callback != nullptr;
}
