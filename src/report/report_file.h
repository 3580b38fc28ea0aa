#pragma once
#include <cstdint>
#include <windows.h>

#include "core/unique_handle.h"

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
constexpr uint32_t kXmlDeclarationLength = 39;
static_assert(sizeof(kXmlDeclaration) - 1 == kXmlDeclarationLength);

// Temporary report files: "~MRV", the writer's process id and a sequence
// number (8 and 4 upper-case hex digits), ".tmp". No sweep takes such a name
// for a capture or a report (it ends in neither ISO, RAW nor .xml).
constexpr size_t kTemporaryReportNameSize = 21; // 20 characters and the zero
void FormatTemporaryReportName(uint32_t processId, uint32_t sequence,
                               char (&name)[kTemporaryReportNameSize]);
// True for a bare name of exactly that shape (either case).
bool IsTemporaryReportName(const char* name);
// The writer's process id in a temporary report name (0 when it is none).
uint32_t TemporaryReportWriter(const char* name);

// Creates a new file with a temporary report name in folder (ending in a
// backslash, or empty for the current directory), held open without sharing,
// and names it in path. Never opens an existing file; empty when no new file
// could be made.
kw::UniqueFile CreateTemporaryReportFile(const char* folder, DWORD access, DWORD flags,
                                         char (&path)[MAX_PATH]);

// A report written whole or not at all: its bytes go to a new temporary file
// in the folder, held open without sharing, and only Commit moves it to the
// report's name, after flushing it to disk. A writer that is destroyed or
// aborted before Commit removes its temporary file.
class ReportFileWriter {
public:
    ReportFileWriter() = default;
    ReportFileWriter(const ReportFileWriter&) = delete;
    ReportFileWriter& operator=(const ReportFileWriter&) = delete;
    ~ReportFileWriter() { Abort(); }

    // Creates the temporary file in folder (ending in a backslash, or empty
    // for the current directory). False when no new file could be created.
    bool Begin(const char* folder);
    // Buffered. False once any write has failed; the writer then only aborts.
    bool Append(const void* bytes, size_t count);
    bool Append(const char* text);
    // Writes what is buffered, FlushFileBuffers, closes, then MoveFileExA to
    // folder + name with MOVEFILE_WRITE_THROUGH and never replacing: an
    // existing file of that name stays as it was. True only when the moved
    // file is in place; on false the temporary file is gone.
    bool Commit(const char* name);
    // Closes and removes the temporary file, if any.
    void Abort() noexcept;
    // The temporary file's path while one is open; empty otherwise.
    const char* TemporaryPath() const noexcept { return m_tempPath; }

private:
    bool Flush();

    kw::UniqueFile m_file;
    bool m_failed = false;
    char m_folder[MAX_PATH] = {};
    char m_tempPath[MAX_PATH] = {};
    char* m_buffer = nullptr; // report text: wiped before it is freed
    size_t m_used = 0;
};

// Writes the XML declaration followed by the UTF-8 document as a new report
// file at path, through a ReportFileWriter in path's folder. Non-zero when the
// whole file is in place; an existing file is never replaced and nothing of a
// failed write is left behind.
int WriteReportDocument(const char* path, const char* utf8Document, uint32_t length);

// Converts an ANSI document (CP_ACP -> UTF-16 -> UTF-8) and writes it with
// WriteReportDocument. A null document counts as empty.
int WriteAnsiReport(const char* path, const char* ansiDocument);

// True when the open file (read access) has a report's whole form: the
// declaration at its start and the closing "</ISOXML>\n" at its end. Garbage,
// or a listing cut off on the way, fails this.
bool IsWholeReportFile(HANDLE file);
