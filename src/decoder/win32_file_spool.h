#pragma once
#include "decoder/image/listing_spool.h"

#include <windows.h>

#include <string>

#include "core/unique_handle.h"

// A ListingSpool in a file of its own in a folder (the capture folder, beside
// the report being written): made at the first write under a temporary report
// name, held without sharing and removed when it is closed, also when the
// process dies. A sweep that meets one left behind removes it as it removes
// any temporary report.
class Win32FileSpool final : public ListingSpool {
public:
    // folder ends in a backslash, or is empty for the current directory.
    explicit Win32FileSpool(std::string folder) : m_folder(std::move(folder)) {}
    Win32FileSpool(const Win32FileSpool&) = delete;
    Win32FileSpool& operator=(const Win32FileSpool&) = delete;

    bool Write(const void* bytes, size_t count) override;
    bool Rewind() override;
    size_t Read(void* out, size_t count) override;
    // The file's path once it is made; empty before.
    const char* Path() const { return m_path; }

private:
    std::string m_folder;
    kw::UniqueFile m_file;
    char m_path[MAX_PATH] = {};
    bool m_failed = false;
};
