#include "config/startup.h"

#include "config/capture_folder.h"
#include "config/capture_folder_access.h"
#include "config/capture_folder_path.h"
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
constexpr const char kRootFolderMessage[] =
    "The CD Audit Capture Folder is a Drive Root, please repair this installation (%d)";
constexpr const char kRelativeFolderMessage[] =
    "The CD Audit Capture Folder is Relative, please repair this installation (%d)";
constexpr const char kLongFolderMessage[] =
    "The CD Audit Capture Folder is too Long, please repair this installation (%d)";
constexpr int kKeyMissingCode = 1;
constexpr int kValueMissingCode = 2;
constexpr int kLinkedFolderCode = 3;
constexpr int kRootFolderCode = 4;
constexpr int kRelativeFolderCode = 5;
constexpr int kLongFolderCode = 6;

// The text serves as the format, so a message without %d ignores the code.
int Refuse(char* message, int messageSize, const char* text, int code = 0) {
    snprintf(message, static_cast<size_t>(messageSize), text, code);
    return 0;
}

int RefuseValue(char* message, int messageSize) {
    ZeroMemory(g_captureFolder, sizeof g_captureFolder);
    return Refuse(message, messageSize, kMissingKeyMessage, kValueMissingCode);
}

int RefuseFolder(char* message, int messageSize, const char* text, int code) {
    ZeroMemory(g_captureFolder, sizeof g_captureFolder);
    return Refuse(message, messageSize, text, code);
}

} // namespace

extern "C" int __cdecl MRVStartup(char* message, int messageSize) {
    if (messageSize < kStartupMessageSize) {
        return 0;
    }

    CKwRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kServiceParametersKey)) {
        return Refuse(message, messageSize, kMissingKeyMessage, kKeyMissingCode);
    }
    if (!key.QueryString(kIsoStorageValue, g_captureFolder, kCaptureFolderSize)) {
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

    // Every sweep decodes and deletes the captures it finds there: a drive's
    // root, or a folder that depends on the host's current directory, would
    // hand it files that are no captures; a folder without room for the
    // sweep's names would leave captures unreported. None is created.
    size_t rootLength = 0;
    switch (JudgeCaptureFolder(g_captureFolder, &rootLength)) {
    case CaptureFolderForm::DriveRoot:
        return RefuseFolder(message, messageSize, kRootFolderMessage, kRootFolderCode);
    case CaptureFolderForm::Relative:
        return RefuseFolder(message, messageSize, kRelativeFolderMessage, kRelativeFolderCode);
    case CaptureFolderForm::TooLong:
        return RefuseFolder(message, messageSize, kLongFolderMessage, kLongFolderCode);
    case CaptureFolderForm::Usable:
        break;
    }

    // A link would make every sweep act on whatever it points at.
    if (PrepareCaptureFolder(g_captureFolder) == CaptureFolderState::Linked) {
        return RefuseFolder(message, messageSize, kLinkedFolderMessage, kLinkedFolderCode);
    }

    // The space that counts is on the folder's own drive or share.
    char root[kCaptureFolderSize] = {};
    memcpy(root, g_captureFolder, rootLength);
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    if (!GetDiskFreeSpaceExA(root, &freeToCaller, &total, &totalFree) ||
        freeToCaller.QuadPart < kRequiredFreeBytes) {
        return Refuse(message, messageSize, kStorageMessage);
    }

    key.Close();
    return 1;
}
