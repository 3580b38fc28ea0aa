#include "capture/listener.h"

#include <windows.h>

#include <process.h>

#include "capture/capture_sweep.h"
#include "core/unique_handle.h"

namespace {

// Orders a stop against the thread's end, so a stop never signals a handle the
// thread has already closed. Starts take it too: the stop handle is the
// "listener exists" flag.
SRWLOCK g_listenerLock = SRWLOCK_INIT;
HANDLE g_stopEvent = nullptr;
HANDLE g_driverEvent = nullptr;

void CloseEvents() {
    if (g_stopEvent != nullptr) {
        CloseHandle(g_stopEvent);
        g_stopEvent = nullptr;
    }
    if (g_driverEvent != nullptr) {
        CloseHandle(g_driverEvent);
        g_driverEvent = nullptr;
    }
}

void RunSweep() {
    try {
        MorvoProcessNewISOImage();
    } catch (...) {
        // Only exhausted memory gets here: that sweep is abandoned (its
        // captures stay for the next one) and the thread keeps listening.
    }
}

unsigned __stdcall ListenerThread(void*) {
    HANDLE events[2];
    {
        const kw::SrwExclusiveGuard lock(g_listenerLock);
        events[0] = g_stopEvent;
        events[1] = g_driverEvent;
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
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    CloseEvents();
    return 0;
}

} // namespace

extern "C" int __cdecl MorvoStartListener(ReportCallback callback) {
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    if (g_stopEvent != nullptr) {
        return 0;
    }
    g_reportCallback = callback;
    g_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (g_stopEvent == nullptr) {
        return 0; // an empty stop handle would let a second listener start
    }
    g_driverEvent = CreateEventA(nullptr, FALSE, FALSE, kDriverEventName);
    // The thread is detached: its handle is of no use to anyone.
    uintptr_t thread = _beginthreadex(nullptr, 0, ListenerThread, nullptr, 0, nullptr);
    if (thread == 0) {
        CloseEvents();
        return 0;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return 1;
}

extern "C" int __cdecl MorvoStopListener() {
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    if (g_stopEvent != nullptr) {
        SetEvent(g_stopEvent);
    }
    return 0;
}
