#pragma once
#include <cstdint>

// Where the first zero byte of area[0, size) stands, or size when there is
// none: the length of a report's text as stored. Faster than the C library's
// scan, which dominated the load of a large report.
uint32_t TextLength(const char* area, uint32_t size);
