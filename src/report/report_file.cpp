#include "report/report_file.h"

#include <climits>
#include <cstring>

#include "core/kw_string.h"
#include "core/kw_string_w.h"
#include "core/kw_text_buffer.h"
#include "report/utf8.h"

int WriteReportDocument(const char* path, const char* utf8Document, uint32_t length) {
    if (path == nullptr || (utf8Document == nullptr && length != 0) ||
        length > uint32_t(INT_MAX) - kXmlDeclarationLength) {
        return 0;
    }
    // The whole file goes out in one request, as a string that is wiped when
    // released like every other copy of the report.
    const int total = int(kXmlDeclarationLength + length);
    CKwString file;
    char* bytes = file.GetBuffer(total);
    memcpy(bytes, kXmlDeclaration, kXmlDeclarationLength);
    if (length != 0) {
        memcpy(bytes + kXmlDeclarationLength, utf8Document, length);
    }
    file.ReleaseBuffer(total);

    FileHandle handle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.IsValid()) {
        return 0;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(handle.Get(), file.GetString(), DWORD(total), &written, nullptr);
    handle.Close();
    if (!ok || written != DWORD(total)) {
        // A partial report must not stand in for a whole one: the sweep deletes
        // captures only once their report exists.
        DeleteFileA(path);
        return 0;
    }
    return 1;
}

int WriteAnsiReport(const char* path, const char* ansiDocument) {
    CKwStringW wide(ansiDocument != nullptr && *ansiDocument != '\0' ? ansiDocument : nullptr);
    CKwTextBuffer utf8(1024, 0);
    AppendUtf8(utf8, wide.GetString());
    return WriteReportDocument(path, utf8.GetText(), utf8.GetLength());
}

bool IsWholeReportFile(const char* path) {
    static constexpr char kClosing[] = "</ISOXML>\n";
    constexpr DWORD kClosingLength = sizeof(kClosing) - 1;
    if (path == nullptr) {
        return false;
    }
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file.IsValid() || !GetFileSizeEx(file.Get(), &size) ||
        size.QuadPart < LONGLONG{kXmlDeclarationLength} + kClosingLength) {
        return false;
    }
    char head[kXmlDeclarationLength];
    char tail[kClosingLength];
    DWORD read = 0;
    if (!ReadFile(file.Get(), head, sizeof head, &read, nullptr) || read != sizeof head ||
        std::memcmp(head, kXmlDeclaration, sizeof head) != 0) {
        return false;
    }
    LARGE_INTEGER tailOffset;
    tailOffset.QuadPart = size.QuadPart - kClosingLength;
    return SetFilePointerEx(file.Get(), tailOffset, nullptr, FILE_BEGIN) &&
           ReadFile(file.Get(), tail, sizeof tail, &read, nullptr) && read == sizeof tail &&
           std::memcmp(tail, kClosing, sizeof tail) == 0;
}
