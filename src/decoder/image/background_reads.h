#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// A read a source makes while its caller goes on. The caller owns it and
// its buffer, and leaves both alone from StartRead until FinishRead returned.
struct PendingRead {
    uint64_t offset = 0;
    void* out = nullptr;
    size_t length = 0;
    // The source's own while the read is started.
    PendingRead* next = nullptr;
    std::atomic<int> state{0};
};

// Reads of a file made on another thread: what the read-ahead source uses to
// fetch what it was told while the walk goes on. Only the byte sources of
// the file itself offer it; the readers never see it.
class BackgroundReads {
public:
    // Whether StartRead starts reads: a caller that would look ahead only
    // for it asks first.
    virtual bool StartsReads() const = 0;
    // Starts reading read.length bytes at read.offset into read.out on
    // another thread; false when it can't (the caller then reads them
    // itself). The range lies within the file.
    virtual bool StartRead(PendingRead& read) const = 0;
    // Waits for a started read to end; true when all its bytes are there.
    virtual bool FinishRead(PendingRead& read) const = 0;

protected:
    ~BackgroundReads() = default;
};
