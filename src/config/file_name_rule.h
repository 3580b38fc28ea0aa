#pragma once
#include <cstddef>

// The one rule for every name the library acts on in the capture folder:
// captures found by the sweep, the report names it derives from them, and the
// report names a host hands back. A name is judged on the UTF-16 characters
// the file system sees, and taken only when it converts to the ANSI code page
// exactly, so the ANSI name every path is built from names the same file.

// Longest name, in bytes with its terminating zero, that can join the
// capture folder in an ANSI path.
constexpr size_t kFileNameBufferSize = 260;

// Not empty; none of \ / : * ? " < > | and no control character (U+0000 to
// U+001F, U+007F to U+009F); not ending in a dot or a blank, which Win32
// trims away; and no device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9,
// COM and LPT with a superscript 1, 2 or 3, CONIN$, CONOUT$, CLOCK$), with
// or without an extension.
bool IsAcceptableFileName(const wchar_t* name);

// The ANSI form of a name the enumeration reported in UTF-16: false unless
// the name is acceptable and converts without best fit and without the
// default character, and the ANSI form converts back to the very same name.
bool AnsiFileNameOf(const wchar_t* name, char (&ansi)[kFileNameBufferSize]);

// The UTF-16 form of an ANSI name: false unless both conversions are exact
// and the name is acceptable.
bool WideFileNameOf(const char* name, wchar_t (&wide)[kFileNameBufferSize]);

// True for a report name a host may hand back: an acceptable bare file name.
bool IsBareReportName(const char* reportName);
