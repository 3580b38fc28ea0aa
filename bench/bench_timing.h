#pragma once
// The clock and the best-of-rounds measure the benchmark programs share.
#include <windows.h>

namespace bench {

constexpr int kRounds = 5;

inline double Now() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

// The shortest of kRounds runs in seconds, or -1 when a run fails.
template <class F> double BestSeconds(F&& run) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        const double start = Now();
        if (!run())
            return -1;
        const double elapsed = Now() - start;
        if (elapsed < best)
            best = elapsed;
    }
    return best;
}

} // namespace bench
