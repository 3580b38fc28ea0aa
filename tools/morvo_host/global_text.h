#pragma once
// Owner of a report text MorvoLoadISOXML hands out: a global-memory block
// the host releases with GlobalFree, once.
#include <windows.h>

class GlobalText {
public:
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() { Reset(); }
    char** Out() { return &m_text; }
    const char* Get() const { return m_text; }
    void Reset() {
        if (m_text != nullptr) {
            GlobalFree(m_text);
            m_text = nullptr;
        }
    }

private:
    char* m_text = nullptr;
};
