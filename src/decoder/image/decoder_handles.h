#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// How the library hands the decoder the files it checked: the image it holds
// open and the new file the report is to be written into, both inherited
// handles, named in one environment variable as "<image>,<report>" in
// hexadecimal. The command line still names the image and the report, but
// when the variable is set those names are only words: the decoder reads and
// writes through the handles, whatever the names, the code page or the links
// make of them. Without the variable (a start by hand) it opens the names.
constexpr char kDecoderHandlesVariable[] = "MORVO_FILE_HANDLES";

struct DecoderHandles {
    uint64_t image = 0;
    uint64_t report = 0;
};

inline std::string FormatDecoderHandles(const DecoderHandles& handles) {
    char text[40];
    std::snprintf(text, sizeof text, "%llX,%llX", static_cast<unsigned long long>(handles.image),
                  static_cast<unsigned long long>(handles.report));
    return text;
}

// False unless the text is two non-zero hexadecimal numbers of at most 16
// digits, one comma between them, nothing else.
inline bool ParseDecoderHandles(std::string_view text, DecoderHandles& handles) {
    uint64_t values[2] = {0, 0};
    size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        size_t digits = 0;
        for (; at < text.size() && text[at] != ','; ++at, ++digits) {
            const char c = text[at];
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (value < 0 || digits == 16) {
                return false;
            }
            values[part] = values[part] << 4 | uint64_t(value);
        }
        if (digits == 0 || values[part] == 0 || (part == 0) != (at < text.size())) {
            return false;
        }
        ++at; // the comma
    }
    handles = {values[0], values[1]};
    return true;
}
