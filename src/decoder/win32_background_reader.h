#pragma once
#include "decoder/image/byte_source.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/unique_handle.h"
#include "decoder/win32_file_source.h"

// Reads a file on a thread of its own, in the order the reads were queued,
// through a handle of its own: its file pointer is apart from the caller's,
// and Wine serves a read positioned by the pointer without a server round
// trip. One caller thread queues and finishes; the reader only reads.
class Win32BackgroundReader {
public:
    Win32BackgroundReader() = default;
    Win32BackgroundReader(const Win32BackgroundReader&) = delete;
    Win32BackgroundReader& operator=(const Win32BackgroundReader&) = delete;
    // Lets the reads still queued end first.
    ~Win32BackgroundReader();

    // Opens the file behind file anew and starts the thread; false when
    // either fails, when what opened is not the same file (its name may lead
    // elsewhere by now), and when the process may run on one CPU only: the
    // reader would take the caller's time.
    bool Start(HANDLE file);
    // The range lies within the file.
    void Queue(PendingRead& read);
    // Waits for a queued read; true when all its bytes were read.
    bool Finish(PendingRead& read);

private:
    enum State : int { kIdle, kQueued, kRead, kFailed };

    static DWORD WINAPI Main(void* self);
    void Run();
    // Spins for a short while until done() holds: reads are queued a few
    // dozen microseconds apart and take about as long, so a sleep and the
    // wake-up after it would cost more than they save.
    template <class Done> bool SpinUntil(Done done) const;

    kw::UniqueFile m_file;
    kw::UniqueThread m_thread;
    uint64_t m_position = kUnknownFilePosition; // m_file's pointer, on the reader's thread
    LONGLONG m_spinTicks = 0;                   // of the performance counter
    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_queued = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE m_ended = CONDITION_VARIABLE_INIT;
    // Under m_lock; m_waiting and m_stop are also read while spinning.
    PendingRead* m_head = nullptr;
    PendingRead* m_tail = nullptr;
    std::atomic<size_t> m_waiting{0};
    std::atomic<bool> m_stop{false};
    bool m_readerSleeps = false;
    bool m_callerSleeps = false;
};
