#include "core/kw_string_w.h"

#include <cwchar>
#include <cstring>

#include "core/kw_string_block.h"

namespace {

using Block = kw_detail::StringBlock<wchar_t>;

constexpr int kFirstArea = 256;
constexpr int kSecondArea = 512;
constexpr int kLoadStep = 256;

} // namespace

CKwStringW::CKwStringW() noexcept : m_chars(Block::SharedEmpty()) {}

// Delegating to the default constructor makes the destructor run if a load
// below throws, so a block taken on the way is still wiped and freed.
CKwStringW::CKwStringW(const char* ansiText) : CKwStringW() {
    if (ansiText == nullptr) {
        return;
    }
    const uintptr_t value = reinterpret_cast<uintptr_t>(ansiText);
    if (value < 0x10000) {
        LoadString(static_cast<unsigned int>(value));
        return;
    }
    const int n = static_cast<int>(std::strlen(ansiText));
    if (n == 0) {
        return;
    }
    // A double-byte code page gives fewer characters than bytes, never more.
    AllocBuffer(n);
    const int converted = MultiByteToWideChar(CP_ACP, 0, ansiText, n, m_chars, n);
    if (converted >= 0) {
        m_chars[converted] = L'\0';
    }
    ReleaseBuffer(converted);
}

CKwStringW::~CKwStringW() {
    Block::Release(m_chars);
}

int CKwStringW::GetLength() const noexcept {
    return Block::Header(m_chars)->length;
}

void CKwStringW::AllocBuffer(int capacity) {
    m_chars = Block::New(capacity);
}

void CKwStringW::Reserve(int capacity) {
    wchar_t* old = m_chars;
    const int oldLength = GetLength();
    AllocBuffer(capacity);
    if (!Block::IsSharedEmpty(m_chars)) {
        std::memcpy(m_chars, old, (oldLength + 1) * sizeof(wchar_t));
        Block::Header(m_chars)->length = oldLength;
    }
    Block::Release(old);
}

void CKwStringW::Assign(int count, const wchar_t* chars) {
    const kw_detail::BlockHeader* header = Block::Header(m_chars);
    if (header->refs > 1 || count > header->capacity) {
        Empty();
        AllocBuffer(count);
    }
    if (Block::IsSharedEmpty(m_chars)) {
        return;
    }
    if (count > 0) {
        std::memcpy(m_chars, chars, count * sizeof(wchar_t));
    }
    Block::Header(m_chars)->length = count;
    m_chars[count] = L'\0';
}

void CKwStringW::Empty() noexcept {
    Block::Release(m_chars);
    m_chars = Block::SharedEmpty();
}

void CKwStringW::ReleaseBuffer(int newLength) {
    kw_detail::BlockHeader* header = Block::Header(m_chars);
    if (header->refs > 1) {
        // The copy is taken before the share is given up (see CKwString::MakeUnique).
        wchar_t* old = m_chars;
        const int length = header->length;
        wchar_t* fresh = length == 0 ? Block::SharedEmpty() : Block::TryNew(length);
        if (fresh == nullptr) {
            Empty();
            throw CKwMemoryException();
        }
        if (!Block::IsSharedEmpty(fresh)) {
            std::memcpy(fresh, old, (length + 1) * sizeof(wchar_t));
        }
        m_chars = fresh;
        Block::Release(old);
    }
    if (Block::IsSharedEmpty(m_chars)) {
        return;
    }
    header = Block::Header(m_chars);
    if (newLength == -1) {
        newLength = static_cast<int>(wcsnlen(m_chars, header->capacity));
    }
    header->length = newLength;
    m_chars[newLength] = L'\0';
}

bool CKwStringW::LoadString(unsigned int id) {
    wchar_t area[kFirstArea];
    int n = kw_detail::LoadTableString(id, area, kFirstArea);
    if (n <= 0) {
        n = 0;
        area[0] = L'\0';
    }
    if (kFirstArea - n > 1) {
        Assign(static_cast<int>(wcslen(area)), area);
        return n > 0;
    }
    for (int size = kSecondArea;; size += kLoadStep) {
        const kw_detail::BlockHeader* header = Block::Header(m_chars);
        if (header->refs > 1 || header->capacity < size - 1) {
            Reserve(size - 1 > header->length ? size - 1 : header->length);
        }
        n = kw_detail::LoadTableString(id, m_chars, size);
        if (n <= 0) {
            n = 0;
            m_chars[0] = L'\0';
        }
        if (size - n > 1) {
            break;
        }
    }
    ReleaseBuffer(-1);
    return n > 0;
}
