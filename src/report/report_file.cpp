/*
 * Writes new reports under a temporary name and gives them their final one only after the text has
 * been flushed. In ReportFileWriter, Begin creates the temporary file, Append gathers text in a
 * buffer that Flush empties, and Commit seals, renames and releases; a failed Commit goes to
 * Abort, which deletes the file. A file handed to BeginOnFile is written in place instead, and the
 * writer neither renames nor deletes it. The document functions put the XML declaration before
 * UTF-8 text and send both through the writer.
 */
#include "report/report_file.h"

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

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

// Both halves are padded to eight digits, which gives the fixed length that IsTemporaryReportName
// tests: 0x1A becomes ~MRV000000000000001A.tmp.
void FormatTemporaryReportName(uint64_t unpredictable, char (&name)[kTemporaryReportNameSize]) {
    snprintf(name, sizeof name, "%s%08X%08X%s", kTemporaryPrefix,
             static_cast<unsigned>(unpredictable >> 32), static_cast<unsigned>(unpredictable),
             kTemporarySuffix);
}

bool IsTemporaryReportName(const char* name) {
    // Null counts as length 0 and fails the length test, which must come first because the suffix
    // is found by counting back from the end.
    const size_t length = name != nullptr ? strlen(name) : 0;
    // 16 digits now; 12 (process id and sequence) from before, still cleaned up.
    if ((length != kTemporaryReportNameSize - 1 && length != kTemporaryReportNameSize - 5) ||
        _strnicmp(name, kTemporaryPrefix, 4) != 0 ||
        _stricmp(name + length - 4, kTemporarySuffix) != 0) {
        return false;
    }
    for (size_t i = 4; i < length - 4; ++i) {
        if (!IsHexDigit(name[i])) {
            return false;
        }
    }
    return true;
}

bool UnpredictableValue(uint64_t& value) {
    // RtlGenRandom (SystemFunction036), found at run time so that the decoder
    // imports nothing beyond KERNEL32 and the C library.
    using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
    // Looked up once, in the system folder only; the module stays loaded because the pointer is
    // kept.
    static const GenRandom generate = [] {
        const HMODULE advapi =
            LoadLibraryExA("advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return advapi != nullptr ? reinterpret_cast<GenRandom>(reinterpret_cast<void (*)()>(
                                       GetProcAddress(advapi, "SystemFunction036")))
                                 : nullptr;
    }();
    return generate != nullptr && generate(&value, sizeof value) != FALSE;
}

// folder must be empty or end in a backslash, since the name is joined on as it is. On failure
// path is left empty.
kw::UniqueFile CreateTemporaryReportFile(const char* folder, DWORD access, DWORD flags,
                                         char (&path)[MAX_PATH]) {
    path[0] = '\0';
    const size_t folderLength = folder != nullptr ? strlen(folder) : 0;
    if (folderLength + kTemporaryReportNameSize > sizeof path) {
        return kw::UniqueFile();
    }
    for (uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        uint64_t unpredictable = 0;
        if (!UnpredictableValue(unpredictable)) {
            break;
        }
        char name[kTemporaryReportNameSize];
        FormatTemporaryReportName(unpredictable, name);
        memcpy(path, folder, folderLength);
        memcpy(path + folderLength, name, sizeof name);
        // Unshared until it is closed: a sweep that meets it knows it is in use.
        kw::UniqueFile file(CreateFileA(path, access, 0, nullptr, CREATE_NEW, flags, nullptr));
        if (file) {
            return file;
        }
        // Whatever holds the name (a file, a folder, a link) is someone else's.
        const DWORD error = GetLastError();
        // Access denied can also mean that a folder holds the name, so another is tried. A folder
        // that refuses new files therefore fails only after all 64 attempts.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
            error != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    path[0] = '\0';
    return kw::UniqueFile();
}

// Renames through the open handle, within the file's own folder, so the file's old path is not
// looked up again. The handle needs DELETE access; a failure leaves its reason in the last error.
bool RenameOpenFile(HANDLE file, const char* name) {
    wchar_t wideName[MAX_PATH];
    // The name must be bare: a separator would lead to another folder, a colon to a drive or a
    // stream.
    if (file == INVALID_HANDLE_VALUE || name == nullptr || name[0] == '\0' ||
        strpbrk(name, "\\/:") != nullptr ||
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wideName, MAX_PATH) == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // The folder the file lies in, as the file system resolves it
    // ("\\?\C:\..."), turned into the NT form that both Windows and Wine take.
    wchar_t own[MAX_PATH + 8];
    const DWORD length =
        GetFinalPathNameByHandleW(file, own, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so such a length means that
    // own holds no path.
    wchar_t* slash = length > 4 && length < MAX_PATH + 8 ? wcsrchr(own, L'\\') : nullptr;
    if (slash == nullptr || wcsncmp(own, L"\\\\?\\", 4) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    slash[1] = L'\0';
    wchar_t target[2 * MAX_PATH + 16];
    const int targetLength =
        _snwprintf(target, sizeof target / sizeof target[0], L"\\??\\%ls%ls", own + 4, wideName);
    if (targetLength < 0 || targetLength >= int(sizeof target / sizeof target[0])) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const size_t nameBytes = size_t(targetLength) * sizeof(wchar_t);
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof target];
    memset(buffer, 0, sizeof buffer);
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(rename->FileName, target, nameBytes + sizeof(wchar_t));
    if (SetFileInformationByHandle(file, FileRenameInfo, rename,
                                   static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + nameBytes))) {
        return true;
    }
    if (GetLastError() == ERROR_FILE_EXISTS) {
        SetLastError(ERROR_ALREADY_EXISTS);
    }
    return false;
}

// Drops any report still in progress, and takes the buffer before the file so that exhausted
// memory leaves no file behind.
bool ReportFileWriter::Begin(const char* folder) {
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

// Takes over the handle, also on failure. m_borrowed marks that the file itself isn't the
// writer's: Abort closes it without deleting it, and Commit refuses it.
bool ReportFileWriter::BeginOnFile(HANDLE file) {
    Abort();
    kw::UniqueFile owned(file);
    if (!owned || GetFileType(file) != FILE_TYPE_DISK) {
        return false;
    }
    m_buffer = static_cast<char*>(malloc(kWriterBufferSize));
    if (m_buffer == nullptr) {
        return false;
    }
    m_file = std::move(owned);
    m_borrowed = true;
    m_used = 0;
    m_failed = false;
    return true;
}

bool ReportFileWriter::Flush() {
    size_t done = 0;
    while (done < m_used) {
        DWORD written = 0;
        const DWORD ask = static_cast<DWORD>(m_used - done);
        // A write may take fewer bytes than asked and the loop goes on from there; one that takes
        // none is a failure, or the loop might not end.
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
        // A full buffer is written only when more text arrives, so bytes can wait until Seal.
        // Appending 600 KiB to an empty buffer writes 256 KiB twice and leaves 88 KiB.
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

bool ReportFileWriter::Append(const char* text) {
    // Null text counts as success, even when the writer has failed.
    return text == nullptr || Append(text, strlen(text));
}

// Starts a borrowed file over at zero length and clears an earlier failure. On a temporary file it
// fails and leaves the writer refusing text.
bool ReportFileWriter::Rewind() {
    LARGE_INTEGER start = {};
    m_used = 0;
    m_failed = !m_file || !m_borrowed ||
               !SetFilePointerEx(m_file.Get(), start, nullptr, FILE_BEGIN) ||
               !SetEndOfFile(m_file.Get());
    return !m_failed;
}

bool ReportFileWriter::Seal() {
    // The buffer must reach the file before the file is flushed to disk. The file stays open.
    return m_file && !m_failed && Flush() && FlushFileBuffers(m_file.Get());
}

// The writer is empty afterwards, whichever way this ends. Sealing comes first, so that a report
// whose writes failed doesn't get the final name.
bool ReportFileWriter::Commit(const char* name) {
    if (m_borrowed || name == nullptr || name[0] == '\0' || !Seal()) {
        Abort();
        return false;
    }
    // Never replacing: a name someone else took keeps what they put there.
    const bool moved = RenameOpenFile(m_file.Get(), name);
    const DWORD error = GetLastError();
    if (moved) {
        Release();
    } else {
        Abort();
    }
    SetLastError(moved ? ERROR_SUCCESS : error);
    return moved;
}

// Closes the file and keeps it: with the handle gone, Abort finds nothing to delete and only
// clears the writer's state.
void ReportFileWriter::Release() noexcept {
    m_file.Reset();
    m_borrowed = false;
    Abort();
}

// Works in any state, also twice in a row. The last error is put back at the end, so the reason
// for an earlier failure survives the clean-up.
void ReportFileWriter::Abort() noexcept {
    const DWORD error = GetLastError();
    // Deletion is marked through the open handle, so this must come before the close.
    if (m_file && !m_borrowed) {
        FILE_DISPOSITION_INFO dispose = {TRUE};
        SetFileInformationByHandle(m_file.Get(), FileDispositionInfo, &dispose, sizeof dispose);
    }
    m_file.Reset();
    m_borrowed = false;
    m_tempPath[0] = '\0';
    if (m_buffer != nullptr) {
        // A plain memset before free could be optimised away. Flushed text may lie beyond m_used,
        // hence the full size.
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
    return writer.Begin(folder) && writer.Append(kXmlDeclaration, kXmlDeclarationLength) &&
                   (length == 0 || writer.Append(utf8Document, length)) && writer.Commit(name)
               ? 1
               : 0;
}

// Converts to wide characters and then to UTF-8. It neither commits nor aborts, so the caller
// finishes the writer, also after false.
bool AppendAnsiReport(ReportFileWriter& writer, const char* ansiDocument) {
    CKwStringW wide(ansiDocument != nullptr && *ansiDocument != '\0' ? ansiDocument : nullptr);
    CKwTextBuffer utf8(1024, 0);
    AppendUtf8(utf8, wide.GetString());
    return writer.Append(kXmlDeclaration, kXmlDeclarationLength) &&
           (utf8.GetLength() == 0 || writer.Append(utf8.GetText(), utf8.GetLength()));
}

int WriteAnsiReport(const char* path, const char* ansiDocument) {
    CKwStringW wide(ansiDocument != nullptr && *ansiDocument != '\0' ? ansiDocument : nullptr);
    CKwTextBuffer utf8(1024, 0);
    AppendUtf8(utf8, wide.GetString());
    return WriteReportDocument(path, utf8.GetText(), utf8.GetLength());
}

// Looks only at the two ends, so it detects a report cut short but not one changed in the middle.
// The file pointer is moved and not put back.
bool IsWholeReportFile(HANDLE file) {
    static constexpr char kClosing[] = "</ISOXML>\n";
    constexpr DWORD kClosingLength = sizeof(kClosing) - 1;
    LARGE_INTEGER size;
    // With at least this many bytes, head and tail can't overlap and the tail offset can't be
    // negative.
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
