/*
 * Judges file names and converts them between UTF-16 and the ANSI code page. Both converters pair
 * the character rule with a round trip: the name goes to the other encoding and back, and must
 * come out identical. The rule itself works on UTF-16 alone, so WideFileNameOf can apply it only
 * after converting. A converter that fails leaves an empty string in the caller's buffer.
 */
#include "config/file_name_rule.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace {

bool IsForbidden(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || std::wcschr(L"\\/:*?\"<>|", c) != nullptr;
}

// Windows opens these as devices in every folder, also with an extension
// ("nul.xml") or blanks before it ("CON .xml"); the superscript digits count
// as digits there.
bool IsDeviceName(const wchar_t* name) {
    static const wchar_t* const kDevices[] = {L"CON",    L"PRN",     L"AUX",   L"NUL",
                                              L"CONIN$", L"CONOUT$", L"CLOCK$"};
    // The stem ends at the first dot, not the last: "CON .tar.gz" gives 4, and the loop drops the
    // blank to reach 3, which matches CON.
    size_t stem = std::wcscspn(name, L".");
    while (stem > 0 && name[stem - 1] == L' ') {
        --stem;
    }
    for (const wchar_t* device : kDevices) {
        // Without the length test a short name would match by its beginning, as "CO" equals the
        // first two characters of CON.
        if (std::wcslen(device) == stem && _wcsnicmp(name, device, stem) == 0) {
            return true;
        }
    }
    if (stem != 4 || (_wcsnicmp(name, L"COM", 3) != 0 && _wcsnicmp(name, L"LPT", 3) != 0)) {
        return false;
    }
    const wchar_t digit = name[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 ||
           digit == 0x00B3;
}

// UTF-8 as the ANSI code page takes neither the best-fit flag nor the
// used-default flag; the conversion back then decides alone.
bool ToAnsi(const wchar_t* wide, char* ansi, int size) {
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    // The -1 converts the terminating zero too, so a name that doesn't fit with its zero fails
    // instead of being cut.
    const int length =
        WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1,
                            ansi, size, nullptr, utf8 ? nullptr : &usedDefault);
    return length > 0 && !usedDefault;
}

bool ToWide(const char* ansi, wchar_t* wide, int size) {
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, wide, size) > 0;
}

} // namespace

bool IsAcceptableFileName(const wchar_t* name) {
    if (name == nullptr || name[0] == L'\0') {
        return false;
    }
    size_t length = 0;
    for (; name[length] != L'\0'; ++length) {
        if (IsForbidden(name[length])) {
            return false;
        }
    }
    // The empty name was turned away above, so length is at least 1 here.
    const wchar_t last = name[length - 1];
    return last != L'.' && last != L' ' && !IsDeviceName(name);
}

bool AnsiFileNameOf(const wchar_t* name, char (&ansi)[kFileNameBufferSize]) {
    wchar_t back[kFileNameBufferSize];
    // The acceptance test comes first and keeps a null name away from the conversion.
    if (!IsAcceptableFileName(name) || !ToAnsi(name, ansi, sizeof ansi) ||
        !ToWide(ansi, back, kFileNameBufferSize) || std::wcscmp(back, name) != 0) {
        ansi[0] = '\0';
        return false;
    }
    return true;
}

bool WideFileNameOf(const char* name, wchar_t (&wide)[kFileNameBufferSize]) {
    char back[kFileNameBufferSize];
    if (name == nullptr || !ToWide(name, wide, kFileNameBufferSize) ||
        !ToAnsi(wide, back, sizeof back) || std::strcmp(back, name) != 0 ||
        !IsAcceptableFileName(wide)) {
        wide[0] = L'\0';
        return false;
    }
    return true;
}

bool IsBareReportName(const char* reportName) {
    wchar_t wide[kFileNameBufferSize];
    return WideFileNameOf(reportName, wide);
}
