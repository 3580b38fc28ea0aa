#pragma once
#include <cstdint>

#include "core/kw_string.h"

enum class DecoderOutcome {
    Ended,      // the decoder's process ended; its exit code says how
    NotStarted, // no absolute local install folder, one or a MORVO.exe that users may
                // change, or the process could not be created
    TimedOut,   // "DecoderTimeout" ran out; the decoder was terminated
};

struct DecoderRun {
    DecoderOutcome outcome;
    uint32_t exitCode; // GetExitCodeProcess, when the outcome is Ended
};

// Starts <install folder>\MORVO.exe <image>,<report>[,<drive>] (nothing quoted)
// with folder as its current directory, inside a job object that ends it
// with the library's process and caps its memory at "DecoderMemoryLimit",
// and waits for its process to end, at most "DecoderTimeout" seconds; a
// decoder still running then is terminated. The install folder must be an
// absolute local path (X:\...) that users may not change, nor MORVO.exe in
// it, else the decoder is not started.
DecoderRun LaunchImageDecoder(const char* folder, const char* imageName, const char* reportName,
                              const CKwString& drive);

// True for a path of the form X:\... (X a letter): no UNC, no \\?\ form, no
// relative or drive-relative path.
bool IsAbsoluteLocalPath(const char* path);
