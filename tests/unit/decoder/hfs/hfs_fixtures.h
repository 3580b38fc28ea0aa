#pragma once
// The images real tools made for these tests (make_fixtures.sh, at build
// time), in the folder HFS_FIXTURES names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline std::string HfsFixture(const std::string& name) {
    const char* dir = std::getenv("HFS_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

// Empty when the file can't be read.
inline std::vector<uint8_t> ReadHfsFixture(const std::string& name) {
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(HfsFixture(name).c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            data.insert(data.end(), buffer, buffer + n);
        }
        std::fclose(f);
    }
    return data;
}
