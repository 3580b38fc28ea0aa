#pragma once
#include <cstddef>
#include <cstdint>

// The test program replaces the global array new/delete so that string blocks
// (taken with the non-throwing array new) can be failed on demand and checked
// for being all zero at the moment they are freed.
namespace alloc_probe {

struct Counts {
    int blocksTaken;      // successful non-throwing array allocations
    int blocksFreed;      // of those, released again
    int blocksFreedDirty; // released while any byte was non-zero
    size_t lastFreedSize; // bytes of the last block released
};

void Reset();
Counts Get();

// From now on, allow this many non-throwing allocations, then fail all others.
void FailAfter(int successes);
void StopFailing();

// Arms failure for the lifetime of the object.
class FailureScope {
public:
    explicit FailureScope(int successes = 0) { FailAfter(successes); }
    ~FailureScope() { StopFailing(); }
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;
};

} // namespace alloc_probe

// The three 32-bit fields in front of a string's characters.
struct BlockFields {
    int32_t refs;
    int32_t length;
    int32_t capacity;
};

template <class Ch> BlockFields FieldsOf(const Ch* chars) {
    const int32_t* header = reinterpret_cast<const int32_t*>(chars) - 3;
    return {header[0], header[1], header[2]};
}
