#pragma once
// Block handling shared by CKwString and CKwStringW: one heap allocation of
// three 32-bit fields followed by capacity + 1 characters.
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/kw_exception.h"
#include "core/kw_wipe.h"

namespace kw_detail {

struct BlockHeader {
    LONG refs; // -1 only in the shared empty value
    LONG length;
    LONG capacity;
};
static_assert(sizeof(BlockHeader) == 12);

// Module whose string table LoadString reads; null, the process's executable,
// since nothing sets it.
inline HINSTANCE g_resourceModule = nullptr;

// LoadStringA and LoadStringW from g_resourceModule, kept in a file of their
// own (kw_string_table.cpp): a program with no string table links its own
// definitions and then needs no USER32.
int LoadTableString(unsigned int id, char* out, int size);
int LoadTableString(unsigned int id, wchar_t* out, int size);

template <class Ch> struct EmptyBlock {
    BlockHeader header;
    Ch chars[1];
};

template <class Ch> struct StringBlock {
    static BlockHeader* Header(const Ch* chars) noexcept {
        return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(const_cast<Ch*>(chars))) - 1;
    }

    // Constant-initialised (no run-time guard), so every thread that reaches it
    // first sees it ready; it is never written, counted or freed.
    static Ch* SharedEmpty() noexcept {
        constinit static EmptyBlock<Ch> empty = {{-1, 0, 0}, {0}};
        static_assert(offsetof(EmptyBlock<Ch>, chars) == sizeof(BlockHeader));
        return empty.chars;
    }

    static bool IsSharedEmpty(const Ch* chars) noexcept { return chars == SharedEmpty(); }

    static size_t BlockBytes(LONG capacity) noexcept {
        return sizeof(BlockHeader) + (static_cast<size_t>(capacity) + 1) * sizeof(Ch);
    }

    // A fresh block with count 1, length and capacity n and a zero at index n,
    // or null when the heap has none. n > 0.
    static Ch* TryNew(int n) noexcept {
        // A size that doesn't fit size_t can't be obtained either.
        if (n <= 0 || static_cast<size_t>(n) > (SIZE_MAX - sizeof(BlockHeader)) / sizeof(Ch) - 1) {
            return nullptr;
        }
        char* raw = new (std::nothrow) char[BlockBytes(n)];
        if (raw == nullptr) {
            return nullptr;
        }
        auto* header = new (raw) BlockHeader{1, n, n};
        Ch* chars = reinterpret_cast<Ch*>(header + 1);
        chars[n] = 0;
        return chars;
    }

    // As TryNew, but 0 gives the shared empty value and no block raises.
    static Ch* New(int n) {
        if (n == 0) {
            return SharedEmpty();
        }
        Ch* chars = TryNew(n);
        if (chars == nullptr) {
            throw CKwMemoryException();
        }
        return chars;
    }

    static void AddRef(const Ch* chars) noexcept { InterlockedIncrement(&Header(chars)->refs); }

    static void Release(Ch* chars) noexcept {
        if (IsSharedEmpty(chars)) {
            return;
        }
        BlockHeader* header = Header(chars);
        if (InterlockedDecrement(&header->refs) <= 0) {
            const size_t bytes = BlockBytes(header->capacity);
            KwWipe(header, bytes);
            delete[] reinterpret_cast<char*>(header);
        }
    }
};

} // namespace kw_detail
