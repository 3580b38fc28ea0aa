/*
 * Lets a set number of allocations through and refuses those after it. The wrapped C functions and
 * every form of operator new ask MayAllocate, then go straight to the real allocator, so that none
 * is counted twice. The counters are atomic and shared by all threads, so a limit set by one
 * thread holds for the others too. The count of refusals outlasts StopFailing and is cleared by
 * the next FailAfter.
 */
#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
// With --wrap the linker binds these names to the original functions.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
}

namespace {

std::atomic<int> g_allowed{-1}; // -1: nothing fails
std::atomic<int> g_failed{0};
std::atomic<size_t> g_smallestFailing{0}; // smaller requests never fail

bool MayAllocate(size_t size) {
    if (size < g_smallestFailing.load()) {
        return true;
    }
    int allowed = g_allowed.load();
    // The count stays at 0 once it gets there, so every later request is refused too. With 2
    // allowed, two pass and the third fails.
    while (allowed >= 0) {
        if (allowed == 0) {
            ++g_failed;
            return false;
        }
        // When another thread got in first, the exchange reloads allowed and the loop decides
        // again.
        if (g_allowed.compare_exchange_weak(allowed, allowed - 1)) {
            return true;
        }
    }
    return true;
}

void* Take(size_t size) {
    // malloc(0) may give null, which would look like a refusal.
    return MayAllocate(size) ? __real_malloc(size == 0 ? 1 : size) : nullptr;
}

void* TakeOrThrow(size_t size) {
    void* block = Take(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

namespace failing_allocations {

void FailAfter(int successes) {
    g_failed = 0;
    g_allowed = successes;
}

void StopFailing() {
    g_allowed = -1;
}

int Failed() {
    return g_failed.load();
}

void WarmUp() {
    // The unwinder's lock and this thread's exception globals.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    // The emergency pool's lock, met when an exception object can't be had.
    g_smallestFailing = 64;
    FailAfter(0);
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    StopFailing();
    g_smallestFailing = 0;
}

} // namespace failing_allocations

extern "C" {
void* __wrap_malloc(size_t size) {
    return MayAllocate(size) ? __real_malloc(size) : nullptr;
}
void* __wrap_calloc(size_t count, size_t size) {
    return MayAllocate(count * size) ? __real_calloc(count, size) : nullptr;
}
void* __wrap_realloc(void* block, size_t size) {
    return MayAllocate(size) ? __real_realloc(block, size) : nullptr;
}
}

void* operator new(size_t size) {
    return TakeOrThrow(size);
}
void* operator new[](size_t size) {
    return TakeOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
