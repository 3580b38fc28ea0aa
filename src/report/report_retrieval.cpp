#include "exports/cdaudit_exports.h"

#include "config/capture_file.h"
#include "config/capture_folder.h"
#include "config/file_name_rule.h"
#include "core/kw_string.h"
#include "core/kw_text_buffer.h"
#include "report/base64.h"
#include "report/report_file.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

namespace {

constexpr uint32_t kTextGrowthStep = 1024;
constexpr uint32_t kTextMinimumCapacity = 1048576;

struct FreeArea {
    void operator()(void* area) const noexcept { std::free(area); }
};
using WorkArea = std::unique_ptr<char, FreeArea>;

// Only reports are handed out or deleted: names ending in "xml", never a
// temporary file's. A capture or kept evidence is none of the host's to load
// or delete through these calls.
bool IsReportName(const char* reportName, const wchar_t* wide) {
    const size_t length = std::wcslen(wide);
    return length > 3 &&
           CompareStringOrdinal(wide + length - 3, 3, L"xml", 3, TRUE) == CSTR_EQUAL &&
           !IsTemporaryReportName(reportName);
}

// Opens a report of the capture folder by its bare name through the checked
// path: nothing outside the folder, no link, no device. Refused before
// start-up has set the folder (a bare name would then be taken relative to
// the host's current folder). On false, the calling thread's last error says
// why.
bool OpenReport(const char* reportName, DWORD access, DWORD share, CaptureFile& report) {
    wchar_t name[kFileNameBufferSize];
    CaptureFolderHandle folder;
    if (!CaptureFolderIsSet()) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    if (!WideFileNameOf(reportName, name) || !IsReportName(reportName, name)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!folder.Open(g_captureFolder)) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    if (!report.Open(folder, name, access, share)) {
        // Opened and then refused: a directory, a link or a linked file
        // under a report's name.
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// Appends a zero-terminated text and tells whether the buffer took all of it:
// the buffer drops an append it can't make room for without saying so.
bool AppendWhole(CKwTextBuffer& text, const char* chars, size_t count) {
    const uint32_t before = text.GetLength();
    text.Append(chars);
    return text.GetLength() - before == count;
}

int Refuse(DWORD reason) {
    SetLastError(reason);
    return 0;
}

} // namespace

extern "C" int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                       int* lengthOut) {
    CKwTextBuffer text(kTextGrowthStep, kTextMinimumCapacity);
    CaptureFile file;
    if (!OpenReport(reportName, GENERIC_READ, 0, file))
        return 0;

    // Every working area and the handed-out length must stay within signed
    // 32 bits, so larger files are refused rather than cut to their low bits.
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(file.Get(), &fileSize))
        return 0;
    if (fileSize.QuadPart < 0 || fileSize.QuadPart >= INT32_MAX)
        return Refuse(ERROR_FILE_TOO_LARGE);
    const uint32_t size = static_cast<uint32_t>(fileSize.QuadPart);
    uint32_t base64Capacity = 0;
    if (encodeBase64 != 0 && !Base64RequiredCapacity(size, &base64Capacity))
        return Refuse(ERROR_FILE_TOO_LARGE);

    WorkArea content(static_cast<char*>(std::malloc(size_t(size) + 1)));
    if (!content)
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    DWORD read = 0;
    if (!ReadFile(file.Get(), content.get(), size, &read, nullptr))
        return 0;
    if (read != size)
        return Refuse(ERROR_HANDLE_EOF); // the file shrank under its reader
    content.get()[size] = '\0';
    file.Close();

    if (encodeBase64 == 0) {
        if (!AppendWhole(text, content.get(), std::strlen(content.get())))
            return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    } else if (size != 0) { // an empty file is an empty text in this mode too
        // Sized from the encoder's own requirement: a fixed multiple of the
        // file size is too small for a single byte.
        WorkArea encoded(static_cast<char*>(std::calloc(size_t(base64Capacity) + 1, 1)));
        if (!encoded)
            return Refuse(ERROR_NOT_ENOUGH_MEMORY);
        int32_t encodedLength = 0;
        if (Base64Encode(reinterpret_cast<const uint8_t*>(content.get()), size, encoded.get(),
                         base64Capacity, &encodedLength) != 0)
            return Refuse(ERROR_FILE_TOO_LARGE);
        if (!AppendWhole(text, encoded.get(), size_t(encodedLength)))
            return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
    content.reset();

    const uint32_t length = text.GetLength();
    char* block = static_cast<char*>(GlobalAlloc(GMEM_FIXED, SIZE_T(length) + 1));
    if (block == nullptr)
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(block, text.GetText(), length);
    block[length] = '\0';
    *textOut = block;
    *lengthOut = static_cast<int>(length);
    return 1;
}

extern "C" int __cdecl MorvoDeleteISOXML(const char* reportName) {
    // Without FILE_SHARE_DELETE, so nobody renames it between the check and
    // the deletion by this very handle.
    CaptureFile file;
    if (!OpenReport(reportName, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, file))
        return 0;
    return file.Delete() ? 1 : 0;
}
