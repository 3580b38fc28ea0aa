#include "config/startup.h"

extern "C" int __cdecl MRVStartup(char*, int) {
    return 0;
}
