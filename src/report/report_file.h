#pragma once
#include <cstdint>

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
constexpr uint32_t kXmlDeclarationLength = 39;
static_assert(sizeof(kXmlDeclaration) - 1 == kXmlDeclarationLength);

// Creates path as a new file (no sharing, never overwriting) and writes the XML
// declaration followed by the UTF-8 document in one request. Non-zero when the
// file was created and the whole write succeeded; a failed write removes the
// partial file.
int WriteReportDocument(const char* path, const char* utf8Document, uint32_t length);
