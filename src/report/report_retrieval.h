/*
 * Declares the C entry points that load and delete ISOXML reports.
 */
#pragma once

extern "C" int __cdecl MorvoLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                       int* lengthOut);
extern "C" int __cdecl MorvoDeleteISOXML(const char* reportName);
