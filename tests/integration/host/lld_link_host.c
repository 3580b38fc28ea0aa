/* A host as an MSVC-style toolchain builds it: compiled by clang for the
 * *-windows-msvc target, linked by lld-link against cdaudit.lib (with
 * /SAFESEH on x86, Visual Studio's default there) and kernel32 alone, without
 * a C runtime or windows.h. Each call must reach cdaudit.dll and answer as
 * the export does. Exit code 0 when every check held. */
#include "cdaudit.h"

typedef void* HANDLE;
typedef unsigned long DWORD;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* bytes, DWORD count,
                                              DWORD* written, void* overlapped);
__declspec(dllimport) DWORD __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall SetLastError(DWORD reason);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

#define STD_OUTPUT (DWORD) - 11
#define ERROR_NOT_READY_ 21UL
#define ERROR_INSUFFICIENT_BUFFER_ 122UL

static unsigned g_failures;

static void Say(const char* text) {
    DWORD length = 0, written = 0;
    while (text[length] != '\0')
        ++length;
    WriteFile(GetStdHandle(STD_OUTPUT), text, length, &written, 0);
}

static void Check(int held, const char* what) {
    if (!held) {
        Say("FAILED: ");
        Say(what);
        Say("\r\n");
        ++g_failures;
    }
}

void __cdecl HostEntry(void) {
    char message[CDAUDIT_STARTUP_MESSAGE_SIZE];
    char untouched = 'x';
    char* text = &untouched;
    int length = -7;

    message[0] = 'x';
    SetLastError(0);
    Check(MRVStartup(message, 16) == 0, "MRVStartup refuses a 16-byte message buffer");
    Check(GetLastError() == ERROR_INSUFFICIENT_BUFFER_, "with ERROR_INSUFFICIENT_BUFFER");
    Check(message[0] == 'x', "and leaves the buffer alone");
    SetLastError(0);
    Check(MorvoLoadISOXML("CAP0001F.ISO.xml", 0, &text, &length) == 0 && text == &untouched &&
              length == -7,
          "MorvoLoadISOXML before start-up hands nothing out");
    Check(GetLastError() == ERROR_NOT_READY_, "with ERROR_NOT_READY");
    SetLastError(0);
    Check(MorvoDeleteISOXML("CAP0001F.ISO.xml") == 0 && GetLastError() == ERROR_NOT_READY_,
          "MorvoDeleteISOXML before start-up refuses with ERROR_NOT_READY");
    SetLastError(0);
    Check(MorvoProcessNewISOImage() == 0 && GetLastError() == ERROR_NOT_READY_,
          "MorvoProcessNewISOImage before start-up refuses with ERROR_NOT_READY");
    Check(MorvoStopListener() == 0, "MorvoStopListener answers 0");

    if (g_failures == 0)
        Say("every call reached cdaudit.dll through cdaudit.lib, linked by lld-link\r\n");
    ExitProcess(g_failures == 0 ? 0 : 1);
}
