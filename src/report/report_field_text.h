#pragma once
#include <cstdint>
#include <windows.h>

#include "core/kw_string.h"

// The texts every report writes its times and sizes in: the audio report and
// the bad-image document share them.

// "YYYY-MM-DD hh:mm:ss", the time text of every report.
CKwString FormatReportTime(const SYSTEMTIME& time);

// Unsigned decimal text of a file size; sizes below 2 GiB read exactly as
// "%d" prints them.
void FormatSize(uint64_t size, char (&out)[21]);
