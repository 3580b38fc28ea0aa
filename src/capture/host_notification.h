#pragma once

// The host's report callback, ReportCallback, is the public header's.
#include "exports/cdaudit_exports.h"

constexpr int kStatusHandled = 0;
constexpr int kStatusNotDeleted = 2;
constexpr int kStatusNoFreeName = 3;

// Process-wide slot; written by MorvoStartListener only while no listener runs.
extern ReportCallback volatile g_reportCallback;

void NotifyHost(int status, const char* reportName);

// True on the thread that is running the host's callback.
bool IsNotifyingThread();
