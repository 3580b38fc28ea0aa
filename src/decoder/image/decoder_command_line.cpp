/*
 * Splits a raw command line in two steps: DecoderCommandTail cuts off the program path, then
 * ParseDecoderArguments finds where the unquoted image, report and drive part. Commas may belong
 * to names, so the parser tries each shape of the tail against the known report name forms and
 * collects the distinct matches in order. Only when none matches does it split at the last commas.
 */
#include "decoder/image/decoder_command_line.h"

#include <algorithm>

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsFallbackReportName(std::string_view name) {
    constexpr std::string_view prefix = "MRV", suffix = ".iso.xml";
    // %05X pads to five digits but grows to eight for large 32-bit values, so 16 to 19 characters
    // pass, as in MRV0001A.iso.xml.
    if (name.size() < prefix.size() + 5 + suffix.size() ||
        name.size() > prefix.size() + 8 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void AddUnique(std::vector<DecoderArguments>& out, DecoderArguments&& args) {
    if (std::find(out.begin(), out.end(), args) == out.end()) {
        out.push_back(std::move(args));
    }
}

// "<image>,<report>" read both ways the library names reports.
void AddReadings(std::string_view pair, std::string_view drive,
                 std::vector<DecoderArguments>& out) {
    constexpr std::string_view xml = ".xml";
    // The pair is n + 1 + n + 4 characters long, so its length alone gives the comma:
    // "a.iso,a.iso.xml" has 15, hence n = 5. Testing the size first keeps the subtraction from
    // wrapping and n above 0.
    if (pair.size() >= 2 + xml.size() && (pair.size() - 1 - xml.size()) % 2 == 0) {
        const size_t n = (pair.size() - 1 - xml.size()) / 2;
        const std::string_view image = pair.substr(0, n);
        const std::string_view report = pair.substr(n + 1);
        if (pair[n] == ',' && report.substr(0, n) == image && report.substr(n) == xml) {
            AddUnique(out, {std::string(image), std::string(report), std::string(drive)});
        }
    }
    // A fallback report name holds no comma, so the last one must be the separator, whatever
    // commas the image name has.
    const size_t comma = pair.rfind(',');
    if (comma != std::string_view::npos && comma > 0 &&
        IsFallbackReportName(pair.substr(comma + 1))) {
        AddUnique(out, {std::string(pair.substr(0, comma)), std::string(pair.substr(comma + 1)),
                        std::string(drive)});
    }
}

} // namespace

std::string_view DecoderCommandTail(std::string_view commandLine) {
    constexpr std::string_view program = "\\MORVO.exe ";
    // Starts one past the last place the program text fits, since at-- steps back before the body
    // runs; a shorter line gives 0 and skips the loop.
    for (size_t at = commandLine.size() >= program.size() ? commandLine.size() - program.size() + 1
                                                          : 0;
         at-- > 0;) {
        if (EqualsNoCase(commandLine.substr(at, program.size()), program)) {
            return commandLine.substr(at + program.size());
        }
    }
    size_t pos = 0;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const size_t close = commandLine.find('"', 1);
        pos = close == std::string_view::npos ? commandLine.size() : close + 1;
    } else {
        // Without a blank, find_first_of returns npos and min turns that into the whole line,
        // leaving an empty tail.
        pos = std::min(commandLine.find_first_of(" \t"), commandLine.size());
    }
    while (pos < commandLine.size() && (commandLine[pos] == ' ' || commandLine[pos] == '\t')) {
        ++pos;
    }
    return commandLine.substr(pos);
}

std::vector<DecoderArguments> ParseDecoderArguments(std::string_view tail) {
    std::vector<DecoderArguments> out;
    // A report name ends in ".xml", so the three shapes of the tail (no drive,
    // an empty drive, one drive character) can't be mistaken for one another.
    AddReadings(tail, {}, out);
    if (!tail.empty() && tail.back() == ',') {
        AddReadings(tail.substr(0, tail.size() - 1), {}, out);
    }
    if (tail.size() >= 2 && tail[tail.size() - 2] == ',') {
        AddReadings(tail.substr(0, tail.size() - 2), tail.substr(tail.size() - 1), out);
    }
    if (!out.empty()) {
        return out;
    }
    const size_t last = tail.rfind(',');
    if (last == std::string_view::npos) {
        return out;
    }
    // With the comma at 0, last - 1 would wrap and rfind would find that same comma again.
    const size_t before = last == 0 ? std::string_view::npos : tail.rfind(',', last - 1);
    // At most one character after the last comma counts as a drive: "a,b,D" gives a, b and D, but
    // "a,b,cd" gives image "a,b" and report "cd".
    if (before != std::string_view::npos && tail.size() - last - 1 <= 1) {
        out.push_back({std::string(tail.substr(0, before)),
                       std::string(tail.substr(before + 1, last - before - 1)),
                       std::string(tail.substr(last + 1))});
    } else {
        out.push_back({std::string(tail.substr(0, last)), std::string(tail.substr(last + 1)), {}});
    }
    return out;
}
