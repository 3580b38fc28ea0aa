#pragma once
#include <cstdint>
#include <windows.h>

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
constexpr uint32_t kXmlDeclarationLength = 39;
static_assert(sizeof(kXmlDeclaration) - 1 == kXmlDeclarationLength);

// Owner of one file handle (invalid value INVALID_HANDLE_VALUE). Closing keeps
// GetLastError as it was, so a caller can still read why an operation failed.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }

    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }
    void Close() noexcept {
        if (IsValid()) {
            DWORD error = GetLastError();
            CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
            SetLastError(error);
        }
    }

private:
    HANDLE m_handle;
};

// Creates path as a new file (no sharing, never overwriting) and writes the XML
// declaration followed by the UTF-8 document in one request. Non-zero when the
// file was created and the whole write succeeded; a failed write removes the
// partial file.
int WriteReportDocument(const char* path, const char* utf8Document, uint32_t length);

// Converts an ANSI document (CP_ACP -> UTF-16 -> UTF-8) and writes it with
// WriteReportDocument. A null document counts as empty.
int WriteAnsiReport(const char* path, const char* ansiDocument);

// True when the file at path has a report's whole form: the declaration at its
// start and the closing "</ISOXML>\n" at its end. A decoder that was killed or
// wrote garbage leaves a file that fails this.
bool IsWholeReportFile(const char* path);
