// MORVO.exe carries no string table, so a string loaded by number is never
// found, as LoadString would answer; these stand in for the core library's,
// which would make the decoder import USER32 (a slower start, more memory)
// for nothing.
#include "core/kw_string_block.h"

namespace kw_detail {

int LoadTableString(unsigned int, char* out, int size) {
    if (size > 0) {
        out[0] = '\0';
    }
    return 0;
}

int LoadTableString(unsigned int, wchar_t* out, int size) {
    if (size > 0) {
        out[0] = L'\0';
    }
    return 0;
}

} // namespace kw_detail
