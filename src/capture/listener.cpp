#include "capture/listener.h"

#include <windows.h>

#include <process.h>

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

unsigned __stdcall ListenerThread(void*) {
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
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    CloseEvents();
    return 0;
}

} // namespace

extern "C" int __cdecl MorvoStartListener(ReportCallback callback) {
    const kw::SrwExclusiveGuard lock(g_listenerLock);
    if (g_stopEvent) {
        return 0;
    }
    g_reportCallback = callback;
    g_stopEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!g_stopEvent) {
        return 0; // an empty stop handle would let a second listener start
    }
    g_driverEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, kDriverEventName));
    // The thread is detached: its handle is closed here, of no use to anyone.
    const kw::UniqueThread thread(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ListenerThread, nullptr, 0, nullptr)));
    if (!thread) {
        CloseEvents();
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
