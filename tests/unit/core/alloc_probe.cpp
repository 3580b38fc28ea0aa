/*
 * Replaces the program's array new and delete to count blocks from the non-throwing form, to see
 * whether they were zeroed before release, and to make that form fail on demand. Take writes a
 * prefix before each block, and Give reads it back to decide whether to count it. Tests clear the
 * shared counters with Reset and read them with Get.
 */
#include "alloc_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Every array allocation carries this prefix, so delete[] knows the size and
// whether the block came from the non-throwing form.
struct alignas(16) Prefix {
    // The 16-byte alignment pads the struct to 16 bytes, so the address after it keeps the
    // alignment malloc gave.
    size_t size;
    uint32_t fromNothrow;
};

constexpr uint32_t kNothrowMark = 0x4E4F5448;

std::atomic<int> g_taken{0};
std::atomic<int> g_freed{0};
std::atomic<int> g_dirty{0};
std::atomic<size_t> g_lastFreedSize{0};
std::atomic<int> g_allowed{-1}; // -1: no failure armed

void* Take(size_t size, bool nothrowForm) {
    auto* prefix = static_cast<Prefix*>(std::malloc(sizeof(Prefix) + size));
    if (prefix == nullptr) {
        return nullptr;
    }
    prefix->size = size;
    prefix->fromNothrow = nothrowForm ? kNothrowMark : 0;
    return prefix + 1;
}

void Give(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    Prefix* prefix = static_cast<Prefix*>(p) - 1;
    if (prefix->fromNothrow == kNothrowMark) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        bool dirty = false;
        for (size_t i = 0; i < prefix->size; ++i) {
            dirty = dirty || bytes[i] != 0;
        }
        ++g_freed;
        if (dirty) {
            ++g_dirty;
        }
        g_lastFreedSize = prefix->size;
    }
    std::free(prefix);
}

} // namespace

void* operator new[](size_t size) {
    void* p = Take(size, false);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    int allowed = g_allowed.load();
    while (allowed >= 0) {
        // Zero isn't counted down further, so failures last until StopFailing or Reset. After
        // FailAfter(2) two calls succeed and the third returns null.
        if (allowed == 0) {
            return nullptr;
        }
        // A failed exchange reloads allowed, and the loop tests the fresh value.
        if (g_allowed.compare_exchange_weak(allowed, allowed - 1)) {
            break;
        }
    }
    void* p = Take(size, true);
    if (p != nullptr) {
        ++g_taken;
    }
    return p;
}

void operator delete[](void* p) noexcept {
    Give(p);
}

void operator delete[](void* p, size_t) noexcept {
    Give(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Give(p);
}

namespace alloc_probe {

void Reset() {
    g_taken = 0;
    g_freed = 0;
    g_dirty = 0;
    g_lastFreedSize = 0;
    g_allowed = -1;
}

Counts Get() {
    return {g_taken.load(), g_freed.load(), g_dirty.load(), g_lastFreedSize.load()};
}

void FailAfter(int successes) {
    g_allowed = successes;
}

void StopFailing() {
    g_allowed = -1;
}

} // namespace alloc_probe
