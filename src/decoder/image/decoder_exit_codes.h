#pragma once
#include <cstdint>

// What MORVO.exe's exit code says about the report file it was given. The
// library and the decoder both include this, so the two never drift apart.
constexpr uint32_t kDecoderExitListed = 0;         // whole listing moved into place
constexpr uint32_t kDecoderExitBadArguments = 1;   // no image and report name given
constexpr uint32_t kDecoderExitNoVolume = 2;       // no volume: bad-image document (mode 1) written
constexpr uint32_t kDecoderExitPartialListing = 3; // listing written, marked incomplete
constexpr uint32_t kDecoderExitImageUnreadable = 4;  // image could not be opened; nothing written
constexpr uint32_t kDecoderExitReportNotWritten = 5; // report name taken, or the write failed
constexpr uint32_t kDecoderExitOutOfMemory = 6;      // nothing written
constexpr uint32_t kDecoderExitUnlistedData = 7;     // listed whole, with unlisted data marked

// True when the decoder says the file under the report name is the one it
// wrote: a listing, whole or marked incomplete, or its bad-image document.
constexpr bool DecoderWroteReport(uint32_t exitCode) {
    return exitCode == kDecoderExitListed || exitCode == kDecoderExitPartialListing ||
           exitCode == kDecoderExitNoVolume || exitCode == kDecoderExitUnlistedData;
}

// True when the listing says it could not account for the whole image (a
// part unread, or data no tree names): the image is the evidence of what the
// report misses, so it is kept whatever "ISOSave" says.
constexpr bool DecoderListingLeavesDataOut(uint32_t exitCode) {
    return exitCode == kDecoderExitPartialListing || exitCode == kDecoderExitUnlistedData;
}
