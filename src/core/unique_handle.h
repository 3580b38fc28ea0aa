#pragma once
// One owner template for every Win32 handle kind: it knows the kind's invalid
// value and close function. Closing never disturbs GetLastError, so a caller
// can still read why the operation before it failed.
#include <windows.h>

#include <cstdint>
#include <utility>

namespace kw {

template <class T, void (*CloseFn)(T) noexcept, intptr_t InvalidValue = 0> class UniqueAny {
public:
    static T Invalid() noexcept { return reinterpret_cast<T>(InvalidValue); }

    UniqueAny() noexcept = default;
    explicit UniqueAny(T value) noexcept : m_value(value) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : m_value(other.Release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    ~UniqueAny() { Reset(); }

    bool IsValid() const noexcept { return m_value != Invalid(); }
    explicit operator bool() const noexcept { return IsValid(); }
    T Get() const noexcept { return m_value; }

    // Closes what is held and takes value instead.
    void Reset(T value = Invalid()) noexcept {
        if (IsValid()) {
            const DWORD error = GetLastError();
            CloseFn(m_value);
            SetLastError(error);
        }
        m_value = value;
    }

    // Gives up ownership without closing.
    [[nodiscard]] T Release() noexcept { return std::exchange(m_value, Invalid()); }

    // For functions that hand a new handle back through a pointer: closes what
    // is held first.
    T* Put() noexcept {
        Reset();
        return &m_value;
    }

private:
    T m_value = Invalid();
};

namespace detail {
inline void CloseKernelHandle(HANDLE h) noexcept {
    CloseHandle(h);
}
inline void CloseFind(HANDLE h) noexcept {
    FindClose(h);
}
inline void CloseKey(HKEY h) noexcept {
    RegCloseKey(h);
}
inline void FreeGlobal(HGLOBAL h) noexcept {
    GlobalFree(h);
}
inline void FreeGlobalText(char* text) noexcept {
    GlobalFree(text);
}
inline void CloseService(SC_HANDLE h) noexcept {
    CloseServiceHandle(h);
}
} // namespace detail

// CreateFile fails with INVALID_HANDLE_VALUE; the other kernel objects with null.
using UniqueFile = UniqueAny<HANDLE, detail::CloseKernelHandle, -1>;
using UniqueHandle = UniqueAny<HANDLE, detail::CloseKernelHandle>;
using UniqueEvent = UniqueHandle;
using UniqueProcess = UniqueHandle;
using UniqueThread = UniqueHandle;
using UniqueFind = UniqueAny<HANDLE, detail::CloseFind, -1>;
using UniqueHkey = UniqueAny<HKEY, detail::CloseKey>;
using UniqueHglobal = UniqueAny<HGLOBAL, detail::FreeGlobal>;
// A text in global memory, as the library hands reports out.
using UniqueGlobalText = UniqueAny<char*, detail::FreeGlobalText>;
using UniqueServiceHandle = UniqueAny<SC_HANDLE, detail::CloseService>;

// The two handles CreateProcess gives back. Fill through Put().
class UniqueProcessInformation {
public:
    UniqueProcessInformation() noexcept = default;
    UniqueProcessInformation(const UniqueProcessInformation&) = delete;
    UniqueProcessInformation& operator=(const UniqueProcessInformation&) = delete;
    ~UniqueProcessInformation() { Reset(); }

    PROCESS_INFORMATION* Put() noexcept {
        Reset();
        return &m_info;
    }
    HANDLE Process() const noexcept { return m_info.hProcess; }
    HANDLE Thread() const noexcept { return m_info.hThread; }
    DWORD ProcessId() const noexcept { return m_info.dwProcessId; }
    const PROCESS_INFORMATION& Get() const noexcept { return m_info; }

    void Reset() noexcept {
        UniqueThread thread(m_info.hThread);
        UniqueProcess process(m_info.hProcess);
        m_info = {};
    }

private:
    PROCESS_INFORMATION m_info{};
};

// Holds an SRW lock exclusively for its lifetime.
class SrwExclusiveGuard {
public:
    explicit SrwExclusiveGuard(SRWLOCK& lock) noexcept : m_lock(lock) {
        AcquireSRWLockExclusive(&m_lock);
    }
    SrwExclusiveGuard(const SrwExclusiveGuard&) = delete;
    SrwExclusiveGuard& operator=(const SrwExclusiveGuard&) = delete;
    ~SrwExclusiveGuard() { ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK& m_lock;
};

} // namespace kw
