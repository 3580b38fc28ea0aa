#include "core/kw_string_w.h"

#include <cstring>

#include "core/kw_string_block.h"

namespace {

using Block = kw_detail::StringBlock<wchar_t>;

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

void CKwStringW::Assign(int count, const wchar_t* chars) {
    Block::Assign(m_chars, count, chars);
}

void CKwStringW::Empty() noexcept {
    Block::Release(m_chars);
    m_chars = Block::SharedEmpty();
}

// No copy of a wide string exists, so its block is never shared.
void CKwStringW::ReleaseBuffer(int newLength) {
    Block::SetLength(m_chars, newLength);
}

bool CKwStringW::LoadString(unsigned int id) {
    return Block::LoadString(m_chars, id);
}
