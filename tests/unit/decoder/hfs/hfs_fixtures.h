#pragma once
// The images real tools made for these tests (make_fixtures.sh, at build
// time), in the folder HFS_FIXTURES names.
#include <cstdlib>
#include <string>
#include "../udf/udf_fixtures.h"

inline std::string HfsFixture(const std::string& name) {
    const char* dir = std::getenv("HFS_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

// Empty when the file can't be read.
inline std::vector<uint8_t> ReadHfsFixture(const std::string& name) {
    return ReadWhole(HfsFixture(name));
}
