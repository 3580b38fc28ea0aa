/*
 * Implements a string whose character pointer leads into a reference-counted block; the block's
 * header holds length, capacity and count. Copies share a block unless its count is negative, in
 * which case the characters are copied. Appending writes in place only when the block isn't shared
 * and has room, and otherwise builds a new one. Formatting tries two stack buffers before it works
 * in the block itself.
 */
#include "core/kw_string.h"

#include <cstdio>
#include <cstring>

#include "core/kw_string_block.h"

namespace {

using Block = kw_detail::StringBlock<char>;

constexpr int kFirstArea = 256;
constexpr int kSecondArea = 512;
constexpr int kFirstDirectSize = 1024;
constexpr int kLastDirectSize = 262144;

// _vsnprintf from the C runtime: the count when the text fits the limit,
// negative when it is longer or the format can't be applied.
int FormatInto(char* out, int limit, const char* format, va_list args) {
    // One pass uses up a va_list, and FormatV may need several, so each attempt works on its own
    // copy.
    va_list copy;
    va_copy(copy, args);
    const int n = _vsnprintf(out, static_cast<size_t>(limit), format, copy);
    va_end(copy);
    return n;
}

} // namespace

CKwString::CKwString() noexcept : m_chars(Block::SharedEmpty()) {}

// Delegating to the default constructor makes the destructor run if a load
// below throws, so a block taken on the way is still wiped and freed.
CKwString::CKwString(const char* text) : CKwString() {
    if (text == nullptr) {
        return;
    }
    const uintptr_t value = reinterpret_cast<uintptr_t>(text);
    // A value this small is a string resource ID packed into a pointer, as MAKEINTRESOURCE does;
    // Windows maps no user memory there.
    if (value < 0x10000) {
        LoadString(static_cast<unsigned int>(value));
        return;
    }
    const int n = static_cast<int>(std::strlen(text));
    if (n == 0) {
        return;
    }
    // Only the characters are copied here; the length and the terminating zero rest on what
    // AllocBuffer set up.
    AllocBuffer(n);
    std::memcpy(m_chars, text, n);
}

CKwString::CKwString(const CKwString& other) : CKwString() {
    if (Block::Header(other.m_chars)->refs < 0) {
        Assign(static_cast<int>(std::strlen(other.m_chars)), other.m_chars);
        return;
    }
    m_chars = other.m_chars;
    Block::AddRef(m_chars);
}

CKwString& CKwString::operator=(const CKwString& other) {
    // Covers self-assignment and also two strings that already share a block, where the count must
    // stay as it is.
    if (m_chars == other.m_chars) {
        return *this;
    }
    if (Block::Header(other.m_chars)->refs < 0) {
        Assign(other.GetLength(), other.m_chars);
        return *this;
    }
    // The blocks differ here and the other string holds its own reference, so releasing first
    // can't free the block about to be taken.
    Block::Release(m_chars);
    m_chars = other.m_chars;
    Block::AddRef(m_chars);
    return *this;
}

CKwString::~CKwString() {
    Block::Release(m_chars);
}

int CKwString::GetLength() const noexcept {
    return Block::Header(m_chars)->length;
}

// Replaces the pointer without releasing the old block. Callers start from the shared empty block
// or, like Append, keep the old pointer and release it themselves.
void CKwString::AllocBuffer(int capacity) {
    m_chars = Block::New(capacity);
}

void CKwString::Reserve(int capacity) {
    Block::Reserve(m_chars, capacity);
}

void CKwString::Assign(int count, const char* chars) {
    Block::Assign(m_chars, count, chars);
}

void CKwString::Assign(const char* text) {
    Assign(text == nullptr ? 0 : static_cast<int>(std::strlen(text)), text);
}

void CKwString::Append(int count, const char* chars) {
    if (count == 0) {
        return;
    }
    kw_detail::BlockHeader* header = Block::Header(m_chars);
    const int length = header->length;
    // Capacity doesn't count the terminating zero: length 5 plus 3 characters fits a capacity of 8
    // in place, while a capacity of 7 leads to a new block.
    if (header->refs <= 1 && length + count <= header->capacity) {
        std::memcpy(m_chars + length, chars, count);
        header->length = length + count;
        m_chars[length + count] = '\0';
        return;
    }
    // The source may lie in the old block, so it goes only after the copy.
    char* old = m_chars;
    AllocBuffer(length + count);
    std::memcpy(m_chars, old, length);
    std::memcpy(m_chars + length, chars, count);
    Block::Release(old);
}

void CKwString::Append(const char* text) {
    if (text != nullptr) {
        Append(static_cast<int>(std::strlen(text)), text);
    }
}

void CKwString::Append(const CKwString& other) {
    Append(other.GetLength(), other.m_chars);
}

void CKwString::Empty() noexcept {
    Block::Release(m_chars);
    m_chars = Block::SharedEmpty();
}

void CKwString::MakeUnique() {
    Block::MakeUnique(m_chars);
}

// Writing through the returned pointer doesn't change the stored length, so the caller has to pass
// the new one to ReleaseBuffer afterwards.
char* CKwString::GetBuffer(int minimumCapacity) {
    const kw_detail::BlockHeader* header = Block::Header(m_chars);
    if (header->refs <= 1 && header->capacity >= minimumCapacity) {
        return m_chars;
    }
    // The request is never below the current length, so a small minimum on a shared block doesn't
    // ask for less room than the text takes.
    Reserve(minimumCapacity > header->length ? minimumCapacity : header->length);
    return m_chars;
}

void CKwString::ReleaseBuffer(int newLength) {
    MakeUnique();
    Block::SetLength(m_chars, newLength);
}

void CKwString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CKwString::FormatV(const char* format, va_list args) {
    char first[kFirstArea];
    // _vsnprintf writes no zero when the text exactly fills the limit. Holding the limit one below
    // the array keeps a place for it: 255 characters put the zero in first[255].
    int n = FormatInto(first, kFirstArea - 1, format, args);
    if (n >= 0) {
        first[n] = '\0';
        Assign(first);
        return;
    }
    {
        char second[kSecondArea];
        n = FormatInto(second, kSecondArea - 1, format, args);
        if (n >= 0) {
            second[n] = '\0';
            Assign(second);
            return;
        }
    }
    // The sizes double from 1024 to 262144, nine attempts. A bound is needed because a negative
    // count can also mean a format that no size will satisfy. These attempts overwrite the
    // string's own text, so arguments for a result this long must not point into it.
    for (int size = kFirstDirectSize; size <= kLastDirectSize; size *= 2) {
        const kw_detail::BlockHeader* header = Block::Header(m_chars);
        if (header->refs > 1 || header->capacity < size + 1) {
            Reserve(size + 1 > header->length ? size + 1 : header->length);
        }
        // The header is fetched again because Reserve may have moved the text to another block.
        kw_detail::BlockHeader* own = Block::Header(m_chars);
        n = FormatInto(m_chars, size, format, args);
        if (n >= 0) {
            own->length = n;
            m_chars[n] = '\0';
            return;
        }
        // A failed attempt overwrote the text; keep it terminated at its length.
        m_chars[own->length] = '\0';
    }
    // Giving up: what the attempts left is no text anyone asked for.
    Block::Header(m_chars)->length = 0;
    m_chars[0] = '\0';
}

bool CKwString::LoadString(unsigned int id) {
    return Block::LoadString(m_chars, id);
}

// The count is brought into the range 0 to length: for "abc", 2 gives "bc", 9 gives "abc" and -1
// gives an empty string.
CKwString CKwString::Right(int count) const {
    const int length = GetLength();
    if (count < 0) {
        count = 0;
    }
    if (count > length) {
        count = length;
    }
    CKwString result;
    if (count > 0) {
        result.AllocBuffer(count);
        std::memcpy(result.m_chars, m_chars + (length - count), count);
    }
    return result;
}

CKwString operator+(const CKwString& a, const CKwString& b) {
    const int lengthA = a.GetLength();
    const int lengthB = b.GetLength();
    CKwString result;
    // Two empty operands need no block; the result keeps the shared empty one.
    if (lengthA + lengthB > 0) {
        result.AllocBuffer(lengthA + lengthB);
        std::memcpy(result.m_chars, a.m_chars, lengthA);
        std::memcpy(result.m_chars + lengthA, b.m_chars, lengthB);
    }
    return result;
}
