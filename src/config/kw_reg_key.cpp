#include "config/kw_reg_key.h"

CKwRegKey::~CKwRegKey() {
    Close();
}

int CKwRegKey::Open(HKEY root, const char* subKey) {
    // Opened into a local so that a failed open keeps the key already held, and a
    // successful one on an open object doesn't lose the old handle.
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, m_accessMask, &key) != ERROR_SUCCESS) {
        return 0;
    }
    Close();
    m_key = key;
    m_open = 1;
    return 1;
}

int CKwRegKey::Create(HKEY root, const char* subKey) {
    if (m_open) {
        return 0;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    m_key = key;
    m_open = 1;
    return 1;
}

void CKwRegKey::Close() noexcept {
    if (m_key != nullptr) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
    m_open = 0;
}

int CKwRegKey::KeyExists(HKEY root, const char* subKey) {
    if (!Open(root, subKey)) {
        return 0;
    }
    Close();
    return 1;
}

int CKwRegKey::QueryString(const char* valueName, char* buffer, DWORD bufferSize) {
    ZeroMemory(buffer, bufferSize);
    if (!m_open) {
        return 0;
    }
    DWORD count = bufferSize;
    if (RegQueryValueExA(m_key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                         &count) != ERROR_SUCCESS) {
        // The registry may have written part of a value that didn't fit.
        ZeroMemory(buffer, bufferSize);
        return 0;
    }
    return 1;
}

int CKwRegKey::QueryDword(const char* valueName, DWORD* number) {
    *number = 0;
    if (!m_open) {
        return 0;
    }
    DWORD count = sizeof(DWORD);
    return RegQueryValueExA(m_key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(number),
                            &count) == ERROR_SUCCESS
               ? 1
               : 0;
}

int CKwRegKey::SetValue(const char* valueName, DWORD type, const void* data, DWORD byteCount) {
    if (!m_open) {
        return 0;
    }
    // Two attempts, the second one also after a first success: a write that is
    // refused once may pass the second time.
    const BYTE* bytes = static_cast<const BYTE*>(data);
    const bool first = RegSetValueExA(m_key, valueName, 0, type, bytes, byteCount) == ERROR_SUCCESS;
    const bool second =
        RegSetValueExA(m_key, valueName, 0, type, bytes, byteCount) == ERROR_SUCCESS;
    return first || second ? 1 : 0;
}

int CKwRegKey::SetString(const char* valueName, const char* text) {
    if (!m_open) {
        return 0;
    }
    return SetValue(valueName, REG_SZ, text, static_cast<DWORD>(lstrlenA(text)) + 1);
}

int CKwRegKey::SetStringBytes(const char* valueName, const void* data, DWORD byteCount) {
    return SetValue(valueName, REG_SZ, data, byteCount);
}

int CKwRegKey::SetBinary(const char* valueName, const void* data, DWORD byteCount) {
    return SetValue(valueName, REG_BINARY, data, byteCount);
}

int CKwRegKey::SetDword(const char* valueName, DWORD number) {
    // REG_DWORD is little-endian, as is this machine's DWORD.
    return SetValue(valueName, REG_DWORD, &number, sizeof number);
}

int CKwRegKey::SetDword(const char* valueName, const DWORD* number) {
    if (!m_open) {
        return 0;
    }
    return SetValue(valueName, REG_DWORD, number, sizeof *number);
}

int CKwRegKey::DeleteSubKey(const char* subKeyName) {
    if (!m_open) {
        return 0;
    }
    return RegDeleteKeyA(m_key, subKeyName) == ERROR_SUCCESS ? 1 : 0;
}

int CKwRegKey::DeleteValue(const char* valueName) {
    if (!m_open) {
        return 0;
    }
    return RegDeleteValueA(m_key, valueName) == ERROR_SUCCESS ? 1 : 0;
}
