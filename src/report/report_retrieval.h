#pragma once

extern "C" int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                       int* lengthOut);
extern "C" int __cdecl MorvoDeleteISOXML(const char* reportName);

// A bare file name: not null or empty, not only dots and spaces (".", ".."),
// no '\\', '/' or ':'.
// Judged on the characters the file system sees (the name as the ANSI code
// page decodes it), so a double-byte character whose second byte is 0x5C is
// no separator.
bool IsBareReportName(const char* reportName);
