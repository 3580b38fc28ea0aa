#include "decoder/image/decoder_command_line.h"
#include "decoder/image/decoder_handles.h"

#include <gtest/gtest.h>

namespace {

TEST(DecoderCommandLine, TailStartsAfterTheLastProgramPath) {
    struct Case {
        std::string line, tail;
    };
    // In "C:\A\MORVO.exe MORVO.exe x" the second name has no backslash before it, so it belongs to
    // the tail; "Tools\MORVO.exe" has one and is cut off too.
    const Case cases[] = {
        {"C:\\Apps\\Audit\\MORVO.exe CAP0001F.ISO,CAP0001F.ISO.xml,E",
         "CAP0001F.ISO,CAP0001F.ISO.xml,E"},
        {"C:\\Program Files, Inc\\MORVO.exe Tools\\MORVO.exe a b.iso,a b.iso.xml",
         "a b.iso,a b.iso.xml"},
        {"\\MORVO.exe x,x.xml", "x,x.xml"},         // empty install folder
        {"c:\\apps\\morvo.EXE x,x.xml", "x,x.xml"}, // case of the path
        {"C:\\A\\MORVO.exe MORVO.exe x,MORVO.exe x.xml", "MORVO.exe x,MORVO.exe x.xml"},
        {"\"C:\\Program Files\\MORVO\" x,x.xml", "x,x.xml"}, // started by hand, quoted
        {"morvo  x,x.xml", "x,x.xml"},                       // started by hand, bare
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecoderCommandTail(c.line), c.tail) << c.line;
    }
}

TEST(DecoderCommandLine, FindsImageReportAndDriveInAwkwardNames) {
    struct Case {
        std::string tail;
        DecoderArguments first;
    };
    // A report named like the image plus ".xml" shows where the image ends: ",,.iso,,,.iso.xml,,"
    // is ",,.iso", ",,.iso.xml" and the drive ",".
    const Case cases[] = {
        {"CAP0001F.ISO,CAP0001F.ISO.xml,E", {"CAP0001F.ISO", "CAP0001F.ISO.xml", "E"}},
        {"CAP0001F.ISO,CAP0001F.ISO.xml", {"CAP0001F.ISO", "CAP0001F.ISO.xml", ""}},
        {"CAP0001F.ISO,CAP0001F.ISO.xml,", {"CAP0001F.ISO", "CAP0001F.ISO.xml", ""}},
        {"my disc, vol 2.iso,my disc, vol 2.iso.xml,F",
         {"my disc, vol 2.iso", "my disc, vol 2.iso.xml", "F"}},
        {",,.iso,,,.iso.xml,,", {",,.iso", ",,.iso.xml", ","}},
        {"a,b,MRV0001F.iso.xml", {"a,b", "MRV0001F.iso.xml", ""}},
        {"x y.ISO,MRV0001F.iso.xml,\xC9", {"x y.ISO", "MRV0001F.iso.xml", "\xC9"}},
        {"CAP.ISO,MRVFFFFFFFF.iso.xml,E", {"CAP.ISO", "MRVFFFFFFFF.iso.xml", "E"}},
        {"img.iso,other.xml", {"img.iso", "other.xml", ""}}, // no rule fits: commas split
        {"img.iso,other.xml,G", {"img.iso", "other.xml", "G"}},
    };
    for (const Case& c : cases) {
        const auto readings = ParseDecoderArguments(c.tail);
        // Must stop here when empty, as readings[0] would not exist.
        ASSERT_FALSE(readings.empty()) << c.tail;
        EXPECT_EQ(readings[0], c.first) << c.tail;
    }
    // Without a comma there is no reading at all, not one with blank fields.
    EXPECT_TRUE(ParseDecoderArguments("no comma at all").empty());
    EXPECT_TRUE(ParseDecoderArguments("").empty());
}

TEST(DecoderCommandLine, OffersEveryReadingWhenNamesFitBothRules) {
    // The image "z,MRV00001.iso" with its own report name, or the image
    // "z,MRV00001.iso,z" with a fallback name: only the folder can tell.
    const auto readings = ParseDecoderArguments("z,MRV00001.iso,z,MRV00001.iso.xml");
    const std::vector<DecoderArguments> expected = {
        {"z,MRV00001.iso", "z,MRV00001.iso.xml", ""},
        {"z,MRV00001.iso,z", "MRV00001.iso.xml", ""},
    };
    // The order counts too: the report named after its image comes first.
    EXPECT_EQ(readings, expected);
}

// The handles the library passes down: both or neither; a variable set by
// anyone else to something that is not two numbers names no handle.
TEST(DecoderHandles, OnlyTwoNonZeroHexNumbersNameHandles) {
    struct Case {
        std::string text;
        bool parsed;
        DecoderHandles handles;
    };
    const Case cases[] = {
        {"1A4,1B8", true, {0x1A4, 0x1B8}},
        {"ffffffffffffffff,1", true, {~uint64_t{0}, 1}},
        {FormatDecoderHandles({0x7C, 0x80}), true, {0x7C, 0x80}},
        {"1A4", false, {}},
        {"1A4,", false, {}},
        {",1B8", false, {}},
        {"0,1B8", false, {}},
        {"1A4,1B8,C", false, {}},
        {"1A4 ,1B8", false, {}},
        {"0x1A4,1B8", false, {}},
        {"10000000000000000,1", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        DecoderHandles got;
        EXPECT_EQ(ParseDecoderHandles(c.text, got), c.parsed) << c.text;
        if (c.parsed) {
            EXPECT_EQ(got.image, c.handles.image) << c.text;
            EXPECT_EQ(got.report, c.handles.report) << c.text;
        }
    }
}

// The variable itself names one pipe: anything else names none, so that a
// value planted by anyone but the library is never taken for a handle.
TEST(DecoderHandles, TheVariableNamesOnePipe) {
    const std::pair<std::string, uint64_t> cases[] = {
        {"1A4", 0x1A4},
        {FormatDecoderHandlePipe(0x7C), 0x7C},
        {"ffffffffffffffff", ~uint64_t{0}},
        {"1A4,1B8", 0},
        {"0", 0},
        {"", 0},
        {"1A4 ", 0},
        {"10000000000000000", 0},
    };
    for (const auto& [text, pipe] : cases) {
        uint64_t got = 0;
        EXPECT_EQ(ParseDecoderHandlePipe(text, got), pipe != 0) << text;
        if (pipe != 0) {
            EXPECT_EQ(got, pipe) << text;
        }
    }
}

} // namespace
