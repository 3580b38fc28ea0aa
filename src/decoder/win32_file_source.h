#pragma once
#include "decoder/image/background_reads.h"
#include "decoder/image/byte_source.h"

#include <windows.h>

#include <memory>

#include "core/unique_handle.h"

class Win32BackgroundReader;

constexpr uint64_t kUnknownFilePosition = UINT64_MAX;

// Reads exactly length bytes at offset from a synchronous handle, positioned
// by its file pointer, which position tracks (kUnknownFilePosition when it is
// not known): Wine turns a synchronous read with an OVERLAPPED offset into a
// server round trip each time.
bool ReadFileAt(HANDLE file, uint64_t& position, uint64_t offset, void* out, size_t length);

// A ByteSource over a file opened with the Win32 A functions: reads at 64-bit
// offsets, no mapping, so images of many GiB fit a 32-bit process. Not for
// use from two threads at once (it moves the handle's file pointer); the
// reads it starts go on on a thread of their own.
class Win32FileSource final : public ByteSource, public BackgroundReads {
public:
    Win32FileSource();
    ~Win32FileSource() override;
    Win32FileSource(const Win32FileSource&) = delete;
    Win32FileSource& operator=(const Win32FileSource&) = delete;

    bool Open(const char* path);
    // Takes over a handle already open for reading (the one the library
    // passed down); closes it on failure too.
    bool Adopt(HANDLE file);
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;
    // Through a second handle on a thread started at the first read; false
    // when neither can be had.
    bool StartsReads() const override;
    bool StartRead(PendingRead& read) const override;
    bool FinishRead(PendingRead& read) const override;

private:
    kw::UniqueFile m_file;
    uint64_t m_size = 0;
    mutable uint64_t m_position = kUnknownFilePosition; // the handle's file pointer
    // Ends before m_file closes.
    mutable std::unique_ptr<Win32BackgroundReader> m_reader;
    mutable bool m_readerTried = false;
};
