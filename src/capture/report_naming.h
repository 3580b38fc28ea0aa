#pragma once
#include <windows.h>

constexpr int kReportNameBufferSize = 1024;
constexpr int kMaxReportNameProbes = 3000;

// Finds a report name that no file in folder has: the base name, else
// "MRV%05X.iso.xml" fallbacks. 1 and the name copied into result (if given);
// 0 with result untouched.
extern "C" int __cdecl FindFreeReportName(const char* folder, const char* baseName, char* result);

// Moves a finished report, open with DELETE access, to the first name of the
// base name's sequence (the base name, then the fallbacks) that is free at
// the moment of the move: a name taken meanwhile only sends it to the next.
// 1 and the name in result (at least kReportNameBufferSize bytes); 0 with
// result untouched when every name is taken or the move fails otherwise.
int PlaceReportFile(HANDLE file, const char* baseName, char* result);
