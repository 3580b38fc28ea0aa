#pragma once
#include <cstdint>

// See kw_string.h: windows.h first, then without its LoadString macro.
#include <windows.h>
#undef LoadString

#include "core/kw_exception.h"

// 16-bit (UTF-16) twin of CKwString; used to convert ANSI text to UTF-16.
// Same block layout with 16-bit characters: int32 count, int32 length,
// int32 capacity, then capacity + 1 wchar_t; wiped before it is freed.
class CKwStringW {
public:
    CKwStringW() noexcept;
    CKwStringW(const char* ansiText); // converted from CP_ACP; < 0x10000: resource id
    CKwStringW(const CKwStringW&) = delete;
    CKwStringW& operator=(const CKwStringW&) = delete;
    ~CKwStringW();

    int GetLength() const noexcept;
    const wchar_t* GetString() const noexcept { return m_chars; }
    operator const wchar_t*() const noexcept { return m_chars; }

    void Assign(int count, const wchar_t* chars);
    bool LoadString(unsigned int id);
    void ReleaseBuffer(int newLength = -1);
    void Empty() noexcept;

private:
    void AllocBuffer(int capacity);
    wchar_t* m_chars;
};
