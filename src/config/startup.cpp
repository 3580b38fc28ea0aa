/*
 * Readies the capture folder at startup and returns 1, or 0 on refusal, with a message when the
 * caller's buffer is large enough. The path goes from the registry into the global
 * g_captureFolder, gets its closing backslash, is handed to PrepareCaptureFolder, and then names
 * the drive whose free space is checked. The backslash has to come first because
 * PrepareCaptureFolder expects it. A refusal for lack of space leaves the path in the global.
 */
#include "config/startup.h"

#include "config/capture_folder.h"
#include "config/capture_folder_access.h"
#include "config/kw_reg_key.h"
#include "core/kw_string.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

constexpr const char kMissingKeyMessage[] =
    "A Required CD Audit Registry Key is Missing, please repair this installation (%d)";
constexpr const char kStorageMessage[] =
    "This system may not contain enough storage space to enable CD Audit";
constexpr const char kLinkedFolderMessage[] =
    "The CD Audit Capture Folder is a Link, please repair this installation (%d)";
constexpr int kKeyMissingCode = 1;
constexpr int kValueMissingCode = 2;
constexpr int kLinkedFolderCode = 3;

// The text serves as the format, so a message without %d ignores the code.
int Refuse(char* message, int messageSize, const char* text, int code = 0) {
    snprintf(message, static_cast<size_t>(messageSize), text, code);
    return 0;
}

int RefuseValue(char* message, int messageSize) {
    ZeroMemory(g_captureFolder, sizeof g_captureFolder);
    return Refuse(message, messageSize, kMissingKeyMessage, kValueMissingCode);
}

} // namespace

extern "C" int __cdecl MRVStartup(char* message, int messageSize) {
    // Too small a buffer fails before anything is read or written, so no message appears in it.
    if (messageSize < kStartupMessageSize) {
        return 0;
    }

    CKwRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kServiceParametersKey)) {
        return Refuse(message, messageSize, kMissingKeyMessage, kKeyMissingCode);
    }
    if (!key.QueryString(kIsoStorageValue, g_captureFolder, kCaptureFolderSize)) {
        // A failed QueryString has already zeroed the folder, so plain Refuse is enough.
        return Refuse(message, messageSize, kMissingKeyMessage, kValueMissingCode);
    }
    // A value that fills the folder without a terminator isn't a path we can use.
    if (memchr(g_captureFolder, '\0', kCaptureFolderSize) == nullptr) {
        return RefuseValue(message, messageSize);
    }

    CKwString folder(g_captureFolder);
    if (strcmp(folder.Right(1), "\\") != 0) {
        folder.Append("\\");
    }
    // The backslash may have no room left: refuse rather than write past the folder.
    const int length = folder.GetLength();
    if (length >= static_cast<int>(kCaptureFolderSize)) {
        return RefuseValue(message, messageSize);
    }
    memcpy(g_captureFolder, folder.GetString(), static_cast<size_t>(length) + 1);

    // A link would make every sweep act on whatever it points at.
    if (PrepareCaptureFolder(g_captureFolder) == CaptureFolderState::Linked) {
        // Only Linked ends startup; with Missing it goes on to the space check.
        ZeroMemory(g_captureFolder, sizeof g_captureFolder);
        return Refuse(message, messageSize, kLinkedFolderMessage, kLinkedFolderCode);
    }

    char root[] = "?:\\";
    // A folder "D:\Audit\" is checked as the root "D:\".
    root[0] = g_captureFolder[0];
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    // The caller's figure decides, since disk quotas can put it below the drive's total free
    // space.
    if (!GetDiskFreeSpaceExA(root, &freeToCaller, &total, &totalFree) ||
        freeToCaller.QuadPart < kRequiredFreeBytes) {
        return Refuse(message, messageSize, kStorageMessage);
    }

    key.Close();
    return 1;
}
