#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// Installs the stand-in capture driver (morvo.sys, built into bin beside the
// test programs) as the kernel service MORVO, and steers it through its
// Parameters key, HKLM\System\CurrentControlSet\Services\MORVO\Parameters.
//
// The driver reads these REG_DWORD values afresh at every burning-drive request:
//   "DriveLetter"  the byte it answers with (low byte of the value); 'E' if unset
//   "Mode"         0 or unset: answer the byte; 1: fail the request;
//                  2: succeed without returning a byte (returned count 0)
// and keeps these REG_DWORD counts up to date:
//   "OpenHandles"  handles open on \\.\morvoctr right now (0 at start)
//   "Requests"     burning-drive requests since the service started
//
// Deleting the service deletes the Parameters key with everything in it
// ("ISOStorage" too), so set values only after Start().
//
// Tests that use this take the CTest locks morvo-service and registry.
class MorvoService {
public:
    enum class Mode : DWORD { Answer = 0, Fail = 1, NoByte = 2 };

    // driverPath: a Windows path to the .sys; empty means morvo.sys beside the
    // running program (or in its parent folder).
    explicit MorvoService(std::string driverPath = {});
    MorvoService(const MorvoService&) = delete;
    MorvoService& operator=(const MorvoService&) = delete;
    // Stops the service and deletes it if this object created it.
    ~MorvoService();

    // Installs MORVO (replacing a left-over installation) and starts it; succeeds
    // only once the control device opens. Use as ASSERT_TRUE(service.Start()).
    // In a freshly made prefix this can take a minute or two.
    testing::AssertionResult Start();
    // Stops the driver and waits until it is unloaded.
    testing::AssertionResult Stop();
    // Stops if needed and deletes the service, its registry key with it.
    testing::AssertionResult Remove();
    bool IsRunning() const;

    // Steering; each returns false when the value can't be written.
    bool SetDriveLetter(unsigned char letter);
    bool SetMode(Mode mode);
    // Any value in the Parameters key, e.g. "ISOStorage".
    bool SetParameter(const char* name, const std::string& text);
    bool SetParameter(const char* name, DWORD number);
    bool DeleteParameter(const char* name);
    // A REG_DWORD from the Parameters key; fallback when absent.
    DWORD ReadParameter(const char* name, DWORD fallback = 0) const;

    DWORD OpenHandles() const { return ReadParameter("OpenHandles", ~0u); }
    DWORD Requests() const { return ReadParameter("Requests", 0); }

    const std::string& DriverPath() const { return m_driverPath; }

    static constexpr const char kServiceName[] = "MORVO";
    static constexpr const char kParametersKey[] =
        "System\\CurrentControlSet\\Services\\MORVO\\Parameters";

private:
    // On success *created is the new service's handle, for the caller to close.
    testing::AssertionResult Install(SC_HANDLE* created);

    std::string m_driverPath;
    bool m_created = false;
};
