#pragma once

constexpr int kReportNameBufferSize = 1024;
constexpr int kMaxReportNameProbes = 3000;

// Finds a report name that no file in folder has: the base name, else
// "MRV%05X.iso.xml" fallbacks. 1 and the name copied into result (if given);
// 0 with result untouched.
extern "C" int __cdecl FindFreeReportName(const char* folder, const char* baseName, char* result);
