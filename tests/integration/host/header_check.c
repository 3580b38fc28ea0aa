/* A C host's view of the interface: every name and type it needs. */
#include <windows.h>
#include "cdaudit.h"

/* Compiles the public header as C and stores each export in a pointer whose type is spelled out
   here, so a changed signature or calling convention draws a compiler diagnostic. */
static void __cdecl OnReport(int status, const char* reportName) {
    (void)status;
    (void)reportName;
}

typedef int(__cdecl* StartupFn)(char*, int);
typedef int(__cdecl* StartListenerFn)(ReportCallback);
typedef int(__cdecl* NoArgFn)(void);
typedef int(__cdecl* LoadFn)(const char*, int, char**, int*);
typedef int(__cdecl* DeleteFn)(const char*);

int HostUsesInterface(void) {
    char message[CDAUDIT_STARTUP_MESSAGE_SIZE];
    StartupFn startup = MRVStartup;
    StartListenerFn start = MorvoStartListener;
    NoArgFn stop = MorvoStopListener;
    NoArgFn sweep = MorvoProcessNewISOImage;
    LoadFn load = MorvoLoadISOXML;
    DeleteFn remove = MorvoDeleteISOXML;
    ReportCallback callback = OnReport;
    int statuses =
        CDAUDIT_STATUS_HANDLED + CDAUDIT_STATUS_NOT_DELETED + CDAUDIT_STATUS_NO_FREE_NAME;
    (void)message;
    /* With all seven pointers set, the result is 0 + 2 + 3 + 7 = 12, and no variable is left
       unused. */
    return statuses + (startup != 0) + (start != 0) + (stop != 0) + (sweep != 0) + (load != 0) +
           (remove != 0) + (callback != 0);
}
