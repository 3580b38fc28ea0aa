/* A C host that loads cdaudit.dll, starts and stops its listener and unloads
 * it again, over and over; now and then it stops while a sweep runs the test
 * decoder, and unloads at once. The library must be gone from the process
 * once its thread has ended, the callback must not run after that, and no
 * thread, handle or TLS slot may stay behind: not even one per load, since a
 * host that loads often would run out of them.
 *
 * unload_host <capture folder, no final backslash> <decoder log> <bare loads> <cycles>
 *             <every Nth in flight>
 * The world (capture folder setting, sleeping test decoder) is the caller's.
 * Exit code 0 when every check held; the first failure is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <tlhelp32.h>
#include "cdaudit.h"

typedef int(__cdecl* StartupFn)(char*, int);
typedef int(__cdecl* StartFn)(ReportCallback);
typedef int(__cdecl* StopFn)(void);

static volatile LONG g_notices = 0;

static void __cdecl Record(int status, const char* reportName) {
    (void)status;
    (void)reportName;
    InterlockedIncrement(&g_notices);
}

static int Fail(int cycle, const char* what) {
    printf("FAILED in cycle %d: %s (error %lu)\n", cycle, what, GetLastError());
    return 1;
}

static int ThreadsOfThisProcess(void) {
    int count = 0;
    THREADENTRY32 entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    entry.dwSize = sizeof entry;
    if (Thread32First(snapshot, &entry)) {
        do {
            if (entry.th32OwnerProcessID == GetCurrentProcessId())
                ++count;
        } while (Thread32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return count;
}

/* Wine hands out the lowest free handle slot: a handle left open moves it. */
static UINT_PTR FreshHandleValue(void) {
    HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL);
    CloseHandle(event);
    return (UINT_PTR)event;
}

static LONGLONG FileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return 0;
    return ((LONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

static int WaitUntil(int (*done)(const void*), const void* context, DWORD timeoutMs) {
    DWORD waited;
    for (waited = 0; !done(context); waited += 2) {
        if (waited >= timeoutMs)
            return 0;
        Sleep(2);
    }
    return 1;
}

static int Unloaded(const void* path) {
    return GetModuleHandleA((const char*)path) == NULL;
}

struct LogGrowth {
    const char* path;
    LONGLONG before;
};

static int LogGrew(const void* context) {
    const struct LogGrowth* growth = (const struct LogGrowth*)context;
    return FileSize(growth->path) > growth->before;
}

static int PutCapture(const char* folder, int cycle) {
    char path[MAX_PATH];
    DWORD written = 0;
    HANDLE file;
    snprintf(path, sizeof path, "%s\\CAP%04dB.ISO", folder, (cycle + 1) % 10000);
    file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    WriteFile(file, "capture", 7, &written, NULL);
    CloseHandle(file);
    return written == 7;
}

static int SignalDriverEvent(void) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, "MorvoISO");
    int signalled = event != NULL && SetEvent(event);
    if (event != NULL)
        CloseHandle(event);
    return signalled;
}

/* The lowest free TLS index: a slot left allocated moves it. */
static DWORD FreshTlsIndex(void) {
    DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES)
        TlsFree(index);
    return index;
}

/* A load and unload with no call in between: whatever it leaves behind is the
 * library's start-up and shut-down's own doing. */
static int BareCycle(const char* dll) {
    HMODULE module = LoadLibraryA(dll);
    if (module == NULL)
        return Fail(-1, "LoadLibrary");
    FreeLibrary(module);
    if (!WaitUntil(Unloaded, dll, 60000))
        return Fail(-1, "cdaudit.dll stayed loaded");
    return 0;
}

/* One load, start, stop and unload; with a capture, the stop comes while the
 * decoder runs for it. */
static int Cycle(const char* dll, const char* folder, const char* log, int cycle, int inFlight) {
    char message[CDAUDIT_STARTUP_MESSAGE_SIZE];
    HMODULE module = LoadLibraryA(dll);
    StartupFn startup;
    StartFn start;
    StopFn stop;
    LONG noticesBefore = g_notices;
    if (module == NULL)
        return Fail(cycle, "LoadLibrary");
    startup = (StartupFn)(void (*)(void))GetProcAddress(module, "MRVStartup");
    start = (StartFn)(void (*)(void))GetProcAddress(module, "MorvoStartListener");
    stop = (StopFn)(void (*)(void))GetProcAddress(module, "MorvoStopListener");
    if (!startup || !start || !stop)
        return Fail(cycle, "an export is missing");
    if (startup(message, sizeof message) != 1)
        return Fail(cycle, message);
    if (start(Record) != 1)
        return Fail(cycle, "MorvoStartListener");
    if (inFlight) {
        struct LogGrowth growth;
        growth.path = log;
        growth.before = FileSize(log);
        if (!PutCapture(folder, cycle) || !SignalDriverEvent())
            return Fail(cycle, "capture and signal");
        if (!WaitUntil(LogGrew, &growth, 30000))
            return Fail(cycle, "the decoder never started");
    }
    if (stop() != 0)
        return Fail(cycle, "MorvoStopListener");

    FreeLibrary(module);
    if (!WaitUntil(Unloaded, dll, 60000))
        return Fail(cycle, "cdaudit.dll stayed loaded");
    /* The thread kept the library until its sweep was over. */
    if (g_notices != noticesBefore + (inFlight ? 1 : 0))
        return Fail(cycle, "the sweep in flight was not notified once");
    return 0;
}

static int ThreadsAtMost(const void* count) {
    return ThreadsOfThisProcess() <= *(const int*)count;
}

/* What the loads so far left behind, or NULL. The last listener thread may
 * still be on its way out when its library is gone. */
static const char* LeftBehind(UINT_PTR handle, DWORD tls, int threads) {
    if (!WaitUntil(ThreadsAtMost, &threads, 5000))
        return "a thread was left behind";
    if (FreshHandleValue() != handle)
        return "a handle was left open";
    if (FreshTlsIndex() != tls)
        return "a TLS slot was left allocated";
    return NULL;
}

int main(int argc, char** argv) {
    char dll[MAX_PATH];
    char* slash;
    const char* leak;
    int bareLoads, cycles, every, cycle, threads;
    LONG notices;
    UINT_PTR handle;
    DWORD tls;
    if (argc != 6) {
        printf("usage: unload_host <capture folder> <decoder log> <bare loads> <cycles> <every>\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    bareLoads = atoi(argv[3]);
    cycles = atoi(argv[4]);
    every = atoi(argv[5]);
    GetModuleFileNameA(NULL, dll, sizeof dll);
    slash = strrchr(dll, '\\');
    if (slash == NULL || (size_t)(slash + 1 - dll) + sizeof "cdaudit.dll" > sizeof dll)
        return 2;
    strcpy(slash + 1, "cdaudit.dll");

    /* Whatever the system sets up on first use is in place before counting. */
    if (Cycle(dll, argv[1], argv[2], -1, 1) != 0)
        return 1;
    Sleep(200);
    handle = FreshHandleValue();
    tls = FreshTlsIndex();
    threads = ThreadsOfThisProcess();
    for (cycle = 0; cycle < bareLoads; ++cycle) {
        if (BareCycle(dll) != 0)
            return 1;
        /* Checked early too, to name a leak before it exhausts anything. */
        if ((cycle == 0 || cycle + 1 == bareLoads) && (leak = LeftBehind(handle, tls, threads)))
            return Fail(cycle, leak);
    }
    for (cycle = 0; cycle < cycles; ++cycle) {
        if (Cycle(dll, argv[1], argv[2], cycle, every > 0 && cycle % every == 0) != 0)
            return 1;
    }
    notices = g_notices;
    Sleep(500);
    if (g_notices != notices)
        return Fail(cycles, "the callback ran after the library was gone");
    if ((leak = LeftBehind(handle, tls, threads)) != NULL)
        return Fail(cycles, leak);
    printf("%d bare loads, %d cycles, %ld notices: nothing left behind\n", bareLoads, cycles,
           (long)g_notices);
    return 0;
}
