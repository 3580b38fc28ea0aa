#pragma once
// The library's own view of its C interface: the public header, read as the
// code that defines the exports. cdaudit.def exports them, so they carry no
// import attribute here, and a definition that strays from what hosts are
// told fails to compile. A file that took cdaudit.h as a host first fails
// too, on the redefined macro.
#define CDAUDIT_API
#include "cdaudit.h"
