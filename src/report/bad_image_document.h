#pragma once
#include <cstdint>

#include "core/kw_text_buffer.h"

// Error modes of the bad-image document.
constexpr int kBadImageNoVolume = 1; // neither ISO 9660 nor UDF found
constexpr int kBadImageDecoderNotStarted = 2;
constexpr int kBadImageNoReport = 3; // decoder ended without a report
constexpr int kBadImageTimedOut = 4;

// Appends the document for an image that can't be decoded (ANSI text). The
// image's size comes from whoever holds the image open: the builder never
// opens anything by the image's name.
void AppendBadImageDocument(CKwTextBuffer& text, uint64_t imageSize, int errorMode);

// Builds the document and writes it as a new report file at reportPath
// (declaration + UTF-8, through the report writer: whole or absent, never
// replacing). Non-zero when the whole file is in place.
int WriteBadImageReport(const char* reportPath, uint64_t imageSize, int errorMode);
