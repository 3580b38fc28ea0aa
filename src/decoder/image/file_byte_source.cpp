/*
 * Serves byte ranges of a regular file through one descriptor, held from a successful Open until
 * the next one or the destructor.
 */
#include "decoder/image/file_byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileByteSource::~FileByteSource() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool FileByteSource::Open(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The old file is closed only once the new one has passed its checks, so a failed Open leaves
    // it in use.
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
    m_size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FileByteSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    // Testing offset first keeps m_size - offset from wrapping.
    if (m_fd < 0 || offset > m_size || length > m_size - offset) {
        return false;
    }
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        // pread may return less than asked, so the loop continues after the bytes it got.
        const ssize_t got = pread(m_fd, p, length, static_cast<off_t>(offset));
        if (got <= 0) {
            return false; // the file shrank under us, or a read error
        }
        p += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}
