/*
 * Declares a wrapper through which callers open or create a registry key, then read, write or
 * delete beneath it; the destructor closes a key that is still held. Open replaces a key already
 * held, but only after success, while Create refuses to run on an open object.
 */
#pragma once
#include <windows.h>

// Owner of one open registry key, used as a local object. ANSI registry API.
// Operations return 1 for success, 0 for failure.
class CKwRegKey {
public:
    CKwRegKey() noexcept = default;
    CKwRegKey(const CKwRegKey&) = delete;
    CKwRegKey& operator=(const CKwRegKey&) = delete;
    ~CKwRegKey();

    int Open(HKEY root, const char* subKey);
    int Create(HKEY root, const char* subKey);
    void Close() noexcept;
    int KeyExists(HKEY root, const char* subKey);
    // Takes effect at the next Open; Create asks for KEY_ALL_ACCESS regardless.
    void SetAccessMask(REGSAM mask) noexcept { m_accessMask = mask; }

    // A value that exactly fills the buffer can arrive without a terminating zero, so callers must
    // look for one.
    int QueryString(const char* valueName, char* buffer, DWORD bufferSize);
    int QueryDword(const char* valueName, DWORD* number);

    int SetString(const char* valueName, const char* text);
    int SetStringBytes(const char* valueName, const void* data, DWORD byteCount);
    int SetBinary(const char* valueName, const void* data, DWORD byteCount);
    int SetDword(const char* valueName, DWORD number);
    int SetDword(const char* valueName, const DWORD* number);
    int DeleteSubKey(const char* subKeyName);
    int DeleteValue(const char* valueName);

    HKEY GetHandle() const noexcept { return m_key; }
    bool IsOpen() const noexcept { return m_open != 0; }

private:
    int SetValue(const char* valueName, DWORD type, const void* data, DWORD byteCount);

    int m_open = 0;
    HKEY m_key = nullptr;
    REGSAM m_accessMask = 0x20019;
};
