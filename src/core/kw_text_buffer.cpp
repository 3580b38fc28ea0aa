/*
 * Builds up zero-terminated text in one heap block, which Append enlarges and Clear wipes and
 * frees. An append that can't get room leaves the text as it was and reports nothing, so a caller
 * can notice it only by the length.
 */
#include "core/kw_text_buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/kw_wipe.h"

// A step of 0 becomes 1 because Append divides by it.
CKwTextBuffer::CKwTextBuffer(uint32_t growthStep, uint32_t minimumCapacity) noexcept
    : m_growthStep(growthStep == 0 ? 1 : growthStep), m_minimumCapacity(minimumCapacity) {}

CKwTextBuffer& CKwTextBuffer::operator=(const CKwTextBuffer& other) {
    if (this == &other) {
        return *this;
    }
    Clear();
    // Both settings are taken over before Append runs, since they size the new block.
    m_growthStep = other.m_growthStep;
    m_minimumCapacity = other.m_minimumCapacity;
    Append(other.GetText());
    return *this;
}

CKwTextBuffer::~CKwTextBuffer() {
    Clear();
}

// The text must not point into this buffer: growing wipes and frees the old block before the text
// is copied.
void CKwTextBuffer::Append(const char* text) {
    if (text == nullptr) {
        return;
    }
    const size_t n = std::strlen(text);
    if (n == 0) {
        return;
    }
    // Sizes are worked out in 64 bits: a capacity beyond 32 bits can't be held
    // and is treated like a failed enlargement.
    const uint64_t needed = static_cast<uint64_t>(m_length) + n;
    if (needed + 1 >= m_capacity) {
        // Rounds to a multiple above needed, which leaves room for the terminator: with a step of
        // 16, 15 gives 16 and 16 gives 32.
        uint64_t capacity = (needed + m_growthStep) / m_growthStep * m_growthStep;
        if (capacity < m_minimumCapacity) {
            capacity = m_minimumCapacity;
        }
        if (capacity > UINT32_MAX || capacity > SIZE_MAX) {
            return;
        }
        // Not realloc: when it moves a block it frees the old one unwiped.
        char* grown = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            return;
        }
        if (m_text != nullptr) {
            std::memcpy(grown, m_text, m_length);
            KwWipe(m_text, m_capacity);
            std::free(m_text);
        }
        m_text = grown;
        m_capacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(m_text + m_length, text, n);
    m_length = static_cast<uint32_t>(needed);
    m_text[m_length] = '\0';
}

const char* CKwTextBuffer::GetText() const noexcept {
    return m_text != nullptr ? m_text : "";
}

void CKwTextBuffer::Clear() noexcept {
    if (m_text != nullptr) {
        KwWipe(m_text, m_capacity);
        std::free(m_text);
    }
    m_text = nullptr;
    m_length = 0;
    m_capacity = 0;
}
