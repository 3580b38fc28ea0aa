#pragma once
// morvo-host view: one report, or every report of a folder, as a page
// (report_page.h), written whole or not at all. A bare name and --all alone
// read the capture folder through the library; a path and --all FOLDER read
// the files themselves, read-only, without the library or the registry, so a
// report copied anywhere can be shown.

struct ViewRequest {
    bool all = false;
    const char* name = nullptr;    // the one report (ANSI), unless all: a bare name or a path
    const char* folder = nullptr;  // with all: the folder to show; null: the capture folder
    const char* outPath = nullptr; // the page's file (ANSI); null: standard output
};

// A name with a folder or drive part: a report file read where it lies.
bool IsReportPath(const char* name);

// True when the request reads files by path and needs no start-up.
bool StandsAlone(const ViewRequest& request);

enum class ViewOutcome {
    Shown,
    NotLoaded,  // a report was missing or in use
    NotShown,   // a report was no readable report, or too large for a page
    NotWritten, // the page could not be written
    NoFolder,   // the folder could not be read or walked
};

// NAME, PATH, --all or --all FOLDER, and --out FILE; false for a bad
// command line.
bool ParseViewArguments(int argc, char** argv, ViewRequest& request);

// Runs after a successful start-up, unless the request stands alone. madeBy
// names the program on the page.
// A single report that can't be shown gets a line on standard error and no
// page; with --all, each such report gets a section saying why.
ViewOutcome ShowReports(const ViewRequest& request, const char* madeBy);
