#pragma once
#include <cstdarg>
#include <cstdint>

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

    void Assign(int count, const char* chars);
    void Assign(const char* text);
    void Append(int count, const char* chars);
    void Append(const char* text);
    void Append(const CKwString& other);
    void Empty() noexcept;
    void MakeUnique();
    char* GetBuffer(int minimumCapacity);
    void ReleaseBuffer(int newLength = -1);
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);
    bool LoadString(unsigned int id);
    CKwString Right(int count) const;
    friend CKwString operator+(const CKwString& a, const CKwString& b);

private:
    void AllocBuffer(int capacity);
    char* m_chars;
};
