/*
 * Writes each report under a temporary name and gives it its final name only once its bytes are
 * flushed. ReportFileWriter runs Begin, Append and Commit in that order, and Abort discards the
 * work at any point. WriteReportDocument runs the sequence for one path, and WriteAnsiReport
 * converts its text first. Temporary names carry the process ID, so they can be recognised and
 * traced to their writer. IsWholeReportFile judges a file by its two ends.
 */
#include "report/report_file.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kw_string.h"
#include "core/kw_string_w.h"
#include "core/kw_text_buffer.h"
#include "core/unique_handle.h"
#include "report/utf8.h"

namespace {

constexpr size_t kWriterBufferSize = 256 * 1024;
constexpr uint32_t kTemporaryNameAttempts = 64;
constexpr char kTemporaryPrefix[] = "~MRV";
constexpr char kTemporarySuffix[] = ".tmp";

// Shared by all threads of the process, so that two of them don't try the same name.
std::atomic<uint32_t> g_temporarySequence{0};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Removes a temporary file through a handle of its own, and only when that
// handle shows a plain file: a name swapped for a link since it was closed is
// left alone rather than followed.
void RemoveClosedTemporary(const char* path) {
    kw::UniqueFile file(CreateFileA(path, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.IsValid() || !GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        return;
    }
    FILE_DISPOSITION_INFO dispose = {TRUE};
    // The file goes when the handle closes, at the return.
    SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose);
}

} // namespace

void FormatTemporaryReportName(uint32_t processId, uint32_t sequence,
                               char (&name)[kTemporaryReportNameSize]) {
    // Process 0x1234 with sequence 5 gives ~MRV000012340005.tmp. Only the low 16 bits of the
    // sequence are used, so names come round again after 65536.
    snprintf(name, sizeof name, "%s%08X%04X%s", kTemporaryPrefix, static_cast<unsigned>(processId),
             static_cast<unsigned>(sequence & 0xFFFF), kTemporarySuffix);
}

bool IsTemporaryReportName(const char* name) {
    // The length is checked first; the fixed offsets used after it rely on it. Case is ignored in
    // the prefix, the suffix and the digits.
    if (name == nullptr || strlen(name) != kTemporaryReportNameSize - 1 ||
        _strnicmp(name, kTemporaryPrefix, 4) != 0 ||
        _stricmp(name + kTemporaryReportNameSize - 5, kTemporarySuffix) != 0) {
        return false;
    }
    for (size_t i = 4; i < kTemporaryReportNameSize - 5; ++i) {
        if (!IsHexDigit(name[i])) {
            return false;
        }
    }
    return true;
}

// Reads back the process ID that FormatTemporaryReportName put after the prefix:
// ~MRV000012340005.tmp gives 0x1234. A name of another form gives 0.
uint32_t TemporaryReportWriter(const char* name) {
    if (!IsTemporaryReportName(name)) {
        return 0;
    }
    char digits[9];
    memcpy(digits, name + 4, 8);
    digits[8] = '\0';
    return static_cast<uint32_t>(strtoul(digits, nullptr, 16));
}

kw::UniqueFile CreateTemporaryReportFile(const char* folder, DWORD access, DWORD flags,
                                         char (&path)[MAX_PATH]) {
    path[0] = '\0';
    const size_t folderLength = folder != nullptr ? strlen(folder) : 0;
    // The name's size counts its terminator, so a sum equal to the buffer still fits.
    if (folderLength + kTemporaryReportNameSize > sizeof path) {
        return kw::UniqueFile();
    }
    for (uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        char name[kTemporaryReportNameSize];
        FormatTemporaryReportName(GetCurrentProcessId(), g_temporarySequence.fetch_add(1), name);
        memcpy(path, folder, folderLength);
        memcpy(path + folderLength, name, sizeof name);
        // Unshared until it is closed: a sweep that meets it knows it is in use.
        kw::UniqueFile file(CreateFileA(path, access, 0, nullptr, CREATE_NEW, flags, nullptr));
        if (file) {
            return file;
        }
        // Only a taken name is worth another number; an error such as a missing folder would come
        // back each time.
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    // A path is left behind only together with an open file.
    path[0] = '\0';
    return kw::UniqueFile();
}

bool ReportFileWriter::Begin(const char* folder) {
    // A writer can be used again: whatever an earlier Begin left unfinished is discarded first.
    Abort();
    const size_t folderLength = folder != nullptr ? strlen(folder) : 0;
    if (folderLength + kTemporaryReportNameSize > sizeof m_tempPath) {
        return false;
    }
    m_buffer = static_cast<char*>(malloc(kWriterBufferSize));
    if (m_buffer == nullptr) {
        return false;
    }
    memcpy(m_folder, folder != nullptr ? folder : "", folderLength + 1);
    m_file = CreateTemporaryReportFile(m_folder, GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_NORMAL,
                                       m_tempPath);
    if (m_file) {
        m_used = 0;
        m_failed = false;
        return true;
    }
    Abort();
    return false;
}

// Empties the buffer into the file, going on after partial writes. A failure sticks in m_failed,
// which makes Append and Commit refuse until the next Begin.
bool ReportFileWriter::Flush() {
    size_t done = 0;
    while (done < m_used) {
        DWORD written = 0;
        const DWORD ask = static_cast<DWORD>(m_used - done);
        if (!WriteFile(m_file.Get(), m_buffer + done, ask, &written, nullptr) || written == 0) {
            m_failed = true;
            return false;
        }
        done += written;
    }
    // Not wiped here: the next text overwrites it, and Abort wipes it whole
    // before it is freed (byte by byte, a flush's wipe cost as much as the write).
    m_used = 0;
    return true;
}

bool ReportFileWriter::Append(const void* bytes, size_t count) {
    if (!m_file || m_failed) {
        return false;
    }
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // A full buffer is flushed only when more bytes come. Appending 300 KiB to an empty buffer
        // writes 256 KiB and keeps 44 KiB, which Commit flushes.
        if (m_used == kWriterBufferSize && !Flush()) {
            return false;
        }
        const size_t take = count < kWriterBufferSize - m_used ? count : kWriterBufferSize - m_used;
        memcpy(m_buffer + m_used, p, take);
        m_used += take;
        p += take;
        count -= take;
    }
    return true;
}

// A null text adds nothing and counts as success.
bool ReportFileWriter::Append(const char* text) {
    return text == nullptr || Append(text, strlen(text));
}

// Moves the finished file to its final name in the folder given to Begin. Every way out passes
// through Abort, so the writer is empty afterwards, whether this succeeds or not.
bool ReportFileWriter::Commit(const char* name) {
    if (!m_file || m_failed || name == nullptr || name[0] == '\0') {
        Abort();
        return false;
    }
    char finalPath[MAX_PATH];
    const size_t folderLength = strlen(m_folder);
    const size_t nameLength = strlen(name);
    // The bytes are flushed to disk before the file is renamed, so the final name isn't given to
    // contents still waiting in a cache.
    if (folderLength + nameLength >= sizeof finalPath || !Flush() ||
        !FlushFileBuffers(m_file.Get())) {
        Abort();
        return false;
    }
    memcpy(finalPath, m_folder, folderLength);
    memcpy(finalPath + folderLength, name, nameLength + 1);
    // The handle shares nothing, so it must be closed before the file can be opened again to be
    // moved or removed.
    m_file.Reset();
    // Never replacing: a name someone else took keeps what they put there.
    const bool moved = MoveFileExA(m_tempPath, finalPath, MOVEFILE_WRITE_THROUGH) != FALSE;
    // Saved at once, because the cleanup below makes calls that can change it; the caller finds
    // the reason for a failed move in GetLastError.
    const DWORD error = GetLastError();
    if (!moved) {
        RemoveClosedTemporary(m_tempPath);
    }
    m_tempPath[0] = '\0';
    // The file is closed by now, so this only wipes and frees the buffer.
    Abort();
    SetLastError(moved ? ERROR_SUCCESS : error);
    return moved;
}

// Can be called in any state, also twice or before Begin. It keeps the last error, so a caller
// still sees why the work failed and not how the cleanup went.
void ReportFileWriter::Abort() noexcept {
    const DWORD error = GetLastError();
    if (m_file) {
        FILE_DISPOSITION_INFO dispose = {TRUE};
        // Deletes through the open handle rather than by name, so it hits the very file that was
        // written.
        SetFileInformationByHandle(m_file.Get(), FileDispositionInfo, &dispose, sizeof dispose);
        m_file.Reset();
    }
    m_tempPath[0] = '\0';
    if (m_buffer != nullptr) {
        // A plain memset just before free could be optimised away.
        SecureZeroMemory(m_buffer, kWriterBufferSize);
        free(m_buffer);
        m_buffer = nullptr;
    }
    m_used = 0;
    m_failed = false;
    SetLastError(error);
}

int WriteReportDocument(const char* path, const char* utf8Document, uint32_t length) {
    if (path == nullptr || (utf8Document == nullptr && length != 0)) {
        return 0;
    }
    // "C:\out\a.xml" splits into "C:\out\" and "a.xml". Without a backslash the folder is empty,
    // meaning the current directory; a path that ends in one leaves no name, which Commit refuses.
    const char* slash = strrchr(path, '\\');
    const char* name = slash != nullptr ? slash + 1 : path;
    char folder[MAX_PATH];
    const size_t folderLength = static_cast<size_t>(name - path);
    if (folderLength >= sizeof folder) {
        return 0;
    }
    memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';

    ReportFileWriter writer;
    // The chain stops at the first failure, so Commit is never reached with part of the document
    // missing.
    return writer.Begin(folder) && writer.Append(kXmlDeclaration, kXmlDeclarationLength) &&
                   (length == 0 || writer.Append(utf8Document, length)) && writer.Commit(name)
               ? 1
               : 0;
}

// The text goes from ANSI through UTF-16 to UTF-8, and the length passed on is that of the
// converted text.
int WriteAnsiReport(const char* path, const char* ansiDocument) {
    CKwStringW wide(ansiDocument != nullptr && *ansiDocument != '\0' ? ansiDocument : nullptr);
    CKwTextBuffer utf8(1024, 0);
    AppendUtf8(utf8, wide.GetString());
    return WriteReportDocument(path, utf8.GetText(), utf8.GetLength());
}

// Compares only the declaration at the start and the closing tag at the end, not what lies
// between. It moves the handle's file pointer and doesn't put it back.
bool IsWholeReportFile(HANDLE file) {
    static constexpr char kClosing[] = "</ISOXML>\n";
    constexpr DWORD kClosingLength = sizeof(kClosing) - 1;
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) ||
        size.QuadPart < LONGLONG{kXmlDeclarationLength} + kClosingLength) {
        return false;
    }
    char head[kXmlDeclarationLength];
    char tail[kClosingLength];
    DWORD read = 0;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, head, sizeof head, &read, nullptr) || read != sizeof head ||
        std::memcmp(head, kXmlDeclaration, sizeof head) != 0) {
        return false;
    }
    LARGE_INTEGER tailOffset;
    tailOffset.QuadPart = size.QuadPart - kClosingLength;
    return SetFilePointerEx(file, tailOffset, nullptr, FILE_BEGIN) &&
           ReadFile(file, tail, sizeof tail, &read, nullptr) && read == sizeof tail &&
           std::memcmp(tail, kClosing, sizeof tail) == 0;
}
