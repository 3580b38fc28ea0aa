// io_floor RANGES IMAGE REPORT: the least a decoder run must do under Wine:
// start, read the byte ranges listed in RANGES from IMAGE in as few reads as
// possible, then write and flush a new REPORT of the size RANGES names.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/unique_handle.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        return 1;
    }
    FILE* list = std::fopen(argv[1], "r");
    if (!list) {
        return 1;
    }
    kw::UniqueFile image(CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!image) {
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    unsigned long long offset = 0, length = 0, report = 0;
    char word[16];
    while (std::fscanf(list, "%15s", word) == 1) {
        if (word[0] == 'r') {
            if (std::fscanf(list, "%llu", &report) != 1) {
                return 1;
            }
            continue;
        }
        offset = std::strtoull(word, nullptr, 10);
        if (std::fscanf(list, "%llu", &length) != 1) {
            return 1;
        }
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(image.Get(), at, nullptr, FILE_BEGIN)) {
            return 1;
        }
        while (length > 0) {
            const DWORD ask = length < buffer.size() ? static_cast<DWORD>(length)
                                                     : static_cast<DWORD>(buffer.size());
            DWORD got = 0;
            if (!ReadFile(image.Get(), buffer.data(), ask, &got, nullptr) || got == 0) {
                return 1;
            }
            length -= got;
        }
    }
    std::fclose(list);
    image.Reset();
    const kw::UniqueFile out(CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        return 1;
    }
    std::fill(buffer.begin(), buffer.end(), 'x');
    while (report > 0) {
        const DWORD n =
            report < buffer.size() ? static_cast<DWORD>(report) : static_cast<DWORD>(buffer.size());
        DWORD wrote = 0;
        if (!WriteFile(out.Get(), buffer.data(), n, &wrote, nullptr) || wrote != n) {
            return 1;
        }
        report -= n;
    }
    const bool flushed = FlushFileBuffers(out.Get()) != 0;
    return flushed ? 0 : 1;
}
