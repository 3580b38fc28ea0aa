#include "capture/host_notification.h"

#include <windows.h>

#include <atomic>

ReportCallback volatile g_reportCallback = nullptr;

namespace {

// Sweeps never overlap, so one thread at most is inside the callback.
std::atomic<DWORD> g_notifyingThread{0};

struct NotifyingScope {
    NotifyingScope() { g_notifyingThread.store(GetCurrentThreadId()); }
    ~NotifyingScope() { g_notifyingThread.store(0); }
    NotifyingScope(const NotifyingScope&) = delete;
    NotifyingScope& operator=(const NotifyingScope&) = delete;
};

} // namespace

void NotifyHost(int status, const char* reportName) {
    // One read: a concurrent store is seen either wholly or not at all.
    ReportCallback callback = g_reportCallback;
    if (callback != nullptr) {
        const NotifyingScope scope;
        callback(status, reportName);
    }
}

bool IsNotifyingThread() {
    return g_notifyingThread.load() == GetCurrentThreadId();
}
