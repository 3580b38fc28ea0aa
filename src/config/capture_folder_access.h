#pragma once

enum class CaptureFolderState {
    Ready,   // a plain directory, its access list checked
    Missing, // not there (or not a directory): sweeps will find nothing to walk
    Linked,  // a symbolic link or junction: refused
};

// Creates the capture folder (its last component; ANSI path ending in a
// backslash) with a protected access list: SYSTEM and Administrators with
// full control, inherited by files and subfolders, nothing inherited from
// the parent, owner SYSTEM where the process may set it. An existing folder
// whose list grants read or write to anyone else (besides the process's own
// user) gets that list instead; a drive root is never changed.
CaptureFolderState PrepareCaptureFolder(const char* folder);
