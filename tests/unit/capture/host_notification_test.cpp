/*
 * Checks that NotifyHost calls the function stored in g_reportCallback directly, on the caller's
 * thread and with the caller's own name pointer, and does nothing while the slot is null. The
 * recorder appends to g_calls, which has no lock, so the threads must run one after another.
 */
#include "capture/host_notification.h"
#include "core/unique_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Keeps the name both as a copy and as the pointer received, so a test can compare the text and
// also the identity of the string.
struct Call {
    int status;
    std::string name;
    const char* pointer;
    DWORD thread;
};
std::vector<Call> g_calls;

void __cdecl RecordCall(int status, const char* reportName) {
    g_calls.push_back({status, reportName, reportName, GetCurrentThreadId()});
}

struct NotifyArgs {
    int status;
    const char* name;
    DWORD thread;
};

// Stores its thread id in the caller's struct before notifying. The struct must outlive the
// thread, which the caller ensures by waiting.
DWORD WINAPI NotifyFromThread(void* p) {
    NotifyArgs* a = static_cast<NotifyArgs*>(p);
    a->thread = GetCurrentThreadId();
    NotifyHost(a->status, a->name);
    return 0;
}

// Emptying the slot after each test keeps the null check at the start of the first test true in
// any test order.
class HostNotification : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { g_reportCallback = nullptr; }
};

TEST_F(HostNotification, NoCallbackStoredDropsTheCall) {
    ASSERT_EQ(g_reportCallback, nullptr) << "the slot holds nothing at load";
    NotifyHost(kStatusHandled, "a.xml");
    g_reportCallback = RecordCall;
    g_reportCallback = nullptr;
    NotifyHost(kStatusNoFreeName, "b.xml");
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(HostNotification, StatusAndNameReachTheCallbackOnTheCallingThread) {
    g_reportCallback = RecordCall;
    NotifyArgs cases[] = {{kStatusHandled, "CAP0001F.ISO.xml", 0},
                          {kStatusNotDeleted, "MRV00020.iso.xml", 0},
                          {kStatusNoFreeName, "Track01.RAW.xml", 0}};
    for (NotifyArgs& c : cases) {
        const kw::UniqueThread thread(CreateThread(nullptr, 0, NotifyFromThread, &c, 0, nullptr));
        ASSERT_NE(thread.Get(), nullptr);
        // Waiting here keeps the calls in the order of the cases, so index i matches in both lists
        // below.
        WaitForSingleObject(thread.Get(), INFINITE);
    }
    ASSERT_EQ(g_calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_calls[i].status, cases[i].status);
        EXPECT_EQ(g_calls[i].name, cases[i].name);
        EXPECT_EQ(g_calls[i].pointer, cases[i].name) << "the name is passed, not copied";
        EXPECT_EQ(g_calls[i].thread, cases[i].thread);
        EXPECT_NE(g_calls[i].thread, GetCurrentThreadId());
    }
}

} // namespace
