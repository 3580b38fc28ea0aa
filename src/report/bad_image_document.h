#pragma once
#include "core/kw_text_buffer.h"

// Error modes of the bad-image document.
constexpr int kBadImageNoVolume = 1; // neither ISO 9660 nor UDF found
constexpr int kBadImageDecoderNotStarted = 2;
constexpr int kBadImageNoReport = 3; // decoder ended without a report
constexpr int kBadImageTimedOut = 4;

// Appends the document for an image that can't be decoded (ANSI text).
void AppendBadImageDocument(CKwTextBuffer& text, const char* imagePath, int errorMode);

// Builds the document and writes it as a report file at reportPath
// (declaration + UTF-8, new file only). Non-zero when written completely.
int WriteBadImageReport(const char* reportPath, const char* imagePath, int errorMode);
