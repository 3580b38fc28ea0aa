/*
 * Tests the owners of Win32 handles in kw, and the scoped SRW lock guard, on real kernel objects.
 * The tests keep a raw copy of a handle value, let its owner move, reset or go out of scope, and
 * then ask the system whether that value is still open. Error codes planted beforehand show
 * whether closing disturbs GetLastError.
 */
#include <gtest/gtest.h>

#include <utility>

#include "core/unique_handle.h"

namespace {

// A handle value is closed when the system no longer knows it.
bool IsOpen(HANDLE h) {
    DWORD flags = 0;
    // The system may give a closed value to a new handle, so ask before anything else is opened.
    return GetHandleInformation(h, &flags) != FALSE;
}

HANDLE NewEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

TEST(UniqueHandleTest, EachKindKnowsItsInvalidValue) {
    // CreateFile and FindFirstFile report failure as INVALID_HANDLE_VALUE, the event and registry
    // calls do not, so emptiness depends on the kind.
    EXPECT_EQ(kw::UniqueFile().Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(kw::UniqueFind().Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(kw::UniqueHandle().Get(), nullptr);
    EXPECT_EQ(kw::UniqueHkey().Get(), nullptr);

    // A failed CreateFile is no handle; a failed OpenEvent neither.
    const kw::UniqueFile missing(CreateFileA("Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing);
    const kw::UniqueEvent none(OpenEventA(SYNCHRONIZE, FALSE, "no such event, surely"));
    EXPECT_FALSE(none);
}

TEST(UniqueHandleTest, ClosingKeepsTheLastError) {
    const HANDLE raw = NewEvent();
    ASSERT_NE(raw, nullptr);
    {
        const kw::UniqueEvent event(raw);
        SetLastError(ERROR_DISK_FULL);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_FALSE(IsOpen(raw));

    kw::UniqueEvent event(NewEvent());
    SetLastError(ERROR_ACCESS_DENIED);
    event.Reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A close that fails sets an error of its own, which must not show either.
    const HANDLE stale = NewEvent();
    CloseHandle(stale);
    SetLastError(ERROR_SUCCESS);
    // Proves that closing this value does fail and does set an error; otherwise the check below
    // could pass without testing anything.
    EXPECT_FALSE(CloseHandle(stale));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    {
        const kw::UniqueEvent closed(stale);
        SetLastError(ERROR_DISK_FULL);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
}

TEST(UniqueHandleTest, OwnershipMovesAndIsGivenUpWithoutClosing) {
    const HANDLE raw = NewEvent();
    ASSERT_NE(raw, nullptr);
    kw::UniqueEvent first(raw);
    kw::UniqueEvent second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.Get(), raw);

    kw::UniqueEvent third(NewEvent());
    const HANDLE replaced = third.Get();
    third = std::move(second);
    EXPECT_FALSE(IsOpen(replaced)) << "the handle a move replaces is closed";
    EXPECT_TRUE(IsOpen(raw));

    const HANDLE released = third.Release();
    EXPECT_EQ(released, raw);
    EXPECT_FALSE(third);
    EXPECT_TRUE(IsOpen(raw));
    // Release gave up ownership, so nothing else will close this event.
    CloseHandle(released);
}

TEST(UniqueHandleTest, PutClosesWhatIsHeld) {
    kw::UniqueEvent event(NewEvent());
    const HANDLE first = event.Get();
    HANDLE* slot = event.Put();
    // Checked before the slot is filled, because the new event could get the same value.
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(*slot, nullptr);
    *slot = NewEvent();
    EXPECT_TRUE(event);
    EXPECT_TRUE(IsOpen(event.Get()));
}

TEST(UniqueHandleTest, ProcessInformationClosesBothHandles) {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    {
        kw::UniqueProcessInformation info;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        char command[] = "cmd.exe /c exit 0";
        ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, info.Put()));
        process = info.Process();
        thread = info.Thread();
        EXPECT_TRUE(IsOpen(process));
        EXPECT_TRUE(IsOpen(thread));
        // A process handle stays open after the process ends, so the checks below see the closing
        // by info, not the exit.
        WaitForSingleObject(process, 30000);
    }
    EXPECT_FALSE(IsOpen(process));
    EXPECT_FALSE(IsOpen(thread));
}

TEST(UniqueHandleTest, SrwGuardHoldsTheLockForItsScope) {
    SRWLOCK lock = SRWLOCK_INIT;
    {
        const kw::SrwExclusiveGuard guard(lock);
        // SRW locks are not recursive: the try fails even on the thread that holds the lock, and
        // it does not block.
        EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    }
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
}

} // namespace
