/*
 * Puts a kernel driver service into a known state for a test and takes it away again, talking to
 * the service control manager and the registry. Start runs Install, Install first runs Remove, and
 * Remove first runs Stop, so a start begins from a fresh service entry. Start then waits in two
 * stages, for the running state and for the control device to open. The steering methods share no
 * handle with that path: they open the Parameters key by name at each call and fail while it
 * doesn't exist. m_created links Install, Remove and the destructor, telling the destructor
 * whether there is a service to delete.
 */
#include "morvo_service.h"

#include <utility>

#include "core/unique_handle.h"

namespace {

using ScHandle = kw::UniqueServiceHandle;
using RegHandle = kw::UniqueHkey;

// The loops that use kPollMs add up their sleeps rather than read a clock, so 20000 ms means 400
// sleeps of 50 ms plus the time the calls themselves take. The first-start budget is measured
// against GetTickCount64 instead.
constexpr DWORD kPollMs = 50;
constexpr DWORD kStateTimeoutMs = 20000;
constexpr ULONGLONG kFirstStartBudgetMs = 180000;

testing::AssertionResult Failure(const char* what, DWORD error) {
    return testing::AssertionFailure() << what << " failed, error " << error;
}

// Keeps the trailing backslash, so callers can append a file name directly. Without a backslash in
// the path, npos + 1 wraps to 0 and the result is empty.
std::string FolderOfProgram() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Looks beside the program, then one folder up. When neither place has the file it still returns
// the path beside the program, so that Start can name it in its failure message.
std::string FindDriver() {
    std::string folder = FolderOfProgram();
    for (int level = 0; level < 2; ++level) {
        std::string candidate = folder + "morvo.sys";
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
        // Starting at size() - 2 skips the trailing backslash. For "C:\b\bin\" (9 characters) the
        // search starts at index 7, finds the backslash at 4 and leaves "C:\b\".
        folder = folder.substr(0, folder.find_last_of('\\', folder.size() - 2) + 1);
    }
    return FolderOfProgram() + "morvo.sys";
}

// Queries before it looks at the time, so a state reached during the last sleep still counts.
// *seen is updated at each successful query, which lets the caller report where the service got
// stuck; if the first query fails it keeps the caller's value.
bool WaitForState(SC_HANDLE service, DWORD wanted, DWORD* seen) {
    SERVICE_STATUS status = {};
    for (DWORD waited = 0;; waited += kPollMs) {
        if (!QueryServiceStatus(service, &status))
            return false;
        *seen = status.dwCurrentState;
        if (status.dwCurrentState == wanted)
            return true;
        if (waited >= kStateTimeoutMs)
            return false;
        Sleep(kPollMs);
    }
}

bool DeviceOpens() {
    // Share mode 7 is read, write and delete together, so the probe doesn't shut out other
    // openers.
    const kw::UniqueFile device(CreateFileW(L"\\\\.\\morvoctr", GENERIC_READ | GENERIC_WRITE, 7,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
    return device.IsValid();
}

} // namespace

// A path passed in is taken as it is; whether the file exists is checked in Start.
MorvoService::MorvoService(std::string driverPath) : m_driverPath(std::move(driverPath)) {
    if (m_driverPath.empty())
        m_driverPath = FindDriver();
}

MorvoService::~MorvoService() {
    // A destructor can't return the result, so a failed removal is reported through EXPECT_TRUE. A
    // service this object didn't create is stopped but stays installed, and the outcome of that
    // stop is ignored.
    if (m_created)
        EXPECT_TRUE(Remove());
    else
        Stop();
}

testing::AssertionResult MorvoService::Install(SC_HANDLE* created) {
    // A left-over from an earlier run may hold stale values: start from nothing.
    if (auto removed = Remove(); !removed)
        return removed;
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return Failure("OpenSCManagerA", GetLastError());
    // A failed CreateServiceA leaves *created null. Only the marked-for-delete error is worth
    // waiting out; another error ends the loop at once.
    for (DWORD waited = 0;; waited += kPollMs) {
        *created =
            CreateServiceA(manager.Get(), kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                           SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           m_driverPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (*created)
            break;
        DWORD error = GetLastError();
        // The old service goes once its last handle is closed.
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE || waited >= kStateTimeoutMs)
            return Failure("CreateServiceA", error);
        Sleep(kPollMs);
    }
    // Set before the registry step, so that if creating the key fails the destructor still deletes
    // the service.
    m_created = true;
    RegHandle parameters;
    // The setters open this key but don't create it, so it has to exist before the first of them
    // is called. The registry functions return their error code directly, hence no GetLastError
    // here.
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, parameters.Put(), nullptr);
    if (error != ERROR_SUCCESS)
        return Failure("RegCreateKeyExA(Parameters)", error);
    return testing::AssertionSuccess();
}

// The driver file is checked before anything else, so a missing file leaves an existing
// installation untouched.
testing::AssertionResult MorvoService::Start() {
    if (GetFileAttributesA(m_driverPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        return testing::AssertionFailure() << "no driver image at " << m_driverPath;
    // The handle CreateServiceA gave is used throughout: shortly after a
    // prefix's first boot a fresh OpenServiceA may not find the new service yet.
    ScHandle service;
    if (auto installed = Install(service.Put()); !installed)
        return installed;
    // For a minute or so after the first boot of a prefix the service manager
    // stays locked, or the device host doesn't answer in time; and a driver
    // stopped just before may still hold its driver object for a while.
    const ULONGLONG giveUp = GetTickCount64() + kFirstStartBudgetMs;
    while (!StartServiceA(service.Get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        // Not a failure: the state and device checks below still have to pass.
        if (error == ERROR_SERVICE_ALREADY_RUNNING)
            break;
        const bool passing = error == ERROR_SERVICE_REQUEST_TIMEOUT ||
                             error == ERROR_SERVICE_DATABASE_LOCKED ||
                             error == ERROR_ALREADY_EXISTS;
        // The deadline is looked at only after a failed attempt, so at least one start is tried.
        // An error outside the three above is returned without a retry.
        if (!passing || GetTickCount64() >= giveUp)
            return Failure("StartServiceA(MORVO)", error);
        Sleep(1000);
    }
    DWORD state = 0;
    if (!WaitForState(service.Get(), SERVICE_RUNNING, &state))
        return testing::AssertionFailure() << "MORVO did not reach running, state " << state;
    // A running state alone isn't taken as ready: tests talk to the device, so Start succeeds only
    // after an open has worked.
    for (DWORD waited = 0; !DeviceOpens(); waited += kPollMs) {
        if (waited >= kStateTimeoutMs)
            return Failure("opening \\\\.\\morvoctr", GetLastError());
        Sleep(kPollMs);
    }
    return testing::AssertionSuccess();
}

// Idempotent: a service that doesn't exist counts as stopped, and one that isn't active goes on to
// the wait, which normally ends at its first query.
testing::AssertionResult MorvoService::Stop() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return Failure("OpenSCManagerA", GetLastError());
    ScHandle service(OpenServiceA(manager.Get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return testing::AssertionSuccess();
        return Failure("OpenServiceA", error);
    }
    SERVICE_STATUS status = {};
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE)
            return Failure("ControlService(stop)", error);
    }
    DWORD state = 0;
    if (!WaitForState(service.Get(), SERVICE_STOPPED, &state))
        return testing::AssertionFailure() << "MORVO did not stop, state " << state;
    return testing::AssertionSuccess();
}

// Stops first because DeleteService only marks an entry: it stays until the service has stopped
// and its open handles are closed. Install's retry loop covers the time until the name is free
// again.
testing::AssertionResult MorvoService::Remove() {
    if (auto stopped = Stop(); !stopped)
        return stopped;
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return Failure("OpenSCManagerA", GetLastError());
    ScHandle service(OpenServiceA(manager.Get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            m_created = false;
            return testing::AssertionSuccess();
        }
        return Failure("OpenServiceA", error);
    }
    if (!DeleteService(service.Get())) {
        DWORD error = GetLastError();
        // An entry already marked is as good as deleted here, so a repeated Remove succeeds.
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE)
            return Failure("DeleteService", error);
    }
    // From here the destructor won't try to delete the service again.
    m_created = false;
    return testing::AssertionSuccess();
}

// Answers false when the manager or the service can't be opened, and also for the pending states.
// It asks for connect and query rights only, unlike the methods that change the service.
bool MorvoService::IsRunning() const {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle service(manager ? OpenServiceA(manager.Get(), kServiceName, SERVICE_QUERY_STATUS)
                             : nullptr);
    SERVICE_STATUS status = {};
    return service && QueryServiceStatus(service.Get(), &status) &&
           status.dwCurrentState == SERVICE_RUNNING;
}

bool MorvoService::SetDriveLetter(unsigned char letter) {
    // The unsigned type keeps letters above 127 from being sign-extended: 0xE9 is stored as
    // 0x000000E9, not 0xFFFFFFE9.
    return SetParameter("DriveLetter", static_cast<DWORD>(letter));
}

bool MorvoService::SetMode(Mode mode) {
    return SetParameter("Mode", static_cast<DWORD>(mode));
}

bool MorvoService::SetParameter(const char* name, const std::string& text) {
    RegHandle key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_SET_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    // The size counts the terminator, as REG_SZ expects: a text of 6 characters is stored as 7
    // bytes.
    return RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool MorvoService::SetParameter(const char* name, DWORD number) {
    RegHandle key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_SET_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    return RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof(number)) == ERROR_SUCCESS;
}

// A value that is already absent counts as deleted, but a missing Parameters key gives false.
bool MorvoService::DeleteParameter(const char* name) {
    RegHandle key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_SET_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    LONG error = RegDeleteValueA(key.Get(), name);
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

// A value of another type or size gives the fallback too, so the caller can't tell it from an
// absent one. OpenHandles passes ~0u for that reason: an unreadable count can't then pass for zero
// open handles.
DWORD MorvoService::ReadParameter(const char* name, DWORD fallback) const {
    RegHandle key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, number = 0, size = sizeof(number);
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&number),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(number))
        return fallback;
    return number;
}
