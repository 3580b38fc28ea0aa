#pragma once
#include <cstdint>
#include <windows.h>

#include "config/file_name_rule.h"
#include "core/unique_handle.h"

// The capture folder as one sweep or report call holds it. Opened without
// following a link and without sharing deletion, so it can't be renamed or
// replaced while held; its final path, taken from the handle, is what every
// file opened in it is checked against.
class CaptureFolderHandle {
public:
    // folder: the ANSI capture folder, ending in a backslash. False when it
    // can't be opened, is no directory, or is a link or junction.
    bool Open(const char* folder);
    HANDLE Get() const noexcept { return m_handle.Get(); }
    // The folder as given, in UTF-16, ending in a backslash.
    const wchar_t* Path() const noexcept { return m_path; }
    // The folder's path as the file system resolves it, without a trailing
    // backslash ("\\?\C:\..." under both Windows and Wine).
    const wchar_t* FinalPath() const noexcept { return m_finalPath; }

private:
    kw::UniqueFile m_handle;
    wchar_t m_path[MAX_PATH] = {};
    wchar_t m_finalPath[MAX_PATH + 8] = {};
    friend class CaptureFile;
};

// True when the directory at path (ending in a backslash or not) is a link or
// junction: by its own attributes and by those its handle shows. Under Wine 8
// a Unix symbolic link to a folder shows the reparse attribute only to a
// query by name, without the trailing backslash.
bool IsLinkedFolder(const wchar_t* path, HANDLE openedFolder);

// One file of the capture folder, opened by its bare name through the checked
// path: reparse points are not followed, and the handle must show a regular
// file with a single link whose final path is the folder's own followed by
// the name. Whatever else the name turns out to be is never opened further,
// read or deleted.
class CaptureFile {
public:
    // name: a bare UTF-16 name that passes IsAcceptableFileName.
    bool Open(const CaptureFolderHandle& folder, const wchar_t* name, DWORD access, DWORD share);
    // After a failed Open: true when the name is no capture at all (gone, a
    // link, a directory, a device, a name that is not acceptable); false when
    // it is a plain file that could not be taken as it must be (held open by
    // someone else, a second hard link, access refused).
    bool RefusedAsNoFile() const noexcept { return m_noFile; }
    bool IsOpen() const noexcept { return m_handle.IsValid(); }
    HANDLE Get() const noexcept { return m_handle.Get(); }
    uint64_t Size() const noexcept;
    // Same volume and file index: the very file another handle opened.
    bool IsSameFileAs(const CaptureFile& other) const noexcept;
    // Marks the opened file for deletion through this handle (it needs
    // DELETE access) and closes it, so a name swapped since the check is
    // never what gets deleted.
    bool Delete() noexcept;
    // Renames the opened file to another bare name in the folder, never
    // replacing a file of that name (needs DELETE access).
    bool RenameTo(const CaptureFolderHandle& folder, const wchar_t* name) noexcept;
    void Close() noexcept { m_handle.Reset(); }

private:
    kw::UniqueFile m_handle;
    BY_HANDLE_FILE_INFORMATION m_info = {};
    bool m_noFile = false;
};
