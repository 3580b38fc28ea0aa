// The page of a report: its tree and totals, and that names from a disc
// reach it as text only, whatever they hold.
#include "report_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace {

// The times here and in File() are fixed, since the tests vary names and sizes.
ReportDirectory Directory(std::string name, std::vector<ReportFileEntry> files) {
    return {std::move(name), "2024-03-05 14:07:09", std::move(files)};
}

ReportFileEntry File(std::string name, uint64_t size) {
    return {std::move(name), size, "2024-03-05 13:58:40"};
}

// Builds a complete page in the order its parts must come: start, one report section, end. EXPECT
// is used because the ASSERT macros return without a value and so can't stand in a function that
// returns a string.
std::string Page(const ReportDocument& document) {
    std::string page;
    AppendPageStart(page, {"CD audit report", "CAP0001F.ISO.xml", "morvo-host", "now", ""}, {});
    EXPECT_TRUE(AppendReportSection(page, 1, "CAP0001F.ISO.xml", document, 1u << 20));
    AppendPageEnd(page);
    return page;
}

// Counts plain text matches, so "<details" also finds "<details open>".
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ReportPage, ADataDiscShowsItsTreeAndTotals) {
    ReportDocument d;
    d.hasVolumeIdentifier = true;
    d.volumeIdentifier = "MY_DISC";
    d.directories = {Directory("\\", {File("README.TXT", 6)}),
                     Directory("\\DOCS\\2024", {File("data.bin", 5000)})};
    const std::string page = Page(d);
    // "\DOCS" is named only by the path of the folder inside it.
    EXPECT_NE(std::string::npos, page.find("2 files, 2 folders")) << page;
    // 6 + 5,000 = 5,006 bytes, and 5,006 / 1,024 is 4.89, shown as 4.9.
    EXPECT_NE(std::string::npos, page.find("5,006 bytes (4.9 KiB)"));
    // The root, "\DOCS" and "\DOCS\2024" each get an element, although the folder count above
    // leaves out the root.
    EXPECT_EQ(3u, Count(page, "<details"));
    EXPECT_EQ(2u, Count(page, "<details open>")) << "open to the second level only";
    EXPECT_EQ(3u, Count(page, "</details>"));
}

TEST(ReportPage, AudioAndIncompleteReportsGetTheirOwnParts) {
    ReportDocument audio;
    // At 176,400 bytes a second the tracks last 180 and 160 seconds, 340 together, which gives the
    // 3:00, 2:40 and 5:40 looked for below. The directory's name marks the report as audio, so no
    // folder tree is expected.
    audio.directories = {
        Directory("Audio or raw data", {File("Track01", 31752000), File("Track02", 28224000)})};
    const std::string audioPage = Page(audio);
    EXPECT_NE(std::string::npos, audioPage.find("3:00"));
    EXPECT_NE(std::string::npos, audioPage.find("2:40"));
    EXPECT_NE(std::string::npos, audioPage.find("5:40")) << "the total playing time";
    EXPECT_EQ(0u, Count(audioPage, "<details"));

    ReportDocument cut;
    // The second entry is no folder: its name starts with the marker, and what follows the marker
    // is the reason that the page has to show.
    cut.directories = {
        Directory("\\", {File("a", 1)}),
        {"INCOMPLETE LISTING: directory loop, depth limit", "0000-00-00 00:00:00", {}}};
    const std::string cutPage = Page(cut);
    EXPECT_NE(std::string::npos, cutPage.find("directory loop, depth limit"));
    EXPECT_EQ(std::string::npos, cutPage.find("INCOMPLETE LISTING:"))
        << "the marker is a banner, not a folder";
    EXPECT_EQ(1u, Count(cutPage, "<details"));
}

// A report may nest folders deeper than a browser nests elements; below a
// limit the folders are listed flat, each by its path, and none is lost.
TEST(ReportPage, DeepFoldersNestOnlyToTheLimitAndAreAllListed) {
    ReportDocument d;
    std::string path;
    // Each path extends the one before ("\D0", "\D0\D1" and so on), giving one chain three times
    // as deep as the limit. Every folder has a file of its own name, so a lost folder can be told
    // by its number.
    for (size_t level = 0; level < 3 * kMaxFolderNesting; ++level) {
        path += "\\D" + std::to_string(level);
        d.directories.push_back(Directory(path, {File("f" + std::to_string(level), 1)}));
    }
    const std::string page = Page(d);
    size_t depth = 0;
    size_t deepest = 0;
    // Follows the nesting by the characters before each "details": "<" opens an element and "</"
    // closes one. Other uses of the word, as in a style sheet, match neither and are passed over.
    // The names made above don't contain it.
    for (size_t at = page.find("details"); at != std::string::npos;
         at = page.find("details", at + 1)) {
        if (page.compare(at - 1, 1, "<") == 0) {
            deepest = std::max(deepest, ++depth);
        } else if (page.compare(at - 2, 2, "</") == 0) {
            ASSERT_GT(depth, 0u) << "a folder closed that was never opened";
            --depth;
        }
    }
    EXPECT_EQ(0u, depth);
    // The flat list sits inside the deepest nested folder, one level down.
    EXPECT_EQ(kMaxFolderNesting + 1, deepest);
    // One element for each folder given and one more, so the folders below the limit keep an
    // element of their own.
    EXPECT_EQ(3 * kMaxFolderNesting + 1, Count(page, "<details"));
    for (size_t level = 0; level < 3 * kMaxFolderNesting; ++level) {
        // The closing tag is part of the search, as "f1" would otherwise be found in "f10".
        EXPECT_NE(std::string::npos, page.find("<bdi>f" + std::to_string(level) + "</bdi>"))
            << level;
    }
}

// Every tag and attribute on the page is one this program writes.
TEST(ReportPage, HostileNamesChangeNothingInThePagesStructure) {
    // Each name would do something if it got through as markup: start an element, end an attribute
    // value in either kind of quote, close the page's own folder element, turn the text direction,
    // or open a comment.
    const std::vector<std::string> names = {
        "<script>alert(1)</script>",
        "\" onmouseover=\"x",
        "</details>",
        "x\xE2\x80\xAEtxt.exe",
        "' onfocus='y",
        "<!--",
        "]]>&amp;",
    };
    ReportDocument d;
    d.hasVolumeIdentifier = true;
    d.volumeIdentifier = names[0];
    d.hasDrive = true;
    d.drive = names[1];
    std::vector<ReportFileEntry> files;
    for (const std::string& name : names) {
        files.push_back(File(name, 1));
    }
    // The names serve as folders, files, volume, drive and time, so each of these ways onto the
    // page is tried. The third path lies inside the second, which makes a root, a child and a
    // grandchild: the three elements counted below.
    d.directories = {Directory("\\", files), Directory("\\" + names[2], files),
                     Directory("\\" + names[2] + "\\" + names[1], files)};
    d.directories[0].time = names[0];
    const std::string page = Page(d);

    // A list of what is allowed catches any foreign tag without having to foresee it. An element
    // or attribute newly used by the page must be added here or in the list below.
    const std::set<std::string> tags = {
        "!DOCTYPE", "html",    "head",    "meta", "title", "style",  "body",  "header", "h1",
        "h2",       "p",       "section", "span", "bdi",   "table",  "tr",    "th",     "td",
        "div",      "details", "summary", "ul",   "li",    "strong", "footer"};
    const std::set<std::string> attributes = {"lang", "dir",   "charset", "http-equiv", "content",
                                              "name", "class", "id",      "open"};
    const std::regex tag(R"(<(/?)([!A-Za-z0-9]+)([^>]*)>)");
    // The quoted value is matched together with its name, so that words inside a value aren't
    // taken for attributes: class="ctl" gives just "class".
    const std::regex attribute(R"(([A-Za-z-]+)(="[^"]*")?)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        EXPECT_TRUE(tags.count(name)) << "tag " << (*it)[0];
        // A named copy, because the iterator below points into the string and a temporary would be
        // gone before the loop ran.
        const std::string rest = (*it)[3];
        if (name == "!DOCTYPE") {
            continue;
        }
        for (auto a = std::sregex_iterator(rest.begin(), rest.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            EXPECT_TRUE(attributes.count((*a)[1])) << "attribute " << (*a)[0] << " in " << (*it)[0];
        }
    }
    // An unescaped "</details>" from a name would make the closing tags outnumber the opening
    // ones.
    EXPECT_EQ(Count(page, "<details"), Count(page, "</details>"));
    EXPECT_EQ(3u, Count(page, "<details"));
    EXPECT_EQ(std::string::npos, page.find("\xE2\x80\xAE")) << "U+202E reaches the page as a mark";
    // The name must still be there as readable text; dropping it would satisfy the checks above
    // too.
    EXPECT_NE(std::string::npos, page.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
}

} // namespace
