#pragma once

extern "C" int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                       int* lengthOut);
extern "C" int __cdecl MorvoDeleteISOXML(const char* reportName);

// A bare file name: not null or empty, not "." or "..", no '\\', '/' or ':'.
bool IsBareReportName(const char* reportName);
