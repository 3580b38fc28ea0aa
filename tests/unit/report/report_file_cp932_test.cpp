// Runs with LC_ALL=ja_JP.UTF-8, so the ANSI code page is 932 and a document
// byte pair can stand for one character.
#include <gtest/gtest.h>

#include <string>

#include "report/audio_report.h"
#include "report/report_file.h"
#include "test_folder.h"

namespace {

TEST(ReportFileCp932, DoubleByteCharactersAreWrittenAsUtf8) {
    ASSERT_EQ(GetACP(), 932u);
    TestFolder folder("cp932");
    AudioReport report;
    // U+3042 and U+65E5 as Shift-JIS pairs, a half-width katakana byte (U+FF71)
    // and ASCII around them.
    report.text.Append("<a name=\"\x82\xA0\x93\xFA\xB1x\"/>\n");
    ASSERT_NE(report.WriteReportFile(folder.path().c_str(), "jp.xml"), 0);
    EXPECT_EQ(ReadWholeFile(folder / "jp.xml"),
              std::string(kXmlDeclaration) +
                  "<a name=\"\xE3\x81\x82\xE6\x97\xA5\xEF\xBD\xB1x\"/>\n");
}

} // namespace
