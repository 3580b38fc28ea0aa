#include "decoder/image/listing_union.h"

#include <string>
#include <utility>

std::string ParentPath(const std::string& path) {
    const size_t cut = path.rfind('\\');
    return cut == 0 || cut == std::string::npos ? std::string("\\") : path.substr(0, cut);
}

namespace {

// The part of name that PairingName keeps, before capitals are made.
std::string_view PairingStem(std::string_view name) {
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

char Capital(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string PairingName(std::string name) {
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
