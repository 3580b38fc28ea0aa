#pragma once
// morvo-host view: one report, or every report of the capture folder, as a
// page (report_page.h), written whole or not at all.

struct ViewRequest {
    bool all = false;
    const char* name = nullptr;    // the one report (ANSI), unless all
    const char* outPath = nullptr; // the page's file (ANSI); null: standard output
};

enum class ViewOutcome {
    Shown,
    NotLoaded,  // a report was missing or in use
    NotShown,   // a report was no readable report, or too large for a page
    NotWritten, // the page could not be written
    NoFolder,   // the capture folder could not be read or walked
};

// NAME or --all, and --out FILE; false for a bad command line.
bool ParseViewArguments(int argc, char** argv, ViewRequest& request);

// Runs after a successful start-up. madeBy names the program on the page.
// A single report that can't be shown gets a line on standard error and no
// page; with --all, each such report gets a section saying why.
ViewOutcome ShowReports(const ViewRequest& request, const char* madeBy);
