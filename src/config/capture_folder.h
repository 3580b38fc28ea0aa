#pragma once

// The process-wide capture folder: a zero-terminated ANSI path that ends in a
// backslash after a successful start-up, empty before. MRVStartup is its only
// writer; everything else reads it.
constexpr unsigned kCaptureFolderSize = 260;
extern char g_captureFolder[kCaptureFolderSize];

// True once start-up has set a folder (the path is not empty).
inline bool CaptureFolderIsSet() {
    return g_captureFolder[0] != '\0';
}
