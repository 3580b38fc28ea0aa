#pragma once
// The world a scenario runs in: the stand-in driver loaded as service MORVO,
// the capture folder set through MRVStartup, the product key pointing at the
// test decoder, and the test decoder's behaviour.
#include "integration/sweep/capture_scenario.h"
#include "integration/sweep/decoder_steering.h"
#include "support/morvo_service.h"
#include "support/registry_guard.h"

#include <memory>

namespace scenario {

constexpr const char kProductKey[] = "SOFTWARE\\Ostrel\\Harlune";

// The driver service lives for the whole test program: starting a kernel
// service under Wine is slow.
inline std::unique_ptr<MorvoService>& SharedService() {
    static std::unique_ptr<MorvoService> service;
    return service;
}

inline void StartSharedService() {
    if (!SharedService()) {
        SharedService() = std::make_unique<MorvoService>();
        ASSERT_TRUE(SharedService()->Start());
    }
}

inline void RemoveSharedService() {
    if (SharedService()) {
        EXPECT_TRUE(SharedService()->Remove());
        SharedService().reset();
    }
}

class CaptureWorld : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(EnsureLoaded());
        StartSharedService();
    }
    static void TearDownTestSuite() { RemoveSharedService(); }

    void SetUp() override {
        ASSERT_TRUE(SharedService());
        ASSERT_TRUE(EnsureLoaded());
        Notices::Instance().Clear();
        folder = FreshFolder("capture");
        MorvoService& driver = Service();
        ASSERT_TRUE(driver.SetParameter("ISOStorage", folder));
        ASSERT_TRUE(driver.SetMode(MorvoService::Mode::Answer));
        ASSERT_TRUE(driver.SetDriveLetter('E'));
        ASSERT_TRUE(registry.SetString(kProductKey, "Software", decoder.InstallFolder()));
        ASSERT_TRUE(registry.DeleteValue(kProductKey, "ISOSave"));
        ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", 30));
        ASSERT_TRUE(decoder.Reset(registry));
        char message[256] = {};
        ASSERT_EQ(Dll().startup(message, sizeof message), 1) << message;
    }

    void TearDown() override { Notices::Instance().Clear(); }

    MorvoService& Service() { return *SharedService(); }

    void SetIsoSave(DWORD value) { ASSERT_TRUE(registry.SetDword(kProductKey, "ISOSave", value)); }
    void SetDecoderTimeout(DWORD seconds) {
        ASSERT_TRUE(registry.SetDword(kProductKey, "DecoderTimeout", seconds));
    }
    // An install folder without MORVO.exe in it.
    void RemoveDecoder() {
        std::string empty = FreshFolder("no-decoder");
        ASSERT_TRUE(registry.SetString(kProductKey, "Software", empty.substr(0, empty.size() - 1)));
    }

    std::string Path(const std::string& name) const { return folder + name; }
    void Put(const std::string& name, const std::string& bytes = "capture") {
        ASSERT_TRUE(WriteBytes(Path(name), bytes)) << name;
    }
    std::string Read(const std::string& name) const { return ReadBytes(Path(name)); }
    bool Has(const std::string& name) const { return Exists(Path(name)); }

    std::string folder;
    RegistryGuard registry;
    FakeDecoder decoder;
};

// The callback slot is filled only by a listener start; the listener is
// stopped at once so that every sweep is a direct call. The previous suite's
// listener thread may still be ending.
inline void FillCallbackSlotForDirectSweeps() {
    bool started = false;
    for (int tries = 0; !started && tries < 2000; ++tries) {
        started = Dll().startListener(&Notices::Record) == 1;
        if (!started) {
            Sleep(5);
        }
    }
    ASSERT_TRUE(started);
    Dll().stopListener();
}

// The audio report's closing lines as the sweep writes them.
inline std::string AudioTail(const std::string& drive, bool withDestination) {
    std::string tail = "</directory>\n</dir>\n";
    if (withDestination) {
        tail += "<destination>\n<drive name=\"" + drive + "\"/>\n</destination>\n";
    }
    return tail + "</ISOXML>\n";
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace scenario
