/*
 * Reads byte ranges of one disk file, either on the calling thread or through a background reader
 * started at the first request for one. Adopt must succeed first, since both ways check ranges
 * against the size it stores. ReadFileAt carries out the direct reads and tracks the file pointer
 * between calls.
 */
#include "decoder/win32_file_source.h"

#include <new>
#include <utility>

#include "decoder/win32_background_reader.h"

Win32FileSource::Win32FileSource() = default;
Win32FileSource::~Win32FileSource() = default;

bool Win32FileSource::Open(const char* path) {
    // The library holds the image open for deletion while it waits, so
    // deletion is shared; writing is not, so the bytes can't change under the
    // reader. A link is opened as itself, which no image reader takes.
    return Adopt(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool Win32FileSource::Adopt(HANDLE handle) {
    // Owned from here on, so a refused handle is closed as well, and an earlier file stays in use.
    kw::UniqueFile file(handle);
    LARGE_INTEGER size;
    if (!file || GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
        size.QuadPart < 0) {
        return false;
    }
    // The old reader holds the previous file open; clearing the flag lets StartsReads try again
    // for the new one.
    m_reader.reset();
    m_readerTried = false;
    m_file = std::move(file);
    m_size = static_cast<uint64_t>(size.QuadPart);
    m_position = kUnknownFilePosition; // a handle handed down may be anywhere
    return true;
}

bool Win32FileSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    // Subtracting avoids the wrap offset + length could have: with size 100 and offset 90, length
    // 10 passes and 11 fails.
    if (!m_file || offset > m_size || length > m_size - offset) {
        return false;
    }
    return ReadFileAt(m_file.Get(), m_position, offset, out, length);
}

bool Win32FileSource::StartsReads() const {
    if (!m_readerTried && m_file) {
        // Set before the attempt, so a failed start isn't repeated on each call.
        m_readerTried = true;
        std::unique_ptr<Win32BackgroundReader> reader(new (std::nothrow) Win32BackgroundReader);
        if (reader && reader->Start(m_file.Get())) {
            m_reader = std::move(reader);
        }
    }
    return m_reader != nullptr;
}

bool Win32FileSource::StartRead(PendingRead& read) const {
    if (!StartsReads() || read.offset > m_size || read.length > m_size - read.offset) {
        return false;
    }
    m_reader->Queue(read);
    return true;
}

bool Win32FileSource::FinishRead(PendingRead& read) const {
    return m_reader && m_reader->Finish(read);
}

bool ReadFileAt(HANDLE file, uint64_t& position, uint64_t offset, void* out, size_t length) {
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        // A read that begins where the last one ended needs no seek.
        if (offset != position) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(offset);
            if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) {
                position = kUnknownFilePosition;
                return false;
            }
            position = offset;
        }
        // ReadFile takes a 32-bit count, so 3 GiB takes at least three passes.
        const DWORD ask = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(file, p, ask, &got, nullptr) || got == 0) {
            // Forgetting the position makes the next read seek; out may already be partly filled.
            position = kUnknownFilePosition;
            return false;
        }
        p += got;
        offset += got;
        position = offset;
        length -= got;
    }
    return true;
}
