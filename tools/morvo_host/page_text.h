#pragma once
// The text pieces of a report page: the one HTML escaping routine, names from
// a disc as isolated text, and the figures (counts, sizes, playing times).
// No Win32 in it.
#include <cstdint>
#include <string>
#include <string_view>

// Decodes the character at text[at] and moves at past it. An invalid or cut
// sequence gives kInvalidUtf8 and moves past its first byte only.
char32_t DecodeUtf8(std::string_view text, size_t& at);
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// & < > " ' as character references, for element text and attribute values
// alike; every other byte is copied, so UTF-8 passes through whole.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// True for the characters a page never shows as they are: C0 and C1 controls,
// the characters that set or change the direction of text around them, and
// the invisible ones (zero-width spaces and joiners, word joiner, invisible
// operators, byte-order mark, soft hyphen) that make two names look alike.
bool IsShownAsMark(char32_t c);

// Text from a report with each such character replaced by a visible mark
// "<U+202E>" (escaped); with markSpans, each mark is a span of class "ctl" so
// that it can't pass for text. Invalid UTF-8 shows as U+FFFD.
void AppendMarkedText(std::string& out, std::string_view utf8, bool markSpans);

// A name from a disc or a report as page text: marked as above, escaped, and
// isolated in a bdi element so that it can't reorder the page around it. An
// empty name shows as the mark "<no name>".
void AppendIsolatedName(std::string& out, std::string_view utf8);

// 1234567 -> "1,234,567".
std::string FormatCount(uint64_t value);

// "1 file", "2 files": the singular form and its plural.
std::string CountOf(uint64_t value, const char* one, const char* many);

// "43 bytes", "1,234,567 bytes (1.2 MiB)": exact bytes, and from 1 KiB on
// the size in the largest binary unit that reads 1.0 or more, to a tenth.
std::string FormatByteSize(uint64_t bytes);

// Playing time of CD audio (176,400 bytes a second) as m:ss, rounded to the
// nearest second; minutes are not capped at 59.
std::string FormatPlayingTime(uint64_t bytes);
inline constexpr uint64_t kCdAudioBytesPerSecond = 176400;
