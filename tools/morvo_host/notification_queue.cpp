/*
 * Passes notifications between threads under one mutex. Several pushes can merge into a single
 * wake of the auto-reset event, so after each wake the consumer must call Pop until it returns
 * false.
 */
#include "notification_queue.h"

NotificationQueue::NotificationQueue() : m_ready(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void NotificationQueue::Push(int status, const char* reportName) noexcept {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_items.push_back(Notification{now, status, reportName != nullptr ? reportName : ""});
    } catch (...) {
        ++m_lost;
    }
    // Signalled for a lost notification too, so the waiter wakes and can see the new Lost count.
    SetEvent(m_ready.Get());
}

bool NotificationQueue::Pop(Notification& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_items.empty()) {
        return false;
    }
    out = std::move(m_items.front());
    m_items.pop_front();
    return true;
}

unsigned NotificationQueue::Lost() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}
