#include <windows.h>

// The library does no work at load: everything happens in the exports.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
