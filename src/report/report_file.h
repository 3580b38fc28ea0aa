#pragma once
#include <cstdint>
#include <windows.h>

#include "core/unique_handle.h"

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
constexpr uint32_t kXmlDeclarationLength = 39;
static_assert(sizeof(kXmlDeclaration) - 1 == kXmlDeclarationLength);

// Temporary report files: "~MRV", 16 upper-case hex digits from the system's
// random generator, ".tmp", so that nobody can take a writer's next name in
// advance. No sweep takes such a name for a capture or a report (it ends in
// neither ISO, RAW nor .xml).
constexpr size_t kTemporaryReportNameSize = 25; // 24 characters and the zero
void FormatTemporaryReportName(uint64_t unpredictable, char (&name)[kTemporaryReportNameSize]);
// True for a bare name of that shape (either case), or of the earlier one
// with 12 digits, which the cleanup still removes.
bool IsTemporaryReportName(const char* name);
// 64 bits from the system's random generator; false when it fails.
bool UnpredictableValue(uint64_t& value);

// Creates a new file with a temporary report name in folder (ending in a
// backslash, or empty for the current directory), held open without sharing,
// and names it in path. A name that exists is passed over for a fresh one;
// an existing file is never opened. Empty when no new file could be made.
kw::UniqueFile CreateTemporaryReportFile(const char* folder, DWORD access, DWORD flags,
                                         char (&path)[MAX_PATH]);

// Renames the open file (opened with DELETE access) to name, a bare ANSI
// name, in the folder it lies in, never replacing: a taken name fails with
// ERROR_ALREADY_EXISTS. The handle is renamed, not a path, so a name swapped
// meanwhile can't be what moves.
bool RenameOpenFile(HANDLE file, const char* name);

// A report written whole or not at all: its bytes go to a new temporary file
// in the folder, held open without sharing, and only Commit moves it to the
// report's name, after flushing it to disk, renaming the handle it holds. A
// writer that is destroyed or aborted before Commit removes its temporary
// file.
class ReportFileWriter {
public:
    ReportFileWriter() = default;
    ReportFileWriter(const ReportFileWriter&) = delete;
    ReportFileWriter& operator=(const ReportFileWriter&) = delete;
    ~ReportFileWriter() { Abort(); }

    // Creates the temporary file in folder (ending in a backslash, or empty
    // for the current directory). False when no new file could be created.
    bool Begin(const char* folder);
    // Writes into a file someone else created and will move into place (the
    // decoder's report file, handed down by the library). It is never
    // removed: an aborted write leaves what it holds for its owner to judge.
    // The writer closes the handle.
    bool BeginOnFile(HANDLE file);
    // Buffered. False once any write has failed; the writer then only aborts.
    bool Append(const void* bytes, size_t count);
    bool Append(const char* text);
    // Writes what is buffered, FlushFileBuffers, closes, then MoveFileExA to
    // folder + name with MOVEFILE_WRITE_THROUGH and never replacing: an
    // existing file of that name stays as it was. True only when the moved
    // file is in place; on false the temporary file is gone.
    bool Commit(const char* name);
    // On a file begun with BeginOnFile: drops everything written so far, so
    // that another document can take its place.
    bool Rewind();
    // Writes what is buffered and flushes it to disk; the file stays open.
    bool Seal();
    // The open file, for a caller that moves it into place itself.
    HANDLE File() const noexcept { return m_file.Get(); }
    // Closes the file without removing it (it was moved into place).
    void Release() noexcept;
    // Closes and removes the temporary file, if any.
    void Abort() noexcept;
    // The temporary file's path while one is open; empty otherwise.
    const char* TemporaryPath() const noexcept { return m_tempPath; }

private:
    bool Flush();

    kw::UniqueFile m_file;
    bool m_failed = false;
    bool m_borrowed = false;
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
// The same document, declaration first, appended to a writer.
bool AppendAnsiReport(ReportFileWriter& writer, const char* ansiDocument);

// True when the open file (read access) has a report's whole form: the
// declaration at its start and the closing "</ISOXML>\n" at its end. Garbage,
// or a listing cut off on the way, fails this.
bool IsWholeReportFile(HANDLE file);
