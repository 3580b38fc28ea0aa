/*
 * Reads string resources through Win32, with one overload for each character width, both from
 * g_resourceModule.
 */
#include "core/kw_string_block.h"

namespace kw_detail {

int LoadTableString(unsigned int id, char* out, int size) {
    return LoadStringA(g_resourceModule, id, out, size);
}

int LoadTableString(unsigned int id, wchar_t* out, int size) {
    return LoadStringW(g_resourceModule, id, out, size);
}

} // namespace kw_detail
