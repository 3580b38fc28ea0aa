#pragma once

constexpr const wchar_t kDriverDevicePath[] = L"\\\\.\\morvoctr";
constexpr unsigned long kBurningDriveControlCode = 0x83502040; // type 0x8350, function 0x810

// Asks the capture driver for the burning drive's character. Non-zero when the
// driver answered with its byte; 0 (byte untouched) otherwise.
extern "C" int __cdecl QueryBurningDrive(char* drive);
