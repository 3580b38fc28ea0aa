#pragma once
#include "decoder/image/disc_listing.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a listing waits between two passes over a disc: written once from the
// start, then read back once from the start. MORVO.exe keeps it in a file, so
// that a listing of any size costs no memory while it waits.
class ListingSpool {
public:
    virtual ~ListingSpool() = default;
    virtual bool Write(const void* bytes, size_t count) = 0;
    // Back to the start, for reading: nothing is written after this.
    virtual bool Rewind() = 0;
    // Up to count bytes; 0 at the end or when the read failed.
    virtual size_t Read(void* out, size_t count) = 0;
};

// For tests and the native lister.
class MemoryListingSpool final : public ListingSpool {
public:
    bool Write(const void* bytes, size_t count) override;
    bool Rewind() override;
    size_t Read(void* out, size_t count) override;
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
    size_t m_read = 0;
};

// Keeps the directories and files a reader passes on, in their order, in a
// spool (the header stays with the reader's DiscListing).
class ListingRecorder final : public ListingSink {
public:
    explicit ListingRecorder(ListingSpool& spool);
    void Header(const std::string&, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {}
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override;
    void File(const DiscFile& file) override;
    void EndDirectory() override;
    // Ends the record and writes what is still buffered. False when any
    // write failed: the spool then holds nothing to replay.
    bool Finish();

private:
    void Room(size_t bytes);
    void PutNumber(uint64_t value);
    void PutText(const std::string& text);
    void PutTime(const std::optional<DiscTime>& time);
    void Drain();

    ListingSpool& m_spool;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
    bool m_failed = false;
};

// Passes what a ListingRecorder kept to listing, in the order it came, as
// the reader passed it on. False when the record could not be read back to
// its end (what was passed on by then stays passed on).
bool ReplayListing(ListingSpool& spool, DiscListing& listing);
