#pragma once
#include <cstdint>
#include <exception>

// Error object with a 32-bit code and a message of at most 255 characters held
// inside the object, so building or copying one never allocates.
class CKwException : public std::exception {
public:
    CKwException(uint32_t code, const char* text, bool withSystemText) noexcept;
    CKwException(const CKwException& other) noexcept;
    CKwException& operator=(const CKwException&) = delete;
    ~CKwException() override;

    const char* what() const noexcept override;
    uint32_t GetErrorCode() const noexcept { return m_code; }

private:
    uint32_t m_code;
    char m_text[256];
};

// Raised when memory for a string block can't be obtained (E_OUTOFMEMORY).
class CKwMemoryException : public CKwException {
public:
    CKwMemoryException() noexcept;
};
