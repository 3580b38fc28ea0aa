#pragma once
#include "capture/host_notification.h"

constexpr const char kDriverEventName[] = "MorvoISO";

extern "C" int __cdecl MorvoStartListener(ReportCallback callback);
extern "C" int __cdecl MorvoStopListener();
