#pragma once

// The host's report callback: status code and bare report file name (valid
// only during the call), C calling convention.
typedef void(__cdecl* ReportCallback)(int status, const char* reportName);

constexpr int kStatusHandled = 0;
constexpr int kStatusNotDeleted = 2;
constexpr int kStatusNoFreeName = 3;

// Process-wide slot; written by MorvoStartListener only while no listener runs.
extern ReportCallback volatile g_reportCallback;

void NotifyHost(int status, const char* reportName);
