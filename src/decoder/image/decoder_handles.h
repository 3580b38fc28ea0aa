#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// How the library hands the decoder the files it checked: the image it holds
// open and the new file the report is to be written into, as handles of the
// decoder's own, named as "<image>,<report>" in hexadecimal. The environment
// variable names only an inherited pipe, and the library writes that text
// into it once the decoder is inside its job: a library ended while it makes
// the decoder then leaves no half-made process holding the capture's files.
// The command line still names the image and the report, but when the
// variable is set those names are only words: the decoder reads and writes
// through the handles, whatever the names, the code page or the links make of
// them. Without the variable (a start by hand) it opens the names.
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

// Reads the non-zero hexadecimal number of at most 16 digits that starts at
// text[at] and ends at a comma or the text's end; at is left on that end.
inline bool ParseHandleNumber(std::string_view text, size_t& at, uint64_t& number) {
    number = 0;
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
        number = number << 4 | uint64_t(value);
    }
    return digits != 0 && number != 0;
}

// False unless the text is two non-zero hexadecimal numbers of at most 16
// digits, one comma between them, nothing else.
inline bool ParseDecoderHandles(std::string_view text, DecoderHandles& handles) {
    uint64_t values[2] = {0, 0};
    size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        if (!ParseHandleNumber(text, at, values[part]) || (part == 0) != (at < text.size())) {
            return false;
        }
        ++at; // the comma
    }
    handles = {values[0], values[1]};
    return true;
}

// The variable's value: one such number, the pipe the handles come through.
inline bool ParseDecoderHandlePipe(std::string_view text, uint64_t& pipe) {
    size_t at = 0;
    return ParseHandleNumber(text, at, pipe) && at == text.size();
}

inline std::string FormatDecoderHandlePipe(uint64_t pipe) {
    char text[20];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(pipe));
    return text;
}
