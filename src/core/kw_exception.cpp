/*
 * Composes an exception's message from the caller's text, the system's description of the code, or
 * both joined by " : ". The first constructor does all the composing; copies take over the
 * finished array, and the memory exception only supplies a fixed code. The caller's text is cut at
 * 255 characters.
 */
#include "core/kw_exception.h"

#include <windows.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLastIndex = 255; // m_text[255] is always zero
// At length 251 the separator still ends at 254, leaving one character of room; from 252 on the
// system text follows directly.
constexpr size_t kNoSeparatorFrom = 252;

bool IsTrimmed(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

CKwException::CKwException(uint32_t code, const char* text, bool withSystemText) noexcept
    : std::exception(), m_code(code), m_text{} {
    size_t pos = 0;
    if (text != nullptr) {
        pos = strnlen(text, kLastIndex);
        std::memcpy(m_text, text, pos);
        m_text[pos] = '\0';
    }
    if (!withSystemText) {
        // Only null gets the stock text; an empty string stays empty.
        if (text == nullptr) {
            std::strcpy(m_text, "Unknown exception.");
        }
        return;
    }

    if (text != nullptr && pos < kNoSeparatorFrom) {
        std::memcpy(m_text + pos, " : ", 4);
        pos += 3;
    }
    if (pos < kLastIndex) {
        const DWORD room = static_cast<DWORD>(kLastIndex - pos);
        const DWORD got = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                         m_text + pos, room, nullptr);
        // FormatMessageA also returns 0 when the description doesn't fit the room; the code in hex
        // then takes its place, cut to that room.
        if (got == 0) {
            // The longest result is 17 characters of text, 8 hex digits and the zero, 26 in all.
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "Unknown error: 0x%lx",
                          static_cast<unsigned long>(code));
            const size_t n = strnlen(fallback, room);
            std::memcpy(m_text + pos, fallback, n);
            m_text[pos + n] = '\0';
        }
    }
    m_text[kLastIndex] = '\0';

    // System texts end in a line break; the given text's trailing blanks go too.
    for (size_t end = std::strlen(m_text); end > 0 && IsTrimmed(m_text[end - 1]); --end) {
        m_text[end - 1] = '\0';
    }
}

CKwException::CKwException(const CKwException& other) noexcept
    : std::exception(), m_code(other.m_code) {
    std::memcpy(m_text, other.m_text, sizeof m_text);
}

CKwException::~CKwException() = default;

const char* CKwException::what() const noexcept {
    return m_text;
}

CKwMemoryException::CKwMemoryException() noexcept : CKwException(0x8007000E, nullptr, true) {}
