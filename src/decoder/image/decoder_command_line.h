#pragma once
#include <string>
#include <string_view>
#include <vector>

// What the library passes to the decoder: "<image>,<report>[,<drive>]" after
// "<install folder>\MORVO.exe ", nothing quoted.
struct DecoderArguments {
    std::string image;
    std::string report;
    std::string drive; // empty or one character
    bool operator==(const DecoderArguments&) const = default;
};

// The part of the command line after the program path. The path is unquoted
// and may hold blanks, commas and even "MORVO.exe " in a folder name; the bare
// file names after it hold no backslash, so the last "\MORVO.exe " ends it.
// A quoted or bare program name (a start by hand) is skipped as usual.
std::string_view DecoderCommandTail(std::string_view commandLine);

// Every reading of the tail that fits how the library forms report names
// (the image name + ".xml", or "MRV%05X.iso.xml"), most likely first; names
// may hold blanks and commas. When none fits, the commas split it as best
// they can. Empty when the tail holds no comma.
std::vector<DecoderArguments> ParseDecoderArguments(std::string_view tail);
