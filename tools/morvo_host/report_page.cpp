/*
 * Appends each report as one HTML section to a string the caller owns. AppendReportSection sorts
 * the document into an outline, writes badges, banners and facts from it, then the track table,
 * the folder tree and the printable list. A Budget watches the string grow; once it is spent the
 * long writers return false and the section is cut off again, so they may leave elements open on
 * that path. The caller writes the page start first, numbers the sections as the links do, and
 * writes the page end last.
 */
#include "report_page.h"

#include "page_text.h"
#include "report_outline.h"

#include <string_view>
#include <utility>

namespace {

// The class names must match those in the markup written below. Order matters as well: the print
// rules have the same weight as the screen rules, so ".print-list{display:block}" wins over
// "display:none" only because it comes later.
constexpr char kStyle[] =
    ":root{color-scheme:light;font:15px/1.45 system-ui,\"Segoe UI\",Roboto,\"Noto Sans\","
    "\"DejaVu Sans\",sans-serif;color:#1d2433;background:#f3f5f8}\n"
    "body{margin:0 auto;padding:24px 32px;max-width:1100px}\n"
    "header.page h1{margin:0 0 4px;font-size:23px}\n"
    ".made{margin:0;color:#566072;font-size:13px}\n"
    "nav.contents{margin:16px 0}nav.contents h2{font-size:15px;margin:0 0 4px}\n"
    "nav.contents ol{margin:0;padding-left:22px}\n"
    "section.report{background:#fff;border:1px solid #d6dbe4;border-radius:8px;"
    "padding:16px 20px;margin:18px 0}\n"
    "section.report h2{margin:0 0 12px;font-size:18px;overflow-wrap:anywhere}\n"
    ".kind{font-size:11px;font-weight:700;text-transform:uppercase;letter-spacing:.05em;"
    "color:#fff;background:#35659f;border-radius:4px;padding:2px 7px;margin-left:8px;"
    "vertical-align:middle}\n"
    ".kind.audio{background:#66479c}.kind.bad{background:#b3261e}"
    ".kind.incomplete{background:#9a5700}.kind.unlisted{background:#8a1c52}\n"
    "table.facts{border-collapse:collapse;margin:0 0 14px}\n"
    "table.facts th{text-align:left;font-weight:600;color:#566072;padding:2px 18px 2px 0;"
    "vertical-align:top;white-space:nowrap}\n"
    "table.facts td{padding:2px 0;overflow-wrap:anywhere}\n"
    ".banner{border:1px solid;border-radius:6px;padding:10px 14px;margin:0 0 14px}\n"
    ".banner p{margin:2px 0}\n"
    ".banner.bad,.banner.error{background:#fdeceb;border-color:#e3a19b;color:#5f1812}\n"
    ".banner.incomplete,.banner.unusual{background:#fff3de;border-color:#e4b568;color:#573600}\n"
    ".banner.unlisted{background:#fbe9f1;border-color:#dc9bb9;color:#4f0f2e}\n"
    ".banner ul.ranges{margin:4px 0 2px;padding-left:22px}\n"
    ".tree details{margin-left:20px;padding-left:8px;border-left:1px dotted #b4bccb}\n"
    ".tree>details{margin-left:0;padding-left:0;border-left:0}\n"
    "summary{cursor:pointer;padding:1px 0}\n"
    ".folder{font-weight:600}.meta,.time{color:#566072;font-size:13px}\n"
    ".meta{margin-left:8px}\n"
    "ul.files{list-style:none;margin:1px 0 4px 20px;padding:0}\n"
    "ul.files li{padding:1px 0;overflow-wrap:anywhere}\n"
    ".size{margin:0 10px;font-variant-numeric:tabular-nums}\n"
    ".ctl{font:12px ui-monospace,\"DejaVu Sans Mono\",monospace;color:#a3221b;"
    "background:#fdeceb;border:1px solid #e3a19b;border-radius:3px;padding:0 2px;margin:0 1px}\n"
    "table.tracks{border-collapse:collapse;min-width:520px}\n"
    "table.tracks th,table.tracks td{padding:4px 14px 4px 0;border-bottom:1px solid #e2e6ed;"
    "text-align:left}\n"
    "table.tracks .num{text-align:right;font-variant-numeric:tabular-nums}\n"
    "table.tracks tfoot th,table.tracks tfoot td{font-weight:600;border-bottom:0;"
    "border-top:2px solid #c1c8d4}\n"
    "bdi{unicode-bidi:isolate}\n"
    "footer{color:#566072;font-size:12px;margin-top:22px}\n"
    // On paper no folder can be opened: the listing prints flat instead, every
    // folder by its path with all its files.
    ".print-list{display:none}\n"
    "@media print{:root{background:#fff;font-size:11px}body{max-width:none;padding:0}"
    "section.report{border:0;padding:0}.tree{display:none}.print-list{display:block}"
    ".print-list p.path{font-weight:600;margin:8px 0 2px;overflow-wrap:anywhere;"
    "break-after:avoid}.print-list table{border-collapse:collapse;width:100%}"
    ".print-list td{padding:0 10px 0 0;vertical-align:top;overflow-wrap:anywhere}"
    ".print-list td.num{text-align:right;white-space:nowrap}"
    ".print-list td.time{white-space:nowrap}.banner,tr{break-inside:avoid}}\n";

// Stops in mid-sentence: AppendPageEnd adds a sample mark and the full stop. It is appended
// without escaping, so it must hold no markup characters.
constexpr char kBidiNote[] =
    "Names are shown as the reports record them, each isolated from the text around it; "
    "characters that would change the direction of text or that are invisible controls "
    "appear as marks such as ";

void AppendText(std::string& out, std::string_view text) {
    AppendHtmlEscaped(out, text);
}

// The zone is added only after a recorded time, so "not recorded" never gets one. It is appended
// as it stands, with the space it needs in front, so callers pass a literal.
void AppendTime(std::string& out, const std::string& time, const char* zone) {
    if (IsUnrecordedTime(time)) {
        out += "not recorded";
        return;
    }
    AppendMarkedText(out, time, true);
    out += zone;
}

// Neither argument is escaped here: label is a literal, and htmlValue must already be finished
// HTML, such as IsolatedName or TimeHtml returns. A raw report string would reach the page as
// markup.
void AppendFact(std::string& out, const char* label, const std::string& htmlValue) {
    out += "<tr><th>";
    out += label;
    out += "</th><td>";
    out += htmlValue;
    out += "</td></tr>\n";
}

std::string IsolatedName(std::string_view name) {
    std::string html;
    AppendIsolatedName(html, name);
    return html;
}

std::string TimeHtml(const std::string& time, const char* zone) {
    std::string html;
    AppendTime(html, time, zone);
    return html;
}

// Stops a section that grows past its limit.
class Budget {
public:
    // Counts from the size out has at this moment, so it must be made before the section's first
    // byte. It keeps a reference, so out has to outlive it.
    Budget(const std::string& out, size_t limit)
        : m_out(out), m_start(out.size()), m_limit(limit) {}
    // Reaching the limit is allowed, passing it is not: with a start of 1,000 and a limit of 500,
    // a size of 1,500 is still within it and 1,501 is spent. The subtraction is unsigned, so out
    // must not shrink below its start meanwhile.
    bool Spent() const { return m_out.size() - m_start > m_limit; }

private:
    const std::string& m_out;
    size_t m_start;
    size_t m_limit;
};

void AppendFileList(std::string& out, const std::vector<const ReportFileEntry*>& files) {
    if (files.empty()) {
        return;
    }
    out += "<ul class=\"files\">\n";
    for (const ReportFileEntry* file : files) {
        out += "<li><span class=\"file\">";
        AppendIsolatedName(out, file->name);
        out += "</span><span class=\"size\">";
        out += FormatByteSize(file->size);
        out += "</span><span class=\"time\">";
        AppendTime(out, file->time, " UTC");
        out += "</span></li>\n";
    }
    out += "</ul>\n";
}

// The path holds one component for a folder nested in the tree and several for a flattened one:
// "a" and "b" come out as a\b. Each is isolated by itself, which keeps the separators outside the
// names.
void AppendFolderSummary(std::string& out, const FolderNode& folder,
                         const std::vector<std::string_view>& path) {
    out += "<summary><span class=\"folder\">";
    for (size_t i = 0; i < path.size(); ++i) {
        if (i != 0) {
            out += "\\";
        }
        AppendIsolatedName(out, path[i]);
    }
    out += "</span><span class=\"meta\">";
    out += CountOf(folder.files.size(), "file", "files");
    if (folder.listing == nullptr) {
        out += ", named only by the path of a folder inside it";
    } else if (!IsUnrecordedTime(folder.listing->time)) {
        out += ", ";
        AppendTime(out, folder.listing->time, " UTC");
    }
    out += "</span></summary>\n";
}

// The folders below a folder at the deepest nesting, each by its path from
// there, in the order of the tree.
bool AppendFlattenedFolders(std::string& out, const ReportOutline& outline, size_t top,
                            const Budget& budget) {
    struct Frame {
        size_t node;
        size_t nextChild;
    };
    // The top folder gets a frame but no path entry, as its own summary is already written. The
    // path is therefore one shorter than the stack at the head of each pass, and empty when the
    // top frame is popped.
    std::vector<Frame> stack{{top, 0}};
    std::vector<std::string_view> path;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const FolderNode& folder = outline.folders[frame.node];
        if (frame.nextChild == folder.children.size()) {
            stack.pop_back();
            if (!path.empty()) {
                path.pop_back();
            }
            continue;
        }
        const size_t child = folder.children[frame.nextChild++];
        path.push_back(outline.folders[child].name);
        // Each element is closed before its children are visited, so these folders lie side by
        // side and add one level however deep they go. For a folder a that holds b, followed by c,
        // the entries are a, a\b and c.
        out += "<details>";
        AppendFolderSummary(out, outline.folders[child], path);
        AppendFileList(out, outline.folders[child].files);
        out += "</details>\n";
        // Checked for each folder, since every entry repeats its whole path and a long chain of
        // folders makes the output grow much faster than their number.
        if (budget.Spent()) {
            return false;
        }
        stack.push_back({child, 0});
    }
    return true;
}

// Nested <details>, open to the second level; iterative, as a hostile report
// may nest folders deeper than a stack would like.
bool AppendFolderTree(std::string& out, const ReportOutline& outline, const Budget& budget) {
    struct Frame {
        size_t node;
        size_t nextChild;
    };
    out += "<div class=\"tree\">\n";
    for (const size_t top : outline.topLevel) {
        std::vector<Frame> stack;
        // Writes a folder's start, summary and files and pushes its frame; the matching end tag is
        // written when that frame is popped, after all its children. The two must stay paired or
        // the nesting breaks.
        const auto open = [&](size_t node) {
            const FolderNode& folder = outline.folders[node];
            out += folder.depth < 2 ? "<details open>" : "<details>";
            AppendFolderSummary(out, folder, {folder.name});
            AppendFileList(out, folder.files);
            stack.push_back({node, 0});
        };
        open(top);
        while (!stack.empty()) {
            // Tested once per pass, so a folder's whole file list may be written past the limit
            // before the walk stops. Leaving here skips the pending end tags, which the caller's
            // cut makes good.
            if (budget.Spent()) {
                return false;
            }
            Frame& frame = stack.back();
            const FolderNode& folder = outline.folders[frame.node];
            // Depth counts from 0, so with a limit of 64 this catches folders of depth 63, the
            // 64th level. Setting nextChild to the child count marks all children as done, so the
            // test below closes the element at once. A folder without children gets nothing from
            // the flattening and is closed the same way.
            if (folder.depth + 1 == kMaxFolderNesting && frame.nextChild == 0) {
                frame.nextChild = folder.children.size();
                if (!AppendFlattenedFolders(out, outline, frame.node, budget)) {
                    return false;
                }
            }
            if (frame.nextChild == folder.children.size()) {
                out += "</details>\n";
                stack.pop_back();
                continue;
            }
            // The index is read and advanced before open runs, because its push_back may move the
            // frames and leave frame dangling. folder stays valid, as it refers to the outline.
            open(folder.children[frame.nextChild++]);
        }
    }
    out += "</div>\n";
    return !budget.Spent();
}

// Every folder in the tree's order, by its whole path, with all its files:
// the listing as it prints. Iterative, like the tree.
bool AppendPrintList(std::string& out, const ReportOutline& outline, const Budget& budget) {
    out += "<div class=\"print-list\">\n";
    // Filled in reverse because folders are taken from the back. Children are pushed in reverse
    // below for the same reason, which puts each folder before its children and keeps siblings in
    // order.
    std::vector<size_t> stack(outline.topLevel.rbegin(), outline.topLevel.rend());
    // The largest size_t marks a folder with no parent. A child's entry is set when it is pushed,
    // thus before it is popped and its path is climbed.
    std::vector<size_t> parents(outline.folders.size(), static_cast<size_t>(-1));
    std::vector<size_t> chain;
    while (!stack.empty()) {
        const size_t node = stack.back();
        stack.pop_back();
        const FolderNode& folder = outline.folders[node];
        for (auto child = folder.children.rbegin(); child != folder.children.rend(); ++child) {
            parents[*child] = node;
            stack.push_back(*child);
        }
        chain.clear();
        for (size_t at = node; at != static_cast<size_t>(-1); at = parents[at]) {
            chain.push_back(at);
        }
        out += "<p class=\"path\">";
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            const FolderNode& part = outline.folders[*at];
            // The root's name is itself a separator, so none goes between it and a folder directly
            // below. The chain "\", "A", "B" prints as \A\B instead of \\A\B, while a top-level
            // folder "X" with a child "Y" prints as X\Y.
            if (at != chain.rbegin() &&
                !(part.depth == 1 && outline.folders[chain.back()].name == "\\")) {
                out += "\\";
            }
            AppendIsolatedName(out, part.name);
        }
        out += "</p>\n";
        if (!folder.files.empty()) {
            out += "<table>\n";
            for (const ReportFileEntry* file : folder.files) {
                out += "<tr><td>";
                AppendIsolatedName(out, file->name);
                out += "</td><td class=\"num\">";
                out += FormatByteSize(file->size);
                out += "</td><td class=\"time\">";
                AppendTime(out, file->time, " UTC");
                out += "</td></tr>\n";
            }
            out += "</table>\n";
        }
        if (budget.Spent()) {
            return false;
        }
    }
    out += "</div>\n";
    return true;
}

// Playing times are derived from sizes: at 176,400 bytes a second, 10,584,000 bytes play for 60
// seconds. The footer's time is worked out from the summed bytes, not by adding up the rows.
bool AppendTracks(std::string& out, const ReportOutline& outline, const Budget& budget) {
    out += "<table class=\"tracks\">\n<thead><tr><th>Track</th><th class=\"num\">Size</th>"
           "<th class=\"num\">Playing time</th><th>Recorded</th></tr></thead>\n<tbody>\n";
    for (const ReportFileEntry* track : outline.tracks) {
        out += "<tr><td>";
        AppendIsolatedName(out, track->name);
        out += "</td><td class=\"num\">";
        out += FormatByteSize(track->size);
        out += "</td><td class=\"num\">";
        out += FormatPlayingTime(track->size);
        out += "</td><td>";
        AppendTime(out, track->time, " UTC");
        out += "</td></tr>\n";
        if (budget.Spent()) {
            return false;
        }
    }
    out += "</tbody>\n<tfoot><tr><th>";
    out += CountOf(outline.tracks.size(), "track", "tracks");
    out += "</th><td class=\"num\">";
    out += FormatByteSize(outline.trackBytes);
    out += "</td><td class=\"num\">";
    out += FormatPlayingTime(outline.trackBytes);
    out += "</td><td></td></tr></tfoot>\n</table>\n"
           "<p class=\"meta\">Playing time at CD audio's 176,400 bytes a second.</p>\n";
    return true;
}

// The sweep renames an image it keeps as evidence out of later sweeps' way,
// ISOSave or not, to the first free name of the ending's sequence.
std::string KeptAsEvidenceText(const std::string& ending) {
    // The ending goes into the markup unescaped and must include its dot. With ".evidence" the
    // names tried are the capture's name plus .evidence, then plus .1.evidence, and at last MRV,
    // 16 hex digits and .evidence.
    return "<p>The image was kept as evidence: the sweep renamed it, beside this report, to its "
           "capture's name with the ending <strong>" +
           ending + "</strong> (or <strong>.1" + ending +
           "</strong> and on, then <strong>MRV</strong> and 16 random hex digits with that "
           "ending, when those names were taken), which later sweeps leave alone.</p>\n";
}

// What the sweep did with an unreadable image, by the document's error mode:
// one that would fail again is kept as evidence; one whose decoder never
// started keeps its name for a later sweep.
std::string KeptImageText(uint64_t mode) {
    switch (mode) {
    case 1:
    case 3:
    case 4:
        return KeptAsEvidenceText(".undecoded");
    case 2:
        return "<p>The image was kept under its own name; a later sweep decodes it once the "
               "decoder can be started.</p>\n";
    // Any other mode adds no paragraph, as nothing can be said of the image's fate; the banner
    // still shows the mode's number.
    default:
        return std::string();
    }
}

void AppendUnlistedBanner(std::string& out, const ReportOutline& outline) {
    out += "<div class=\"banner unlisted\"><p><strong>This disc holds data its listing does not "
           "name.</strong> The decoder found ";
    for (size_t i = 0; i < outline.unlistedSummaries.size(); ++i) {
        out += i == 0 ? "" : "; ";
        out += "<span class=\"summary\">";
        AppendMarkedText(out, outline.unlistedSummaries[i], true);
        out += "</span>";
    }
    out += " outside every listed file and known structure; the ranges below add up to ";
    out += FormatByteSize(outline.unlistedBytes);
    out += ".</p>\n";
    if (!outline.unlistedTotalStated) {
        out += "<p><strong>The ranges do not add up to the total the report states.</strong></p>\n";
    }
    if (!outline.unlistedRanges.empty()) {
        out += "<ul class=\"ranges\">\n";
        for (const ReportFileEntry* range : outline.unlistedRanges) {
            out += "<li><span class=\"range\">";
            AppendIsolatedName(out, range->name);
            out += "</span><span class=\"size\">";
            out += FormatByteSize(range->size);
            out += "</span></li>\n";
        }
        out += "</ul>\n";
    }
    out += "<p>The totals below count only the listed files.</p>\n";
    out += KeptAsEvidenceText(".evidence");
    out += "</div>\n";
}

void AppendBadImageBanner(std::string& out, const ReportOutline& outline) {
    out += "<div class=\"banner bad\"><p><strong>The disc image could not be read.</strong> "
           "The report holds no listing of the disc.</p>\n<p>Why: ";
    // The mode is carried in the size field of a file entry, so size is an error number here and a
    // byte count only for badImageSize. Either entry may be absent, and the text then says so.
    if (outline.badImageMode != nullptr) {
        AppendText(out, BadImageModeText(outline.badImageMode->size));
        out += " (error mode " + std::to_string(outline.badImageMode->size) + ").";
    } else {
        out += "the report does not say.";
    }
    out += "</p>\n<p>Image size: ";
    out += outline.badImageSize != nullptr ? FormatByteSize(outline.badImageSize->size) + "."
                                           : std::string("not recorded.");
    out += "</p>\n";
    if (outline.badImageMode != nullptr) {
        out += KeptImageText(outline.badImageMode->size);
    }
    out += "</div>\n";
}

void AppendIncompleteBanner(std::string& out, const ReportOutline& outline) {
    out += "<div class=\"banner incomplete\"><p><strong>This listing is incomplete.</strong> "
           "The decoder stopped reading part of the disc: <span class=\"reasons\">";
    if (outline.incompleteReasons.empty()) {
        out += "no reason given";
    }
    for (size_t i = 0; i < outline.incompleteReasons.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        AppendMarkedText(out, outline.incompleteReasons[i], true);
    }
    out += "</span>.</p>\n<p>Below is the part that was read; its totals count only that "
           "part.</p>\n";
    // Said once on a page that has both banners: in the one above.
    if (outline.unlisted == nullptr) {
        out += KeptAsEvidenceText(".evidence");
    }
    out += "</div>\n";
}

// The order of the tests decides: an unreadable image wins, and audio counts only without a folder
// tree, so a report with both is shown as a data disc, as is one with neither.
const char* KindBadge(const ReportOutline& outline) {
    if (outline.badImage != nullptr) {
        return "<span class=\"kind bad\">unreadable disc image</span>";
    }
    if (outline.audio != nullptr && !outline.HasDiscTree()) {
        return "<span class=\"kind audio\">audio or raw burn</span>";
    }
    return "<span class=\"kind\">data disc</span>";
}

// Leaves the h2 open so that callers can add badges behind the name; they must close it. The id is
// the target of the contents link with the same number.
void AppendSectionStart(std::string& out, size_t number, const std::string& reportName) {
    out += "<section class=\"report\" id=\"report-" + std::to_string(number) + "\">\n<h2>";
    AppendIsolatedName(out, reportName);
}

void AppendFacts(std::string& out, const ReportDocument& document, const ReportOutline& outline) {
    const bool audioOnly = outline.audio != nullptr && !outline.HasDiscTree();
    out += "<table class=\"facts\">\n";
    // Absent and empty are different: without the flag there is no row at all, with an empty value
    // the row says "not recorded".
    if (document.hasVolumeIdentifier) {
        AppendFact(out, "Volume name",
                   document.volumeIdentifier.empty() ? std::string("not recorded")
                                                     : IsolatedName(document.volumeIdentifier));
    }
    if (!document.creationTime.empty()) {
        AppendFact(out, audioOnly ? "Report started" : "Volume created",
                   TimeHtml(document.creationTime, " UTC"));
    }
    if (!document.modificationTime.empty() && !audioOnly) {
        AppendFact(out, "Volume modified", TimeHtml(document.modificationTime, " UTC"));
    }
    if (outline.badImage != nullptr) {
        AppendFact(out, "Recorded",
                   TimeHtml(outline.badImage->time, " (local time of the recording machine)"));
    }
    // An unreadable image's document never records a drive.
    AppendFact(out, "Burning drive",
               !document.hasDrive && outline.badImage != nullptr
                   ? std::string("not recorded in this document")
               : !document.hasDrive     ? std::string("not named by the capture driver")
               : document.drive.empty() ? std::string("an empty name")
                                        : IsolatedName(document.drive));
    // A report with no folders, tracks or bad image still gets these rows, while an audio-only or
    // unreadable one gets none. A report with both folders and tracks gets these and the track
    // rows below.
    if (outline.HasDiscTree() || (outline.audio == nullptr && outline.badImage == nullptr)) {
        AppendFact(out, outline.incomplete ? "Contents (of the part read)" : "Contents",
                   CountOf(outline.fileCount, "file", "files") + ", " +
                       CountOf(outline.folderCount, "folder", "folders"));
        AppendFact(out, "Total size", FormatByteSize(outline.totalBytes));
    }
    if (outline.audio != nullptr) {
        AppendFact(out, "Tracks", CountOf(outline.tracks.size(), "track", "tracks"));
        AppendFact(out, "Playing time", FormatPlayingTime(outline.trackBytes));
    }
    out += "</table>\n";
}

} // namespace

void AppendPageStart(std::string& out, const PageHeading& heading,
                     const std::vector<std::string>& reportNames) {
    // The charset and the policy must stand before the title and the style: a browser looks for
    // the charset only near the start of a page, and a policy in a meta element governs only what
    // follows it.
    out += "<!DOCTYPE html>\n<html lang=\"en\" dir=\"ltr\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    out += kPageContentSecurityPolicy;
    out += "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
    AppendText(out, heading.heading);
    if (!heading.reportName.empty()) {
        out += ": ";
        // A title holds text only, so an element put there would show as its own source. Hence the
        // name is not isolated here and the flag is false, unlike in the calls for the body.
        AppendMarkedText(out, heading.reportName, false);
    }
    out += "</title>\n<style>\n";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<header class=\"page\"><h1>";
    AppendText(out, heading.heading);
    if (!heading.reportName.empty()) {
        out += ": ";
        AppendIsolatedName(out, heading.reportName);
    }
    out += "</h1>\n<p class=\"made\">Made by ";
    AppendText(out, heading.madeBy);
    out += " on ";
    AppendText(out, heading.madeAt);
    if (!heading.source.empty()) {
        out += " from the ";
        AppendText(out, heading.sourceKind);
        out += " ";
        AppendIsolatedName(out, heading.source);
    }
    out += ".</p></header>\n";
    // Link i + 1 must meet the section with that number, so the caller has to take the reports in
    // this same order and give each a section or an error section.
    if (reportNames.size() > 1) {
        out += "<nav class=\"contents\"><h2>";
        out += CountOf(reportNames.size(), "report", "reports");
        out += "</h2><ol>\n";
        for (size_t i = 0; i < reportNames.size(); ++i) {
            out += "<li><a href=\"#report-" + std::to_string(i + 1) + "\">";
            AppendIsolatedName(out, reportNames[i]);
            out += "</a></li>\n";
        }
        out += "</ol></nav>\n";
    }
}

bool AppendReportSection(std::string& out, size_t number, const std::string& reportName,
                         const ReportDocument& document, size_t limit) {
    // Both start and the budget are taken before the first byte, so the limit covers the whole
    // section and the cut restores out exactly. The outline holds pointers, so document must stay
    // alive and unchanged meanwhile.
    const size_t start = out.size();
    const Budget budget(out, limit);
    const ReportOutline outline = OutlineReport(document);

    AppendSectionStart(out, number, reportName);
    out += KindBadge(outline);
    if (outline.unlisted != nullptr) {
        out += "<span class=\"kind unlisted\">unlisted data</span>";
    }
    if (outline.incomplete) {
        out += "<span class=\"kind incomplete\">incomplete listing</span>";
    }
    out += "</h2>\n";
    if (!document.unusualForm.empty()) {
        out += "<div class=\"banner unusual\"><p><strong>This report is not in the form the "
               "library or the decoder writes:</strong> ";
        AppendMarkedText(out, document.unusualForm, true);
        out += ".</p>\n<p>It may have been changed, or made by another program. What it says is "
               "shown as it stands.</p></div>\n";
    }
    if (outline.badImage != nullptr) {
        AppendBadImageBanner(out, outline);
    }
    if (outline.unlisted != nullptr) {
        AppendUnlistedBanner(out, outline);
    }
    if (outline.incomplete) {
        AppendIncompleteBanner(out, outline);
    }
    AppendFacts(out, document, outline);
    bool whole = true;
    if (outline.audio != nullptr) {
        whole = AppendTracks(out, outline, budget);
    }
    if (whole && outline.HasDiscTree()) {
        // The listing is written twice, once as a tree for the screen and once flat for paper, and
        // both count against the limit. If the tree fails, the list isn't started.
        whole = AppendFolderTree(out, outline, budget) && AppendPrintList(out, outline, budget);
    } else if (whole && outline.audio == nullptr && outline.badImage == nullptr) {
        out += "<p>The report lists no folders.</p>\n";
    }
    out += "</section>\n";
    // The second test catches what no writer checked: banners, facts, the tracks' footer and the
    // closing tags. Cutting back to start also removes elements left open, so an error section can
    // follow under the same number.
    if (!whole || budget.Spent()) {
        out.resize(start);
        return false;
    }
    return true;
}

// Uses the same number, and so the same id, as the section it replaces, which keeps the contents
// link working. No limit applies: a report turned away for lack of room must still get its notice.
void AppendReportError(std::string& out, size_t number, const std::string& reportName,
                       const std::string& reason) {
    AppendSectionStart(out, number, reportName);
    out += "<span class=\"kind bad\">not shown</span></h2>\n<div class=\"banner error\"><p>"
           "<strong>This report could not be shown.</strong> ";
    AppendMarkedText(out, reason, true);
    out += "</p></div>\n</section>\n";
}

void AppendNoReports(std::string& out) {
    out += "<p>The capture folder holds no reports.</p>\n";
}

void AppendPageEnd(std::string& out) {
    out += "<footer><p>";
    out += kBidiNote;
    out += "<span class=\"ctl\">&lt;U+202E&gt;</span>.</p></footer>\n"
           "</body>\n</html>\n";
}
