#pragma once

// Service parameters key of the capture driver and its capture-folder value.
constexpr const char kServiceParametersKey[] =
    "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
constexpr const char kIsoStorageValue[] = "ISOStorage";
constexpr unsigned long long kRequiredFreeBytes = 734003200ULL; // 700 MiB
constexpr int kStartupMessageSize = 256;

extern "C" int __cdecl MRVStartup(char* message, int messageSize);
