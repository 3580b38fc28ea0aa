#pragma once
#include <cstddef>
#include <cstdint>

// Unshared, growable buffer of 8-bit text in which documents are assembled.
// Grows in whole growth steps (at least to the minimum capacity) and wipes its
// block before freeing it. No Win32 in it: it builds natively too.
class CKwTextBuffer {
public:
    CKwTextBuffer(uint32_t growthStep, uint32_t minimumCapacity) noexcept;
    CKwTextBuffer(const CKwTextBuffer&) = delete;
    CKwTextBuffer& operator=(const CKwTextBuffer& other);
    ~CKwTextBuffer();

    void Append(const char* text);
    const char* GetText() const noexcept;
    uint32_t GetLength() const noexcept { return m_length; }
    uint32_t GetCapacity() const noexcept { return m_capacity; }
    void Clear() noexcept;

private:
    char* m_text = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    uint32_t m_growthStep;
    uint32_t m_minimumCapacity;
};
