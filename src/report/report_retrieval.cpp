#include "report/report_retrieval.h"

#include "config/capture_folder.h"
#include "core/kw_string.h"
#include "core/kw_text_buffer.h"
#include "report/base64.h"
#include "report/report_file.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kTextGrowthStep = 1024;
constexpr uint32_t kTextMinimumCapacity = 1048576;

struct FreeArea {
    void operator()(void* area) const noexcept { std::free(area); }
};
using WorkArea = std::unique_ptr<char, FreeArea>;

// The path of a report in the capture folder, or false when the name could
// reach outside it or start-up hasn't set the folder yet (a bare name would
// then be taken relative to the host's current folder).
bool ReportPath(const char* reportName, CKwString& path) {
    if (!CaptureFolderIsSet() || !IsBareReportName(reportName))
        return false;
    path.Assign(g_captureFolder);
    path.Append(reportName);
    return true;
}

// Appends a zero-terminated text and tells whether the buffer took all of it:
// the buffer drops an append it can't make room for without saying so.
bool AppendWhole(CKwTextBuffer& text, const char* chars, size_t count) {
    const uint32_t before = text.GetLength();
    text.Append(chars);
    return text.GetLength() - before == count;
}

// CON, NUL, COM1 and the like name a device in every folder, also with an
// extension or trailing blanks ("nul.xml", "NUL "): opening one is no report.
bool IsDeviceName(const wchar_t* name) {
    static const wchar_t* const kDevices[] = {
        L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2", L"COM3",   L"COM4",
        L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2",   L"LPT3",
        L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"CONIN$", L"CONOUT$"};
    size_t stem = std::wcscspn(name, L".");
    while (stem > 0 && name[stem - 1] == L' ')
        --stem;
    for (const wchar_t* device : kDevices) {
        if (std::wcslen(device) == stem && _wcsnicmp(name, device, stem) == 0)
            return true;
    }
    return false;
}

} // namespace

bool IsBareReportName(const char* reportName) {
    if (reportName == nullptr || reportName[0] == '\0')
        return false;
    const int count = MultiByteToWideChar(CP_ACP, 0, reportName, -1, nullptr, 0);
    if (count <= 1)
        return false;
    std::vector<wchar_t> wide(static_cast<size_t>(count));
    if (MultiByteToWideChar(CP_ACP, 0, reportName, -1, wide.data(), count) != count)
        return false;
    // Trailing dots and spaces are dropped from a path's last part, so a name
    // of nothing else ("...", ".. ") would stand for a folder, not a file.
    if (wide[std::wcsspn(wide.data(), L". ")] == L'\0')
        return false;
    return std::wcspbrk(wide.data(), L"\\/:") == nullptr && !IsDeviceName(wide.data());
}

extern "C" int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                       int* lengthOut) {
    CKwString path;
    if (!ReportPath(reportName, path))
        return 0;
    CKwTextBuffer text(kTextGrowthStep, kTextMinimumCapacity);

    FileHandle file(
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return 0;

    // Every working area and the handed-out length must stay within signed
    // 32 bits, so larger files are refused rather than cut to their low bits.
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart < 0 ||
        fileSize.QuadPart >= INT32_MAX)
        return 0;
    const uint32_t size = static_cast<uint32_t>(fileSize.QuadPart);
    uint32_t base64Capacity = 0;
    if (encodeBase64 != 0 && !Base64RequiredCapacity(size, &base64Capacity))
        return 0;

    WorkArea content(static_cast<char*>(std::malloc(size_t(size) + 1)));
    if (!content)
        return 0;
    DWORD read = 0;
    if (!ReadFile(file.Get(), content.get(), size, &read, nullptr) || read != size)
        return 0;
    content.get()[size] = '\0';
    file.Close();

    if (encodeBase64 == 0) {
        if (!AppendWhole(text, content.get(), std::strlen(content.get())))
            return 0;
    } else if (size != 0) { // an empty file is an empty text in this mode too
        // Sized from the encoder's own requirement: a fixed multiple of the
        // file size is too small for a single byte.
        WorkArea encoded(static_cast<char*>(std::calloc(size_t(base64Capacity) + 1, 1)));
        if (!encoded)
            return 0;
        int32_t encodedLength = 0;
        if (Base64Encode(reinterpret_cast<const uint8_t*>(content.get()), size, encoded.get(),
                         base64Capacity, &encodedLength) != 0 ||
            !AppendWhole(text, encoded.get(), size_t(encodedLength)))
            return 0;
    }
    content.reset();

    const uint32_t length = text.GetLength();
    char* block = static_cast<char*>(GlobalAlloc(GMEM_FIXED, SIZE_T(length) + 1));
    if (block == nullptr)
        return 0;
    std::memcpy(block, text.GetText(), length);
    block[length] = '\0';
    *textOut = block;
    *lengthOut = static_cast<int>(length);
    return 1;
}

extern "C" int __cdecl MorvoDeleteISOXML(const char* reportName) {
    CKwString path;
    if (!ReportPath(reportName, path))
        return 0;
    return DeleteFileA(path);
}
