// What of an entry's extended attribute space counts as a payload: each
// kind of attribute, built byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "decoder/udf/udf_attributes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v least significant byte first: 5000 (0x1388) becomes 88 13 00 00. The four bytes must
// already exist in b.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// An attribute of type with body bytes of fill; implementation- and
// application-use ones carry id and UDF's header checksum first.
Bytes Attribute(uint32_t type, const char* id, size_t body, uint8_t fill) {
    const bool use = id != nullptr;
    // The header is 50 bytes with an id and 12 without, so a 100-byte body makes 150 bytes or 112.
    Bytes a((use ? 48 + 2 : 12) + body, fill);
    // Only the header is cleared; the body keeps the fill, which lets a case make free space that
    // isn't zero.
    std::memset(a.data(), 0, use ? 50 : 12);
    Put32(a, 0, type);
    a[4] = 1;
    // The attribute's length counts its own header, while the length at 12 counts only the
    // checksum and the body.
    Put32(a, 8, static_cast<uint32_t>(a.size()));
    if (use) {
        Put32(a, 12, static_cast<uint32_t>(2 + body));
        // The id is copied without its terminator; the cleared bytes after it end it.
        std::memcpy(a.data() + 17, id, std::strlen(id));
    }
    return a;
}

Bytes Space(const std::vector<Bytes>& attributes) {
    Bytes s(24, 0);
    // Low byte first: 6 + 1 * 256 = 262. The rest of the 24-byte header stays zero, and the
    // attributes follow it.
    s[0] = 6; // tag 262
    s[1] = 1;
    for (const Bytes& a : attributes) {
        s.insert(s.end(), a.begin(), a.end());
    }
    return s;
}

// An attribute that counts does so whole, header included: hidden is 150 bytes, app 70 and
// unknownType 20.
TEST(UdfAttributes, OnlyWhatNoStandardAttributeAccountsForCounts) {
    const Bytes hidden = Attribute(2048, "*Hidden", 100, 0xAB);
    const Bytes app = Attribute(65536, "*App", 20, 0xCD);
    const Bytes unknownType = Attribute(77, nullptr, 8, 1);
    const Bytes truncated = [&] {
        Bytes s = Space({Attribute(2048, "*UDF FreeEASpace", 8, 0)});
        // Overwrites the length of the first attribute, which starts at 24. Its true size is 58,
        // and the case expects all 58 bytes after the space's header to count.
        Put32(s, 24 + 8, 5000); // longer than the space
        return s;
    }();
    const struct {
        const char* what;
        Bytes space;
        uint64_t expected;
    } cases[] = {
        {"none", {}, 0},
        {"zeros without a header", Bytes(40, 0), 0},
        {"bytes without a header", Bytes(40, 7), 40},
        {"file times and UDF's own",
         Space({Attribute(5, nullptr, 16, 9), Attribute(2048, "*UDF FreeEASpace", 8, 0),
                Attribute(2048, "*UDF DVD CGMS Info", 6, 3),
                Attribute(2048, "*UDF Mac FinderInfo", 34, 5),
                Attribute(65536, "*UDF FreeAppEASpace", 4, 0)}),
         0},
        {"an implementation's own", Space({Attribute(5, nullptr, 16, 9), hidden}), hidden.size()},
        {"an application's own", Space({app}), app.size()},
        {"a type of no standard", Space({unknownType}), unknownType.size()},
        {"free space that isn't", Space({Attribute(2048, "*UDF FreeEASpace", 8, 0xEE)}),
         48 + 2 + 8},
        {"free application space that isn't",
         Space({Attribute(65536, "*UDF FreeAppEASpace", 4, 0xEE)}), 48 + 2 + 4},
        {"bytes after the last",
         [] {
             Bytes s = Space({Attribute(1, nullptr, 4, 0)});
             // Eight bytes are too few for a 12-byte attribute header. All eight are expected to
             // count, though only one is nonzero.
             s.insert(s.end(), {0, 0, 0, 0, 'x', 0, 0, 0});
             return s;
         }(),
         8},
        {"an attribute past the space's end", truncated, truncated.size() - 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(udf::UnknownAttributeBytes(c.space.data(), c.space.size()), c.expected);
    }
}

} // namespace
