/* A C host that loads cdaudit.dll, starts and stops its listener and unloads
 * it again, over and over; now and then it stops while a sweep runs the test
 * decoder, and unloads at once. The library must be gone from the process
 * once its thread has ended, the callback must not run after that, and no
 * thread or handle may stay behind.
 *
 * unload_host <capture folder, no final backslash> <decoder log> <cycles> <every Nth in flight>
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

/* A load and unload with no call in between: what the DLL's own runtime
 * leaves behind, if anything, is none of the exports' doing. The statically
 * linked 32-bit runtime records the loading thread (an event and a duplicate
 * of its handle, and a TLS slot) and never releases them when the DLL
 * unloads; the slots run out after about 1,080 loads. */
enum { kBareCycles = 50 };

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

int main(int argc, char** argv) {
    char dll[MAX_PATH];
    char* slash;
    int cycles, every, cycle, threads;
    LONG notices;
    UINT_PTR handle, bareLeak, leak;
    if (argc != 5) {
        printf("usage: unload_host <capture folder> <decoder log> <cycles> <every>\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    cycles = atoi(argv[3]);
    every = atoi(argv[4]);
    GetModuleFileNameA(NULL, dll, sizeof dll);
    slash = strrchr(dll, '\\');
    if (slash == NULL || (size_t)(slash + 1 - dll) + sizeof "cdaudit.dll" > sizeof dll)
        return 2;
    strcpy(slash + 1, "cdaudit.dll");

    /* Whatever the system sets up on first use is in place before counting. */
    if (Cycle(dll, argv[1], argv[2], -1, 1) != 0)
        return 1;
    handle = FreshHandleValue();
    for (cycle = 0; cycle < kBareCycles; ++cycle) {
        if (BareCycle(dll) != 0)
            return 1;
    }
    bareLeak = FreshHandleValue() - handle;
    threads = ThreadsOfThisProcess();
    handle = FreshHandleValue();
    for (cycle = 0; cycle < cycles; ++cycle) {
        if (Cycle(dll, argv[1], argv[2], cycle, every > 0 && cycle % every == 0) != 0)
            return 1;
    }
    notices = g_notices;
    Sleep(500);
    if (g_notices != notices)
        return Fail(cycles, "the callback ran after the library was gone");
    if (ThreadsOfThisProcess() != threads) {
        printf("FAILED: %d threads before, %d after\n", threads, ThreadsOfThisProcess());
        return 1;
    }
    leak = FreshHandleValue() - handle;
    printf("%d cycles, %ld notices; a fresh handle moved by %lu over %d bare loads, by %lu over "
           "the cycles\n",
           cycles, (long)g_notices, (unsigned long)bareLeak, kBareCycles, (unsigned long)leak);
    if (leak * kBareCycles > bareLeak * (UINT_PTR)cycles) {
        printf("FAILED: the exports or the listener left a handle open\n");
        return 1;
    }
    return 0;
}
