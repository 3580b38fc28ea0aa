#pragma once
// Block handling shared by CKwString and CKwStringW: one heap allocation of
// three 32-bit fields followed by capacity + 1 characters.
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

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

    // An unshared block of the given capacity holding the old text. If no block
    // can be had, chars is left as it was.
    static void Reserve(Ch*& chars, int capacity) {
        Ch* old = chars;
        const int oldLength = Header(old)->length;
        chars = New(capacity);
        if (!IsSharedEmpty(chars)) {
            std::memcpy(chars, old, (static_cast<size_t>(oldLength) + 1) * sizeof(Ch));
            Header(chars)->length = oldLength;
        }
        Release(old);
    }

    // Reuses an unshared block that is large enough; otherwise gives the block
    // up first, so a failed allocation leaves the shared empty value.
    static void Assign(Ch*& chars, int count, const Ch* source) {
        const BlockHeader* header = Header(chars);
        if (header->refs > 1 || count > header->capacity) {
            Release(chars);
            chars = SharedEmpty();
            chars = New(count);
        }
        if (IsSharedEmpty(chars)) {
            return;
        }
        if (count > 0) {
            std::memcpy(chars, source, static_cast<size_t>(count) * sizeof(Ch));
        }
        Header(chars)->length = count;
        chars[count] = 0;
    }

    // A block of its own, or the shared empty value for an empty text.
    static void MakeUnique(Ch*& chars) {
        if (Header(chars)->refs <= 1) {
            return;
        }
        // The copy is taken before the share is given up: another holder on
        // another thread may release the block the moment this share is gone.
        Ch* old = chars;
        const int length = Header(old)->length;
        Ch* fresh = length == 0 ? SharedEmpty() : TryNew(length);
        if (fresh == nullptr) {
            Release(old);
            chars = SharedEmpty();
            throw CKwMemoryException();
        }
        if (!IsSharedEmpty(fresh)) {
            std::memcpy(fresh, old, static_cast<size_t>(length) * sizeof(Ch));
        }
        chars = fresh;
        Release(old);
    }

    // Length up to the first zero (-1) or as given, and the terminator after it.
    // The block must be unshared.
    static void SetLength(Ch* chars, int newLength) noexcept {
        if (IsSharedEmpty(chars)) {
            return;
        }
        BlockHeader* header = Header(chars);
        if (newLength == -1) {
            const Ch* zero = std::char_traits<Ch>::find(chars, header->capacity, Ch(0));
            newLength = zero != nullptr ? static_cast<int>(zero - chars) : header->capacity;
        }
        header->length = newLength;
        chars[newLength] = 0;
    }

    // LoadString reports how many characters it copied, not whether the text was
    // cut to fit. A cut 16-bit text fills the area up to its last slot, so a load
    // that leaves more than one slot free is whole. A cut ANSI text can end one
    // byte sooner, a double-byte character that no longer fits being dropped
    // whole, so there a load must leave more than two.
    static constexpr int kLoadMargin = sizeof(Ch) == 1 ? 2 : 1;

    // Loads into an area on the stack first and into the string's own block,
    // growing it step by step, when the text may not have fitted there.
    static bool LoadString(Ch*& chars, unsigned int id) {
        constexpr int kFirstArea = 256;
        constexpr int kSecondArea = 512;
        constexpr int kLoadStep = 256;
        Ch area[kFirstArea];
        int n = LoadTableString(id, area, kFirstArea);
        if (n <= 0) {
            n = 0;
            area[0] = 0;
        }
        if (kFirstArea - n > kLoadMargin) {
            Assign(chars, static_cast<int>(std::char_traits<Ch>::length(area)), area);
            return n > 0;
        }
        for (int size = kSecondArea;; size += kLoadStep) {
            const BlockHeader* header = Header(chars);
            if (header->refs > 1 || header->capacity < size - 1) {
                Reserve(chars, size - 1 > header->length ? size - 1 : header->length);
            }
            n = LoadTableString(id, chars, size);
            if (n <= 0) {
                n = 0;
                chars[0] = 0;
            }
            if (size - n > kLoadMargin) {
                break;
            }
        }
        SetLength(chars, -1);
        return n > 0;
    }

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
