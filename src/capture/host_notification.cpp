#include "capture/host_notification.h"

ReportCallback volatile g_reportCallback = nullptr;

void NotifyHost(int status, const char* reportName) {
    // One read: a concurrent store is seen either wholly or not at all.
    ReportCallback callback = g_reportCallback;
    if (callback != nullptr) {
        callback(status, reportName);
    }
}
