/* A C host linked with cdaudit.lib alone (the import library other linkers
 * take), not the one MinGW's linker makes: each call must reach cdaudit.dll
 * and behave as the export does. Exit code 0 when every check held. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include "cdaudit.h"

static int failures = 0;

static void Check(int held, const char* what) {
    if (!held) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    HMODULE library = GetModuleHandleA("cdaudit.dll");
    HMODULE owner = NULL;
    char message[CDAUDIT_STARTUP_MESSAGE_SIZE];
    char* text = (char*)&owner;
    int length = -7;

    Check(library != NULL, "cdaudit.dll was loaded with the program");
    Check(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             (LPCSTR)(void*)MorvoLoadISOXML, &owner) &&
              owner == library,
          "MorvoLoadISOXML is bound to cdaudit.dll");

    memset(message, 'x', sizeof message);
    Check(MRVStartup(message, 16) == 0, "MRVStartup refuses a 16-byte message buffer");
    Check(message[0] == 'x', "MRVStartup leaves a refused buffer alone");
    Check(MorvoDeleteISOXML("..\\CAP0001F.ISO.xml") == 0, "MorvoDeleteISOXML refuses a path");
    Check(MorvoLoadISOXML("..\\CAP0001F.ISO.xml", 0, &text, &length) == 0 &&
              text == (char*)&owner && length == -7,
          "MorvoLoadISOXML refuses a path and hands nothing out");
    Check(MorvoStopListener() == 0, "MorvoStopListener answers 0");

    if (failures == 0)
        printf("every call reached cdaudit.dll through cdaudit.lib\n");
    return failures == 0 ? 0 : 1;
}
