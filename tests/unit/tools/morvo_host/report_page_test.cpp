// The page of a report: its tree and totals, and that names from a disc
// reach it as text only, whatever they hold.
#include "report_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace {

// Builds small ReportDocument values by hand, renders each to a complete HTML page through Page,
// and checks the result by searching the string. Directory, File and Marker fill in fixed times so
// that a test states only names and sizes. Count gives the number of elements, which shows how
// many folders or banners a page has, while searches for longer pieces pin the exact markup around
// a name or figure. The tests therefore depend on the wording and class names of the page and must
// change along with them.
ReportDirectory Directory(std::string name, std::vector<ReportFileEntry> files) {
    return {std::move(name), "2024-03-05 14:07:09", std::move(files)};
}

// Takes the name by value and moves it on, so literals and strings both work. The size is also how
// the bad-image test passes an error mode.
ReportFileEntry File(std::string name, uint64_t size) {
    return {std::move(name), size, "2024-03-05 13:58:40"};
}

// The three calls must come in this order, since each appends to the same string. A section that
// reports failure fails the calling test, but the page is still closed and returned for the other
// checks.
std::string Page(const ReportDocument& document) {
    std::string page;
    AppendPageStart(page, {"CD audit report", "CAP0001F.ISO.xml", "morvo-host", "now", ""}, {});
    EXPECT_TRUE(AppendReportSection(page, 1, "CAP0001F.ISO.xml", document, 1u << 20));
    AppendPageEnd(page);
    return page;
}

// Goes on one character after each match's start. Searching for "<details" without its closing
// bracket counts open and closed folders alike and leaves out the end tags, where a slash follows
// the bracket.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Three folder elements come from two directories: the root, DOCS and 2024. The summary says two
// folders because the root is not counted there.
TEST(ReportPage, ADataDiscShowsItsTreeAndTotals) {
    ReportDocument d;
    d.hasVolumeIdentifier = true;
    d.volumeIdentifier = "MY_DISC";
    d.directories = {Directory("\\", {File("README.TXT", 6)}),
                     Directory("\\DOCS\\2024", {File("data.bin", 5000)})};
    const std::string page = Page(d);
    // "\DOCS" is named only by the path of the folder inside it.
    EXPECT_NE(std::string::npos, page.find("2 files, 2 folders")) << page;
    // 6 + 5000 = 5006 bytes, and 5006 / 1024 = 4.89, shown as 4.9.
    EXPECT_NE(std::string::npos, page.find("5,006 bytes (4.9 KiB)"));
    EXPECT_EQ(3u, Count(page, "<details"));
    // The root and DOCS start open, 2024 starts closed.
    EXPECT_EQ(2u, Count(page, "<details open>")) << "open to the second level only";
    EXPECT_EQ(3u, Count(page, "</details>"));
}

// CD audio runs at 176400 bytes a second, so 31752000 bytes are 180 seconds or 3:00, 28224000
// bytes are 160 seconds or 2:40, and together they make 5:40.
TEST(ReportPage, AudioAndIncompleteReportsGetTheirOwnParts) {
    ReportDocument audio;
    audio.directories = {
        Directory("Audio or raw data", {File("Track01", 31752000), File("Track02", 28224000)})};
    const std::string audioPage = Page(audio);
    EXPECT_NE(std::string::npos, audioPage.find("3:00"));
    EXPECT_NE(std::string::npos, audioPage.find("2:40"));
    EXPECT_NE(std::string::npos, audioPage.find("5:40")) << "the total playing time";
    // Tracks are not shown as a folder tree, so no folder element may appear.
    EXPECT_EQ(0u, Count(audioPage, "<details"));

    ReportDocument cut;
    cut.directories = {
        Directory("\\", {File("a", 1)}),
        {"INCOMPLETE LISTING: directory loop, depth limit", "0000-00-00 00:00:00", {}}};
    const std::string cutPage = Page(cut);
    EXPECT_NE(std::string::npos, cutPage.find("directory loop, depth limit"));
    EXPECT_EQ(std::string::npos, cutPage.find("INCOMPLETE LISTING:"))
        << "the marker is a banner, not a folder";
    // Only the root is left as a folder once the marker has become a banner.
    EXPECT_EQ(1u, Count(cutPage, "<details"));
    // The sweep keeps such an image as evidence, under its own ending.
    EXPECT_EQ(1u, Count(cutPage, "kept as evidence"));
    EXPECT_EQ(1u, Count(cutPage, "<strong>.evidence</strong>"));
    // The audio page is the counter-check: without a marker, nothing is said about evidence.
    EXPECT_EQ(0u, Count(audioPage, "kept as evidence"));
}

// Builds an entry as the decoder writes one that has no time of its own. The zero time replaces
// the one File gave, on the local copy of the list only.
ReportDirectory Marker(std::string name, std::vector<ReportFileEntry> files = {}) {
    for (ReportFileEntry& file : files) {
        file.time = "0000-00-00 00:00:00";
    }
    return {std::move(name), "0000-00-00 00:00:00", std::move(files)};
}

// The decoder's element for data in no listed file is a banner naming its
// total and every range; its pseudo-folders for what no tree names are
// folders like any other.
TEST(ReportPage, UnlistedDataIsABannerWithItsRangesAndPseudoFoldersAreFolders) {
    // The sizes must add up to the total in the name: 2048 + 1024 = 3072. The range fits as well,
    // as 0x5A000 to 0x5A7FF is 0x800 or 2048 bytes.
    const ReportDirectory unlisted =
        Marker("UNLISTED DATA: 3072 bytes in 2 ranges",
               {File("after the volume, bytes 0x5A000-0x5A7FF", 2048), File("system area", 1024)});
    // The leading backslash makes this a path and so a folder; the two banner markers have none.
    const ReportDirectory partitions =
        Marker("\\[PARTITIONS]", {File("Partition 2 (EFI system)", 4096)});
    const struct {
        const char* what;
        std::vector<ReportDirectory> directories;
        bool banner;
        const char* total; // the listing's own, without the ranges
        // Counts folder elements, the root and folders named only inside a path included. The
        // pseudo-folder case gives 7: the root, [PARTITIONS], [SESSION 1], DOCS, [OTHER NAMES],
        // Rock Ridge and [BOOT]. Its total is 1 + 4096 + 10 + 100 + 2048 = 6255 bytes.
        size_t folders;
    } cases[] = {
        {"unlisted data", {Directory("\\", {File("a", 1)}), unlisted}, true, "1 byte", 1},
        {"unlisted data and an incomplete listing",
         {Directory("\\", {File("a", 1)}), unlisted, Marker("INCOMPLETE LISTING: depth limit")},
         true,
         "1 byte",
         1},
        {"pseudo-folders",
         {Directory("\\", {File("a", 1)}), partitions,
          Marker("\\[SESSION 1]\\DOCS", {File("gone.txt", 10)}),
          Marker("\\[OTHER NAMES]\\Rock Ridge", {File("secret.docx", 100)}),
          Marker("\\[BOOT]", {File("Boot-NoEmul.img", 2048)})},
         false,
         "6,255 bytes (6.1 KiB)",
         7},
        {"an element with no ranges",
         {Directory("\\", {}), Marker("UNLISTED DATA: 0 bytes in 0 ranges")},
         true,
         "0 bytes",
         1},
    };
    for (const auto& c : cases) {
        ReportDocument d;
        d.directories = c.directories;
        const std::string page = Page(d);
        // Checks for absence as well as presence, so pseudo-folders alone must not bring up the
        // banner.
        EXPECT_EQ(c.banner ? 1u : 0u, Count(page, "<div class=\"banner unlisted\">")) << c.what;
        EXPECT_EQ(std::string::npos, page.find("<bdi>UNLISTED DATA")) << c.what << ": no folder";
        // The ranges must stay out of this figure: with them, the first case would show 3,073
        // bytes instead of 1 byte.
        EXPECT_NE(std::string::npos, page.find("<th>Total size</th><td>" + std::string(c.total)))
            << c.what;
        EXPECT_EQ(c.folders, Count(page, "<details")) << c.what;
        // Once, with an incomplete listing's banner too.
        EXPECT_EQ(c.banner ? 1u : 0u, Count(page, "<strong>.evidence</strong>")) << c.what;
        EXPECT_EQ(c.banner ? 1u : 0u, Count(page, "kept as evidence")) << c.what;
        const bool adds = d.directories[1].files.size() != 1;
        EXPECT_EQ(c.banner && !adds ? 1u : 0u,
                  Count(page, "The ranges do not add up to the total the report states."))
            << c.what;
        // Picks the cases that use the two-range marker above; the one with no ranges has no list
        // to look for.
        if (c.banner && d.directories[1].files.size() == 2) {
            // The summary repeats the marker's own words, hence 3072 without a comma, while the
            // sum checked next is formatted by the page as 3,072.
            EXPECT_NE(std::string::npos,
                      page.find("<span class=\"summary\">3072 bytes in 2 ranges</span>"))
                << c.what;
            EXPECT_NE(std::string::npos, page.find("add up to 3,072 bytes (3.0 KiB)")) << c.what;
            EXPECT_NE(std::string::npos,
                      page.find("<li><span class=\"range\"><bdi>after the volume, bytes "
                                "0x5A000-0x5A7FF</bdi></span><span class=\"size\">2,048 bytes "
                                "(2.0 KiB)</span></li>"))
                << c.what;
            EXPECT_NE(std::string::npos, page.find("<bdi>system area</bdi></span><span "
                                                   "class=\"size\">1,024 bytes (1.0 KiB)"))
                << c.what;
            // The banner has to come before the first folder, so that a reader meets it ahead of
            // the tree.
            EXPECT_LT(page.find("banner unlisted"), page.find("<details")) << c.what;
        }
        if (!c.banner) {
            // The backslash of the path is not part of the folder's shown name. DOCS and Rock
            // Ridge, one level further down, are covered by the folder count.
            for (const char* folder : {"[PARTITIONS]", "[SESSION 1]", "[OTHER NAMES]", "[BOOT]"}) {
                EXPECT_NE(std::string::npos, page.find("<span class=\"folder\"><bdi>" +
                                                       std::string(folder) + "</bdi>"))
                    << folder;
            }
        }
    }
}

// The bad-image document names no drive, ever, and its error mode says
// what the sweep did with the image.
TEST(ReportPage, TheBadImagePageSaysWhatWasKeptAndNothingOfADriver) {
    // Modes 1, 3 and 4 lead to the .undecoded ending and mode 2 to the image's own name. Mode 9
    // stands for a value the page does not know, for which it must not claim that anything was
    // kept.
    const struct {
        uint64_t mode;
        const char* kept;
    } cases[] = {
        {1, ".undecoded"}, {3, ".undecoded"}, {4, ".undecoded"}, {2, "kept under its own name"},
        {9, nullptr},
    };
    for (const auto& c : cases) {
        ReportDocument d;
        // The document has no fields for the image size or the error mode: both travel as the size
        // of a file entry with a fixed name.
        d.directories = {
            Directory(kBadImageDirectoryName,
                      {File("Please report this issue to technical support,", 0),
                       File(kBadImageSizeEntry, 131072), File(kBadImageModeEntry, c.mode)})};
        const std::string page = Page(d);
        EXPECT_EQ(std::string::npos, page.find("not named by the capture driver")) << c.mode;
        EXPECT_NE(std::string::npos,
                  page.find("<th>Burning drive</th><td>not recorded in this document"))
            << c.mode;
        // The .evidence ending belongs to images that were decoded with something left over or cut
        // short, so no mode may bring it up here.
        EXPECT_EQ(std::string::npos, page.find(".evidence")) << c.mode;
        if (c.kept != nullptr) {
            EXPECT_NE(std::string::npos, page.find(c.kept)) << c.mode;
        } else {
            EXPECT_EQ(std::string::npos, page.find("was kept")) << c.mode;
        }
    }
    // The counter-check: with an ordinary folder and no drive, the sentence ruled out above has to
    // appear.
    ReportDocument disc;
    disc.directories = {Directory("\\", {File("a", 1)})};
    EXPECT_NE(std::string::npos, Page(disc).find("not named by the capture driver"))
        << "a data disc's report leaves the drive out only when the driver named none";
}

// On paper no folder opens: the print list holds every folder by its path
// and every file, closed folders' too.
TEST(ReportPage, ThePrintListHoldsEveryFolderAndFile) {
    ReportDocument d;
    // C is given before its ancestor A on purpose, so that the order in the report differs from
    // the order in the tree.
    d.directories = {Directory("\\", {File("top.txt", 1)}),
                     Directory("\\A\\B\\C", {File("deep.txt", 2)}),
                     Directory("\\A", {File("middle.txt", 3)})};
    const std::string page = Page(d);
    const size_t list = page.find("<div class=\"print-list\">");
    ASSERT_NE(std::string::npos, list);
    // Cuts off what comes before the print list, because the folder tree there holds the same
    // names and would satisfy the searches by itself.
    const std::string printed = page.substr(list);
    // The root's backslash is a piece of its own, and further separators stand only between the
    // names after it, so the path does not start with two backslashes.
    for (const char* path :
         {"<p class=\"path\"><bdi>\\</bdi></p>", "<p class=\"path\"><bdi>\\</bdi><bdi>A</bdi></p>",
          "<p class=\"path\"><bdi>\\</bdi><bdi>A</bdi>\\<bdi>B</bdi>\\<bdi>C</bdi></p>"}) {
        EXPECT_NE(std::string::npos, printed.find(path)) << path;
    }
    for (const char* file : {"top.txt", "middle.txt", "deep.txt"}) {
        EXPECT_NE(std::string::npos, printed.find("<tr><td><bdi>" + std::string(file) + "</bdi>"))
            << file;
    }
    // In the report's order deep.txt would come first; in the tree A is listed before the folders
    // inside it.
    EXPECT_LT(printed.find("middle.txt"), printed.find("deep.txt")) << "in the tree's order";
    EXPECT_NE(std::string::npos, page.find("@media print{")) << page;
}

// A report may nest folders deeper than a browser nests elements; below a
// limit the folders are listed flat, each by its path, and none is lost.
TEST(ReportPage, DeepFoldersNestOnlyToTheLimitAndAreAllListed) {
    // Builds one chain in which each folder lies inside the one before, three times as deep as the
    // limit, with one file in each. Basing it on the constant keeps the test valid when the limit
    // changes.
    ReportDocument d;
    std::string path;
    for (size_t level = 0; level < 3 * kMaxFolderNesting; ++level) {
        path += "\\D" + std::to_string(level);
        d.directories.push_back(Directory(path, {File("f" + std::to_string(level), 1)}));
    }
    const std::string page = Page(d);
    size_t depth = 0;
    size_t deepest = 0;
    // Walks through the tags in page order and keeps the current depth. The characters before the
    // word tell a start tag from an end tag, and the word anywhere else, as in a style rule, is
    // passed over.
    for (size_t at = page.find("details"); at != std::string::npos;
         at = page.find("details", at + 1)) {
        if (page.compare(at - 1, 1, "<") == 0) {
            deepest = std::max(deepest, ++depth);
        } else if (page.compare(at - 2, 2, "</") == 0) {
            // Has to stop before the subtraction: depth is unsigned and would wrap from 0 to a
            // huge number.
            ASSERT_GT(depth, 0u) << "a folder closed that was never opened";
            --depth;
        }
    }
    // Every folder that was opened has been closed again by the end of the page.
    EXPECT_EQ(0u, depth);
    // The flat list sits inside the deepest nested folder, one level down.
    EXPECT_EQ(kMaxFolderNesting + 1, deepest);
    // One more than the directories given, so the limit on nesting does not drop any of them.
    EXPECT_EQ(3 * kMaxFolderNesting + 1, Count(page, "<details"));
    for (size_t level = 0; level < 3 * kMaxFolderNesting; ++level) {
        // The closing tag in the search keeps f1 from being found in f10.
        EXPECT_NE(std::string::npos, page.find("<bdi>f" + std::to_string(level) + "</bdi>"))
            << level;
    }
}

// Every tag and attribute on the page is one this program writes.
TEST(ReportPage, HostileNamesChangeNothingInThePagesStructure) {
    // Each name tries to leave its place in another way: by opening a tag, ending an attribute
    // with either kind of quote, closing a folder, starting a comment, or reversing the reading
    // direction. Their indexes are used below, so new names belong at the end.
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
    // The slash in names[2] does not split the path, as folders are separated by backslashes. The
    // result is three folders: the root, one inside it, and one inside that.
    d.directories = {Directory("\\", files), Directory("\\" + names[2], files),
                     Directory("\\" + names[2] + "\\" + names[1], files)};
    // A time is text from the report too, so it has to be escaped like a name.
    d.directories[0].time = names[0];
    const std::string page = Page(d);

    // A list of what is allowed also catches tags nobody thought to forbid. A new element or
    // attribute on the page has to be added here.
    const std::set<std::string> tags = {
        "!DOCTYPE", "html",    "head",    "meta", "title", "style",  "body",  "header", "h1",
        "h2",       "p",       "section", "span", "bdi",   "table",  "tr",    "th",     "td",
        "div",      "details", "summary", "ul",   "li",    "strong", "footer"};
    const std::set<std::string> attributes = {"lang", "dir",   "charset", "http-equiv", "content",
                                              "name", "class", "id",      "open"};
    // The exclamation mark counts as part of a tag's name, so a comment start that got through
    // would be reported as an unknown tag.
    const std::regex tag(R"(<(/?)([!A-Za-z0-9]+)([^>]*)>)");
    // The value is optional because open has none. A quoted value is taken in one piece with its
    // name, so words inside it are not mistaken for attributes.
    const std::regex attribute(R"(([A-Za-z-]+)(="[^"]*")?)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        EXPECT_TRUE(tags.count(name)) << "tag " << (*it)[0];
        // Needs to be a named string, since the iterators below point into it and a temporary
        // would be gone by then.
        const std::string rest = (*it)[3];
        // The word after DOCTYPE is not an attribute and would fail the check below.
        if (name == "!DOCTYPE") {
            continue;
        }
        for (auto a = std::sregex_iterator(rest.begin(), rest.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            EXPECT_TRUE(attributes.count((*a)[1])) << "attribute " << (*a)[0] << " in " << (*it)[0];
        }
    }
    EXPECT_EQ(Count(page, "<details"), Count(page, "</details>"));
    // The name that closes a folder must not change the number of folders; a balanced count alone
    // would not show one too many.
    EXPECT_EQ(3u, Count(page, "<details"));
    EXPECT_EQ(std::string::npos, page.find("\xE2\x80\xAE")) << "U+202E reaches the page as a mark";
    // The name has to be there in escaped form; without this, a page that simply dropped such
    // names would pass.
    EXPECT_NE(std::string::npos, page.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
}

} // namespace
