#include "config/driver_query.h"

#include <windows.h>

#include "core/unique_handle.h"

int __cdecl QueryBurningDrive(char* drive) {
    kw::UniqueFile device(CreateFileW(kDriverDevicePath, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!device)
        return 0;
    // The answer goes through a local byte so that the caller's byte changes
    // only when the driver really delivered one; a success without a byte
    // must not pass for a drive.
    char answer = 0;
    DWORD returned = 0;
    const BOOL answered = DeviceIoControl(device.Get(), kBurningDriveControlCode, nullptr, 0,
                                          &answer, sizeof(answer), &returned, nullptr);
    if (!answered || returned != sizeof(answer))
        return 0;
    *drive = answer;
    return 1;
}
