#pragma once

#include <cstddef>

// The longest name the sweep makes in the capture folder for a capture the
// driver names in 8.3 form (CAP0001F.ISO, Track100.RAW: 12 characters): the
// name kept for an image that can't be decoded, "NAME.<part>.undecoded",
// with room for a 64-bit part in hexadecimal (a number or an unpredictable
// part). Report names (NAME.xml), fallback names (MRVFFFFFFFF.iso.xml) and
// temporary report names are all shorter.
constexpr size_t kLongestDriverCaptureName = 12;
constexpr size_t kLongestCaptureFolderEntry =
    kLongestDriverCaptureName + sizeof ".0123456789ABCDEF.undecoded" - 1;
// Paths the ANSI functions take: MAX_PATH (260) characters with the terminator.
constexpr size_t kLongestCaptureFolderPath = 259;
// So the folder itself, with its trailing backslash, has at most this many.
constexpr size_t kLongestCaptureFolder = kLongestCaptureFolderPath - kLongestCaptureFolderEntry;

enum class CaptureFolderForm {
    Usable,    // a folder below a drive's or a share's root, also in the device form
    DriveRoot, // a drive's or a share's root, also as Win32 resolves . and .. in it
    Relative,  // no drive and no share: resolved against the current directory or drive
    TooLong,   // no room for the longest name the sweep makes in it
};

// Judges a capture folder path that ends in a backslash. rootLength receives
// the length of the root that holds it (drive, share, with any device prefix),
// which is where its free space is asked; 0 unless Usable.
CaptureFolderForm JudgeCaptureFolder(const char* folder, size_t* rootLength);
