/*
 * Serves file reads on one background thread, so that a caller can queue a read, go on working and
 * collect the result later. Start must succeed before anything is queued; then each Queue is
 * matched by a Finish on the same PendingRead. The reads form a linked list guarded by m_lock,
 * taken in the order they were queued. Both sides spin briefly before they sleep on a condition
 * variable, and a sleeper's flag, set under the lock, tells the other side whether a wake is
 * needed.
 */
#include "decoder/win32_background_reader.h"

#include <bit>

namespace {

// The thread only reads; it needs no more stack than that.
constexpr SIZE_T kStack = 64 * 1024;
// How long a thread spins before it sleeps: a few reads' time.
constexpr LONGLONG kSpinMicroseconds = 200;

} // namespace

bool Win32BackgroundReader::Start(HANDLE file) {
    DWORD_PTR process = 0, system = 0;
    LARGE_INTEGER frequency;
    // With a single processor a spinning thread would only hold up the one it waits for, so the
    // reader is not started.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) ||
        std::popcount(static_cast<uintptr_t>(process)) < 2 ||
        !QueryPerformanceFrequency(&frequency)) {
        return false;
    }
    // At a frequency of 10,000,000 ticks a second this gives 2,000 ticks.
    m_spinTicks = frequency.QuadPart * kSpinMicroseconds / 1000000;
    // Sharing as the first handle shares: the library holds the image open
    // for deletion while the decoder reads it.
    m_file.Reset(ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
    // Wine opens the file again by its name, which may lead elsewhere by now.
    BY_HANDLE_FILE_INFORMATION first, second;
    if (!m_file || !GetFileInformationByHandle(file, &first) ||
        !GetFileInformationByHandle(m_file.Get(), &second) ||
        first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
        first.nFileIndexHigh != second.nFileIndexHigh ||
        first.nFileIndexLow != second.nFileIndexLow) {
        m_file.Reset();
        return false;
    }
    // Created last, because Run uses m_spinTicks and m_file as soon as it starts.
    m_thread.Reset(
        CreateThread(nullptr, kStack, Main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!m_thread) {
        m_file.Reset();
        return false;
    }
    return true;
}

Win32BackgroundReader::~Win32BackgroundReader() {
    if (!m_thread) {
        return;
    }
    bool wake;
    {
        kw::SrwExclusiveGuard guard(m_lock);
        // Reads still queued are carried out before the thread ends, so their memory must last
        // until then.
        m_stop = true;
        wake = m_readerSleeps;
    }
    if (wake) {
        WakeConditionVariable(&m_queued);
    }
    WaitForSingleObject(m_thread.Get(), INFINITE);
}

// Looks at the clock once in 64 tries, and tests once more when time is up.
template <class Done> bool Win32BackgroundReader::SpinUntil(Done done) const {
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) {
                return true;
            }
            YieldProcessor();
        }
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart > m_spinTicks) {
            return done();
        }
    }
}

// The list links the caller's own object, which must stay in place until Finish returns.
void Win32BackgroundReader::Queue(PendingRead& read) {
    read.next = nullptr;
    read.state.store(kQueued, std::memory_order_relaxed);
    bool wake;
    {
        kw::SrwExclusiveGuard guard(m_lock);
        (m_tail ? m_tail->next : m_head) = &read;
        m_tail = &read;
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        wake = m_readerSleeps;
    }
    if (wake) {
        WakeConditionVariable(&m_queued);
    }
}

bool Win32BackgroundReader::Finish(PendingRead& read) {
    const auto ended = [&] { return read.state.load(std::memory_order_acquire) != kQueued; };
    if (!SpinUntil(ended)) {
        // The state is tested again under the lock that Run holds to set it, so the wake cannot
        // fall between test and sleep.
        kw::SrwExclusiveGuard guard(m_lock);
        m_callerSleeps = true;
        while (!ended()) {
            SleepConditionVariableSRW(&m_ended, &m_lock, INFINITE, 0);
        }
        m_callerSleeps = false;
    }
    const bool whole = read.state.load(std::memory_order_acquire) == kRead;
    read.state.store(kIdle, std::memory_order_relaxed);
    return whole;
}

DWORD WINAPI Win32BackgroundReader::Main(void* self) {
    static_cast<Win32BackgroundReader*>(self)->Run();
    return 0;
}

void Win32BackgroundReader::Run() {
    for (;;) {
        // The outcome is ignored: the spin only delays sleeping, and the locked test below
        // decides.
        SpinUntil([&] {
            return m_waiting.load(std::memory_order_relaxed) != 0 ||
                   m_stop.load(std::memory_order_relaxed);
        });
        PendingRead* read;
        {
            kw::SrwExclusiveGuard guard(m_lock);
            while (!m_head && !m_stop) {
                m_readerSleeps = true;
                SleepConditionVariableSRW(&m_queued, &m_lock, INFINITE, 0);
                m_readerSleeps = false;
            }
            // An empty list here means m_stop is set.
            if (!m_head) {
                return;
            }
            read = m_head;
            m_head = read->next;
            if (!m_head) {
                m_tail = nullptr;
            }
            m_waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        const bool ok = ReadFileAt(m_file.Get(), m_position, read->offset, read->out, read->length);
        bool wake;
        {
            // Once the state is set the caller may reuse the read: nothing
            // here touches it after.
            kw::SrwExclusiveGuard guard(m_lock);
            read->state.store(ok ? kRead : kFailed, std::memory_order_release);
            wake = m_callerSleeps;
        }
        if (wake) {
            WakeConditionVariable(&m_ended);
        }
    }
}
