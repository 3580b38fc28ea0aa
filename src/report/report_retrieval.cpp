#include "exports/cdaudit_exports.h"

#include "config/capture_file.h"
#include "config/capture_folder.h"
#include "config/file_name_rule.h"
#include "core/kw_string.h"
#include "report/base64.h"
#include "report/report_file.h"
#include "report/text_length.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeArea {
    void operator()(void* area) const noexcept { std::free(area); }
};
using WorkArea = std::unique_ptr<char, FreeArea>;

// The block handed to the host, released here only when the load fails.
struct FreeBlock {
    void operator()(char* block) const noexcept { GlobalFree(block); }
};
using TextBlock = std::unique_ptr<char, FreeBlock>;

TextBlock NewBlock(uint32_t length) {
    return TextBlock(static_cast<char*>(GlobalAlloc(GMEM_FIXED, SIZE_T(length) + 1)));
}

bool ReadWhole(HANDLE file, char* area, uint32_t size) {
    DWORD read = 0;
    return ReadFile(file, area, size, &read, nullptr) && read == size;
}

// The file is read straight into the block. A zero byte ends the text early;
// only then is the text copied, into a block of its own length.
TextBlock LoadPlain(CaptureFile& file, uint32_t size, uint32_t& length) {
    TextBlock block = NewBlock(size);
    if (!block || !ReadWhole(file.Get(), block.get(), size))
        return nullptr;
    file.Close();
    block.get()[size] = '\0';
    length = TextLength(block.get(), size);
    if (length == size)
        return block;
    TextBlock exact = NewBlock(length);
    if (exact)
        std::memcpy(exact.get(), block.get(), size_t(length) + 1);
    return exact;
}

// The file is read a piece at a time into one small area that stays in the
// cache, and encoded from there straight into a block of the text's exact
// length. Each piece but the last is a whole number of lines.
constexpr uint32_t kPieceLines = 8192;
constexpr uint32_t kPieceSize = 48 * kPieceLines;

TextBlock LoadBase64(CaptureFile& file, uint32_t size, uint32_t& length) {
    if (size == 0) { // an empty file is an empty text in this mode too
        TextBlock block = NewBlock(0);
        if (block)
            block.get()[0] = '\0';
        length = 0;
        return block;
    }
    uint32_t textLength = 0;
    if (!Base64TextLength(size, &textLength))
        return nullptr;
    TextBlock block = NewBlock(textLength);
    if (!block)
        return nullptr;
    const uint32_t areaSize = size < kPieceSize ? size : kPieceSize;
    WorkArea area(static_cast<char*>(std::malloc(areaSize)));
    if (!area)
        return nullptr;
    const uint8_t* piece = reinterpret_cast<const uint8_t*>(area.get());
    char* out = block.get();
    uint32_t left = size;
    for (; left > areaSize; left -= areaSize) {
        if (!ReadWhole(file.Get(), area.get(), areaSize))
            return nullptr;
        out = Base64EncodeLines(piece, kPieceLines, out);
    }
    if (!ReadWhole(file.Get(), area.get(), left))
        return nullptr;
    file.Close();
    const uint32_t room = textLength + 1 - uint32_t(out - block.get());
    int32_t restLength = 0;
    if (Base64EncodeExact(piece, left, out, room, &restLength) != 0)
        return nullptr;
    length = uint32_t(out - block.get()) + uint32_t(restLength);
    return block;
}

// Opens a report of the capture folder by its bare name through the checked
// path: nothing outside the folder, no link, no device. Refused before
// start-up has set the folder (a bare name would then be taken relative to
// the host's current folder).
bool OpenReport(const char* reportName, DWORD access, DWORD share, CaptureFile& report) {
    wchar_t name[kFileNameBufferSize];
    CaptureFolderHandle folder;
    return CaptureFolderIsSet() && WideFileNameOf(reportName, name) &&
           folder.Open(g_captureFolder) && report.Open(folder, name, access, share);
}

} // namespace

extern "C" int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                       int* lengthOut) {
    CaptureFile file;
    if (!OpenReport(reportName, GENERIC_READ, 0, file))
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

    uint32_t length = 0;
    TextBlock block =
        encodeBase64 == 0 ? LoadPlain(file, size, length) : LoadBase64(file, size, length);
    if (!block)
        return 0;
    *textOut = block.release();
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
