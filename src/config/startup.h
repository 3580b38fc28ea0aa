#pragma once

#include "config/registry_names.h"

constexpr unsigned long long kRequiredFreeBytes = 734003200ULL; // 700 MiB
constexpr int kStartupMessageSize = 256;

extern "C" int __cdecl MRVStartup(char* message, int messageSize);
