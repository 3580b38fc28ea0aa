#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Changes registry values and keys for one test and puts back what was there
// when it ends (in reverse order, so overlapping changes unwind exactly).
// Data goes in through the ANSI functions, so a test states the bytes that an
// ANSI reader gets back; what was there before is saved and restored as stored.
// Failures are reported as test failures and return false.
class RegistryGuard {
public:
    explicit RegistryGuard(HKEY root = HKEY_LOCAL_MACHINE) : m_root(root) {}
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
    ~RegistryGuard() { Restore(); }

    // Creates the key (and its missing parents) when needed. Stores exactly
    // byteCount bytes, also for a string type without a terminator.
    bool SetValue(const std::string& key, const std::string& name, DWORD type, const void* data,
                  DWORD byteCount);
    bool SetString(const std::string& key, const std::string& name, const std::string& text);
    bool SetDword(const std::string& key, const std::string& name, DWORD number);
    bool DeleteValue(const std::string& key, const std::string& name);
    // Deletes the key with everything below it. Whatever the test then creates
    // under that path is removed again at the end, before the old tree returns.
    bool DeleteKey(const std::string& key);

    // Undoes every change now; the guard can be used again afterwards.
    void Restore();

private:
    HKEY m_root;
    std::vector<std::function<void()>> m_undo;
};
