// The runtime linked into the DLL (libgcc's unwinder and thread-local storage,
// libstdc++) runs its one-time set-ups through pthread_once. winpthread's own
// pthread_once records the calling thread for cancellation: a TLS slot, an
// event and a duplicate of the thread's handle, released only when that
// thread ends while the library is still loaded, never when it unloads. The
// 32-bit unwinder registers its tables this way at every load, on the loading
// thread, so a host that loaded the DLL over and over ran out of TLS slots.
// The link (--wrap=pthread_once) sends every such call here instead: a once
// that records nothing.
#include <pthread.h>
#include <windows.h>

namespace {

// PTHREAD_ONCE_INIT is 0, and winpthread itself reads 1 as done.
enum : LONG { kNotRun = 0, kDone = 1, kRunning = 2 };

} // namespace

extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    for (;;) {
        const LONG state = InterlockedCompareExchange(once, kRunning, kNotRun);
        if (state == kDone)
            return 0;
        if (state == kNotRun) {
            try {
                init();
            } catch (...) {
                // As std::call_once wants: a set-up that threw has not run.
                InterlockedExchange(once, kNotRun);
                throw;
            }
            InterlockedExchange(once, kDone);
            return 0;
        }
        // Another thread is running it; set-ups are short.
        Sleep(1);
    }
}
