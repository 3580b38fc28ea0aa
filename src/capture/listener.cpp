#include "capture/listener.h"

#include <windows.h>

#include "capture/host_notification.h"
#include "core/unique_handle.h"

namespace {

// Orders a stop against the thread's end, so a stop never signals a handle the
// thread has already closed. Starts take it too: the stop handle is the
// "listener exists" flag.
SRWLOCK g_listenerLock = SRWLOCK_INIT;
kw::UniqueEvent g_stopEvent;
kw::UniqueEvent g_driverEvent;

void CloseEvents() {
    g_stopEvent.Reset();
    g_driverEvent.Reset();
}

void RunSweep() {
    try {
        MorvoProcessNewISOImage();
    } catch (...) {
        // Only exhausted memory gets here: that sweep is abandoned (its
        // captures stay for the next one) and the thread keeps listening.
    }
}

// The thread owns a reference to this module (taken by the start, before the
// thread exists, so a host that stops and unloads at once can't beat it) and
// gives it back with its very last call: FreeLibraryAndExitThread never
// returns into the module it may just have unloaded. CreateThread rather than
// _beginthreadex: the latter runs a CRT wrapper around the thread that ends
// it with _endthreadex, and the C runtimes that pin the procedure's module
// there release that pin only on that road; a thread that leaves by
// FreeLibraryAndExitThread would skip it and keep the module loaded for ever.
// The C runtime is a DLL of its own, which frees the per-thread data it took
// on demand when any thread ends.
DWORD WINAPI ListenerThread(void* module) {
    HANDLE events[2];
    {
        const kw::SrwExclusiveGuard lock(g_listenerLock);
        events[0] = g_stopEvent.Get();
        events[1] = g_driverEvent.Get();
    }
    for (;;) {
        DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + 1) {
            RunSweep();
            continue;
        }
        // The stop event, or a wait that failed: a failed wait fails again at
        // once, so waiting on would only spin.
        break;
    }
    {
        const kw::SrwExclusiveGuard lock(g_listenerLock);
        CloseEvents();
    }
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

// This module, counted once more.
HMODULE ReferenceThisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ListenerThread), &module)) {
        return nullptr;
    }
    return module;
}

} // namespace

extern "C" int __cdecl MorvoStartListener(ReportCallback callback) {
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    if (g_stopEvent) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    g_reportCallback = callback;
    g_stopEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!g_stopEvent) {
        return 0; // an empty stop handle would let a second listener start
    }
    g_driverEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, kDriverEventName));
    HMODULE module = ReferenceThisModule();
    if (module == nullptr) {
        const DWORD reason = GetLastError();
        CloseEvents();
        SetLastError(reason);
        return 0;
    }
    // The thread is detached: its handle is closed here, of no use to anyone.
    const kw::UniqueThread thread(CreateThread(nullptr, 0, ListenerThread, module, 0, nullptr));
    if (!thread) {
        const DWORD reason = GetLastError();
        FreeLibrary(module);
        CloseEvents();
        SetLastError(reason);
        return 0;
    }
    return 1;
}

extern "C" int __cdecl MorvoStopListener() {
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    if (g_stopEvent) {
        SetEvent(g_stopEvent.Get());
    }
    return 0;
}
