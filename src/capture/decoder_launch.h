#pragma once
#include "core/kw_string.h"

enum class DecoderOutcome {
    Ended,      // the decoder's primary thread ended
    NotStarted, // the process could not be created
    TimedOut,   // "DecoderTimeout" ran out; the decoder was terminated
};

// Starts <install folder>\MORVO.exe <image>,<report>[,<drive>] (nothing quoted)
// with folder as its current directory and waits for its primary thread to end,
// at most "DecoderTimeout" seconds; a decoder still running then is terminated.
DecoderOutcome LaunchImageDecoder(const char* folder, const char* imageName, const char* reportName,
                                  const CKwString& drive);
