#pragma once
// The library's own view of its C interface: the public header, read as the
// code that defines the functions. cdaudit.def exports each through its
// boundary in export_boundary.cpp, so they carry no import attribute here, and a definition that
// strays from what hosts are told fails to compile. A file that took cdaudit.h as a host first
// fails too, on the redefined macro.
#define CDAUDIT_API
#include "cdaudit.h"

// MorvoProcessNewISOImage as the export runs it: a refusal leaves its reason
// in the last error.
extern "C" int __cdecl SweepGivingReasons();
