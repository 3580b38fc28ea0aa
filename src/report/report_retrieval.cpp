#include "exports/cdaudit_exports.h"

#include "config/capture_file.h"
#include "config/capture_folder.h"
#include "config/file_name_rule.h"
#include "core/kw_string.h"
#include "report/base64.h"
#include "report/report_file.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

namespace {

struct FreeArea {
    void operator()(void* area) const noexcept { std::free(area); }
};
using WorkArea = std::unique_ptr<char, FreeArea>;

struct FreeBlock {
    void operator()(char* block) const noexcept { GlobalFree(block); }
};
using HandedOutBlock = std::unique_ptr<char, FreeBlock>;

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

// The length of the text up to the first zero byte, at most count: a word at
// a time, as the C runtime's strlen here goes byte by byte.
size_t TextLength(const char* chars, size_t count) {
    constexpr size_t kLow = ~size_t(0) / 0xFF; // 0x01 in every byte
    constexpr size_t kHigh = kLow << 7;        // 0x80 in every byte
    size_t at = 0;
    for (; at + sizeof(size_t) <= count; at += sizeof(size_t)) {
        size_t word;
        std::memcpy(&word, chars + at, sizeof word);
        if (((word - kLow) & ~word & kHigh) != 0)
            break; // a zero byte in this word
    }
    while (at < count && chars[at] != '\0')
        ++at;
    return at;
}

// The Base64 form is encoded a piece at a time from one read area: whole
// lines of 48 bytes, so the pieces join into the text of the whole.
constexpr uint32_t kBase64Piece = 48 * 8192;

int Refuse(DWORD reason) {
    SetLastError(reason);
    return 0;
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
    if (!GetFileSizeEx(file.Get(), &fileSize))
        return 0;
    if (fileSize.QuadPart < 0 || fileSize.QuadPart >= INT32_MAX)
        return Refuse(ERROR_FILE_TOO_LARGE);
    const uint32_t size = static_cast<uint32_t>(fileSize.QuadPart);
    const bool base64 = encodeBase64 != 0 && size != 0; // an empty file is an empty text
    // Sized from the encoder's own requirement (a capacity that leaves out
    // the final zero byte): a fixed multiple of the file size is too small
    // for a single byte.
    uint32_t capacity = size;
    if (base64 && !Base64RequiredCapacity(size, &capacity))
        return Refuse(ERROR_FILE_TOO_LARGE);
    const SIZE_T blockSize = SIZE_T(capacity) + 1;

    // The plain text is read straight into the block handed out; the Base64
    // form is encoded into it from one read area, used again for each piece.
    HandedOutBlock block(static_cast<char*>(GlobalAlloc(GMEM_FIXED, blockSize)));
    if (!block)
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    uint32_t length = 0;
    if (!base64) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), block.get(), size, &read, nullptr))
            return 0;
        if (read != size)
            return Refuse(ERROR_HANDLE_EOF); // the file shrank under its reader
        block.get()[size] = '\0';
        length = static_cast<uint32_t>(TextLength(block.get(), size)); // up to a zero byte
    } else {
        const uint32_t areaSize = size < kBase64Piece ? size : kBase64Piece;
        WorkArea content(static_cast<char*>(std::malloc(areaSize)));
        if (!content)
            return Refuse(ERROR_NOT_ENOUGH_MEMORY);
        for (uint32_t done = 0; done < size;) {
            const uint32_t piece = size - done < kBase64Piece ? size - done : kBase64Piece;
            DWORD read = 0;
            if (!ReadFile(file.Get(), content.get(), piece, &read, nullptr))
                return 0;
            if (read != piece)
                return Refuse(ERROR_HANDLE_EOF);
            // A whole number of lines needs exactly the capacity it fills and
            // ends in an empty line, which the next piece writes over.
            uint32_t pieceCapacity = 0;
            int32_t encodedLength = 0;
            if (!Base64RequiredCapacity(piece, &pieceCapacity) ||
                pieceCapacity > capacity - length ||
                Base64Encode(reinterpret_cast<const uint8_t*>(content.get()), piece,
                             block.get() + length, pieceCapacity, &encodedLength) != 0)
                return Refuse(ERROR_FILE_TOO_LARGE);
            done += piece;
            length += static_cast<uint32_t>(encodedLength) - (done < size ? 2 : 0);
        }
    }
    file.Close();
    // The block holds the text and its zero byte, no more: shrinking a fixed
    // block keeps it in place, and when it won't, the block stays as it is.
    if (SIZE_T(length) + 1 < blockSize) {
        HGLOBAL smaller = GlobalReAlloc(block.get(), SIZE_T(length) + 1, 0);
        if (smaller != nullptr) {
            (void)block.release();
            block.reset(static_cast<char*>(smaller));
        }
    }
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
