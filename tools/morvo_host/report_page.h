#pragma once
// A self-contained HTML page of reports: no script, no external resource (a
// Content-Security-Policy forbids both), styles inline. Every value from a
// report or the capture folder goes through the one escaping routine and
// reaches the page as text only; the elements and attributes are this
// program's. No Win32 in it.
#include "report_document.h"

#include <cstddef>
#include <string>
#include <vector>

inline constexpr char kPageContentSecurityPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

// Folders nest as <details> down to this depth; the folders below a folder at
// this depth are listed inside it by their path from there, since browsers
// stop nesting elements a few hundred levels down.
inline constexpr size_t kMaxFolderNesting = 64;

struct PageHeading {
    std::string heading;                       // UTF-8, like every text here
    std::string reportName;                    // the page's one report; empty for a page of several
    std::string madeBy;                        // program and version
    std::string madeAt;                        // time text, UTC
    std::string source;                        // the folder or file read; empty when not known
    std::string sourceKind = "capture folder"; // what source is: "capture folder", "folder", "file"
};

// The head, the page heading and, for more than one report, a list of links
// to the reports' sections.
void AppendPageStart(std::string& out, const PageHeading& heading,
                     const std::vector<std::string>& reportNames);

// Section number (from 1) and name of one report, then what it holds. When
// the section would pass limit bytes, out is left as it was and false
// returned; the caller shows an error section instead.
bool AppendReportSection(std::string& out, size_t number, const std::string& reportName,
                         const ReportDocument& document, size_t limit);

// A section for a report that could not be shown, saying why.
void AppendReportError(std::string& out, size_t number, const std::string& reportName,
                       const std::string& reason);

// The note for a capture folder without reports.
void AppendNoReports(std::string& out);

void AppendPageEnd(std::string& out);
