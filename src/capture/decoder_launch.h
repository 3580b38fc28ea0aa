#pragma once
#include <cstdint>
#include <windows.h>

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
// With image and report (the held image, the new report file) the decoder
// inherits copies of those two handles and no other, named in its
// environment (decoder/image/decoder_handles.h): it then reads and writes
// exactly those files, whatever the command line's names come to.
DecoderRun LaunchImageDecoder(const char* folder, const char* imageName, const char* reportName,
                              const CKwString& drive, HANDLE image = nullptr,
                              HANDLE report = nullptr);

// True for a path of the form X:\... (X a letter): no UNC, no \\?\ form, no
// relative or drive-relative path.
bool IsAbsoluteLocalPath(const char* path);
