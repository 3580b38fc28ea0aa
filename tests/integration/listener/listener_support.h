#pragma once
// Listener scenarios: the fixture ends every listener it started, and a few
// tools to hold the listener thread inside a sweep.
#include "integration/sweep/capture_world.h"

namespace scenario {

using testfiles::Signal;
using testfiles::WaitForListenerEnd;

using testlib::StartWhenPossible;

// Holds the sweeping thread inside the report callback until released.
class Gate {
public:
    Gate()
        : m_held(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_release(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { Release(); }
    void Hold() {
        SetEvent(m_held.Get());
        WaitForSingleObject(m_release.Get(), 120000);
    }
    bool WaitUntilHeld(DWORD timeoutMs) {
        return WaitForSingleObject(m_held.Get(), timeoutMs) == WAIT_OBJECT_0;
    }
    void Release() { SetEvent(m_release.Get()); }

private:
    kw::UniqueEvent m_held;
    kw::UniqueEvent m_release;
};

// Reserves the whole free address space, so that no thread stack fits.
class AddressSpaceHog {
public:
    AddressSpaceHog() {
        m_blocks.reserve(40000); // no heap growth while the space is taken
        for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000;) {
            void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (block != nullptr) {
                m_blocks.push_back(block);
            } else {
                size /= 2;
            }
        }
    }
    AddressSpaceHog(const AddressSpaceHog&) = delete;
    AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;
    ~AddressSpaceHog() {
        for (void* block : m_blocks) {
            VirtualFree(block, 0, MEM_RELEASE);
        }
    }

private:
    std::vector<void*> m_blocks;
};

class Listener : public CaptureWorld {
protected:
    void TearDown() override {
        Notices::Instance().OnNotice(nullptr);
        Dll().stopListener();
        EXPECT_TRUE(WaitForListenerEnd(60000));
        CaptureWorld::TearDown();
    }
};

} // namespace scenario
