#pragma once
#include <cstdarg>
#include <cstdint>

// windows.h defines LoadString as a macro. Including it here first and then
// dropping the macro lets callers include the two headers in either order.
#include <windows.h>
#undef LoadString

#include "core/kw_exception.h"

// Reference-counted, copy-on-write string of 8-bit ANSI characters.
// Block layout (one heap allocation): int32 count, int32 length, int32 capacity,
// then capacity + 1 characters; the object points at the first character.
// Every block is wiped with zeros right before it is freed.
// Raises CKwMemoryException when a block can't be allocated.
class CKwString {
public:
    CKwString() noexcept;
    CKwString(const char* text); // values below 0x10000 are string-resource ids
    CKwString(const CKwString& other);
    CKwString& operator=(const CKwString& other);
    ~CKwString();

    int GetLength() const noexcept;
    const char* GetString() const noexcept { return m_chars; }
    operator const char*() const noexcept { return m_chars; }

    // The source must not lie inside this string's own block.
    void Assign(int count, const char* chars);
    void Assign(const char* text);
    void Append(int count, const char* chars);
    void Append(const char* text);
    void Append(const CKwString& other);
    void Empty() noexcept;
    void MakeUnique();
    char* GetBuffer(int minimumCapacity);
    void ReleaseBuffer(int newLength = -1);
    // Up to 262,144 characters; a longer or unusable format leaves the text empty.
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);
    bool LoadString(unsigned int id);
    CKwString Right(int count) const;
    friend CKwString operator+(const CKwString& a, const CKwString& b);

private:
    void AllocBuffer(int capacity);
    // An unshared block of at least this capacity, keeping the text.
    void Reserve(int capacity);
    char* m_chars;
};
