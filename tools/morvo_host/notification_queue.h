#pragma once
#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

#include "core/unique_handle.h"

struct Notification {
    SYSTEMTIME time; // local time the callback ran
    int status;
    std::string reportName;
};

// Carries notifications from the thread that runs the sweep to the main
// thread, which alone prints and touches reports. The library's name is valid
// only during the callback, so Push copies it.
class NotificationQueue {
public:
    NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    // Never throws: it runs inside the library's callback. A notification
    // that can't be copied for want of memory is counted as lost instead.
    void Push(int status, const char* reportName) noexcept;
    bool Pop(Notification& out);
    // Auto-reset event, set whenever a notification was pushed.
    HANDLE ReadyEvent() const { return m_ready.Get(); }
    unsigned Lost() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Notification> m_items;
    unsigned m_lost = 0;
    kw::UniqueEvent m_ready;
};
