#pragma once
#include <cstddef>
#include <cstdint>

namespace udf {

// Of a file entry's extended attribute space (ECMA-167 4/14.10), the bytes
// that no standard attribute accounts for: attributes of a type ECMA-167
// doesn't define, implementation- and application-use attributes that are
// not UDF's own, UDF's free-space attributes when what they keep free is not
// zeros, and, when what lies past the last attribute (or the whole space,
// without a sound header) is not zeros, those bytes. 0 for a space holding
// standard attributes only.
uint64_t UnknownAttributeBytes(const uint8_t* space, size_t length);

} // namespace udf
