#include "decoder/image/listing_union.h"

#include <algorithm>
#include <string>
#include <utility>

std::string ParentPath(const std::string& path) {
    const size_t cut = path.rfind('\\');
    // The root is its own parent, and a path without a backslash is taken to lie in the root.
    return cut == 0 || cut == std::string::npos ? std::string("\\") : path.substr(0, cut);
}

namespace {

// The part of name that PairingName keeps, before capitals are made.
std::string_view PairingStem(std::string_view name) {
    // The version goes first, because the dot stands last only once it is gone: "FOO.;1" becomes
    // "FOO." and then "FOO". A bare semicolon at the end is cut too, while "A;B" stays whole.
    const size_t semicolon = name.rfind(';');
    if (semicolon != std::string_view::npos &&
        name.find_first_not_of("0123456789", semicolon + 1) == std::string_view::npos) {
        name = name.substr(0, semicolon);
    }
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return name;
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, stay as they are.
char Capital(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name as the trees' limits leave it: capitals, and every run of what some
// tree replaces or can't hold as one wildcard.
constexpr char kWildcard = '\x01';
template <class Take> void ForEachLimitsChar(std::string_view name, Take take) {
    bool wild = false;
    for (const char c : PairingStem(name)) {
        const auto u = static_cast<unsigned char>(c);
        const bool replaced =
            u < 0x20 || u >= 0x80 || std::string_view("_*/:;?\\").find(c) != std::string_view::npos;
        if (!replaced) {
            take(Capital(c));
        } else if (!wild) {
            take(kWildcard);
        }
        wild = replaced;
    }
}
std::string LimitsForm(std::string_view name) {
    std::string form;
    ForEachLimitsChar(name, [&form](char c) { form.push_back(c); });
    return form;
}

// Whether cut is what a tree that shortens long names makes of whole: its
// start, up to a few characters the writer numbers clashes with, and up to an
// extension's worth of its end, or the start of its extension. cutBytes: the
// shortened name's own length.
// A tree shortens no name below 64 UTF-16 units (Joliet's limit), and
// its UTF-8 takes at least as many bytes; a little is left for a writer's
// way of cutting.
constexpr size_t kShortest = 60, kEnding = 16, kCounter = 8;
bool Shortened(std::string_view whole, std::string_view cut, size_t cutBytes,
               size_t shortest = kShortest) {
    if (cut.size() >= whole.size() || cutBytes < shortest) {
        return false;
    }
    // head: whole's start, then perhaps a counter.
    const auto starts = [whole](std::string_view head) {
        for (size_t counter = 0; counter <= std::min(kCounter, head.size()); ++counter) {
            const char c = counter ? head[head.size() - counter] : '0';
            if (!((c >= '0' && c <= '9') || c == '~' || c == kWildcard)) {
                return false;
            }
            if (whole.substr(0, head.size() - counter) == head.substr(0, head.size() - counter)) {
                return true;
            }
        }
        return false;
    };
    for (size_t ending = 0; ending <= std::min(kEnding, cut.size()); ++ending) {
        if (whole.substr(whole.size() - ending) != cut.substr(cut.size() - ending)) {
            break;
        }
        if (starts(cut.substr(0, cut.size() - ending))) {
            return true;
        }
    }
    const size_t dot = cut.rfind('.'), wholeDot = whole.rfind('.');
    return dot != std::string_view::npos && wholeDot != std::string_view::npos &&
           cut.size() - dot <= kEnding && whole.substr(wholeDot).starts_with(cut.substr(dot)) &&
           starts(cut.substr(0, dot));
}

} // namespace

bool SameNameWithinLimits(std::string_view a, std::string_view b) {
    if (SamePairingName(a, b)) {
        return true;
    }
    const std::string x = LimitsForm(a), y = LimitsForm(b);
    return x == y || Shortened(x, y, PairingStem(b).size()) ||
           Shortened(y, x, PairingStem(a).size());
}

bool SameHfsNameWithinLimits(std::string_view listed, std::string_view hfs) {
    // Classic HFS's limit, in bytes of its one-byte characters.
    constexpr size_t kHfsLongest = 31;
    std::string colons(hfs);
    std::replace(colons.begin(), colons.end(), '%', ':');
    for (const std::string_view name : {hfs, std::string_view(colons)}) {
        if (SameNameWithinLimits(listed, name) ||
            (name.size() <= kHfsLongest &&
             Shortened(LimitsForm(listed), LimitsForm(name), name.size(), kHfsLongest - 1))) {
            return true;
        }
    }
    return false;
}

bool SamePathWithinLimits(std::string_view a, std::string_view b, bool hfs) {
    while (!a.empty() || !b.empty()) {
        const size_t x = a.rfind('\\'), y = b.rfind('\\');
        if (x == std::string_view::npos || y == std::string_view::npos ||
            !(hfs ? SameHfsNameWithinLimits(a.substr(x + 1), b.substr(y + 1))
                  : SameNameWithinLimits(a.substr(x + 1), b.substr(y + 1)))) {
            return false;
        }
        a = a.substr(0, x);
        b = b.substr(0, y);
    }
    return true;
}

namespace {

uint64_t Mix(uint64_t h) { // splitmix64's finaliser
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

} // namespace

// Of the form's bytes eight at a time, without making it: asked for every
// file of every tree.
uint64_t LimitsFingerprint(std::string_view name, uint64_t key) {
    uint64_t h = Mix(key), word = 0, length = 0;
    ForEachLimitsChar(name, [&](char c) {
        word |= uint64_t{static_cast<uint8_t>(c)} << (8 * (length++ % 8));
        if (length % 8 == 0) {
            h = Mix(h ^ word) + key;
            word = 0;
        }
    });
    return Mix(Mix(h ^ word) ^ length ^ key);
}

std::string PairingName(std::string name) {
    // The stem is a prefix of name, so cutting the length is enough.
    name.resize(PairingStem(name).size());
    for (char& c : name) {
        c = Capital(c);
    }
    return name;
}

uint64_t PairingNameHash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (const char c : PairingStem(name)) {
        h = (h ^ static_cast<uint8_t>(Capital(c))) * 0x100000001b3ull;
    }
    return h;
}

bool SamePairingName(std::string_view a, std::string_view b) {
    a = PairingStem(a);
    b = PairingStem(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Capital(a[i]) != Capital(b[i])) {
            return false;
        }
    }
    return true;
}
