/*
 * Turns the view command's arguments into a request and the request into one HTML page.
 * ShowReports finds the names, loads each report's text, parses it, appends its section and writes
 * the page once at the end. A bare name goes through the library to the capture folder; a path or
 * a given folder is read straight from disk, and StandsAlone tells the two apart.
 * ParseViewArguments must have succeeded first, since the later functions rely on a name being set
 * when all is not.
 */
#include "view_command.h"

#include "cdaudit.h"
#include "config/file_name_rule.h"
#include "config/registry_names.h"
#include "core/unique_handle.h"
#include "isoxml_reader.h"
#include "page_text.h"
#include "report_form.h"
#include "report_page.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A page past this size would be no use in a browser; a 32-bit host also
// has to hold it, the report and its tree at once.
constexpr size_t kPageLimit = 256u << 20;

// Goes by way of UTF-16. The length of -1 makes both counts include the terminator, so 1 means
// empty text and 0 a failure, and both give an empty string. For "abc" each count is 4, and the
// last resize cuts the result to 3.
std::string AnsiToUtf8(const char* text) {
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 1) {
        return std::string();
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return std::string();
    }
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(bytes) - 1);
    return utf8;
}

// The folder MRVStartup has just checked, read the way it reads it; empty
// when it can't be read.
std::string CaptureFolder() {
    kw::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceParametersKey, 0, KEY_READ, key.Put()) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    // One byte longer than the size passed to the query and zeroed, as a registry string may be
    // stored without its terminator. The strnlen below then ends at the first null or at the size
    // returned.
    char path[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD size = MAX_PATH;
    const LONG result = RegQueryValueExA(key.Get(), kIsoStorageValue, nullptr, &type,
                                         reinterpret_cast<BYTE*>(path), &size);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::string();
    }
    std::string folder(path, strnlen(path, size));
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

// The length must be over 4, so a file named just ".xml" doesn't count while "a.xml" does.
bool EndsWithXml(const char* name) {
    const size_t length = std::strlen(name);
    return length > 4 && _stricmp(name + length - 4, ".xml") == 0;
}

// The reports of the folder, in name order: plain files ending in ".xml"
// whose names pass the library's own name rule, so every one is a name the
// library would load (and, in a copied folder, a name it once wrote).
bool ListReports(const std::string& folder, std::vector<std::string>& names) {
    const std::string pattern = folder + "*";
    wchar_t widePattern[MAX_PATH + 2];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pattern.c_str(), -1, widePattern,
                            MAX_PATH + 2) == 0) {
        return false;
    }
    WIN32_FIND_DATAW found;
    const kw::UniqueFind find(FindFirstFileW(widePattern, &found));
    if (!find) {
        // A drive's root has no "." entry, so even "*" can match nothing there. That is an empty
        // folder and succeeds with no names; any other error fails.
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const DWORD skip =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        char name[kFileNameBufferSize];
        if ((found.dwFileAttributes & skip) == 0 && AnsiFileNameOf(found.cFileName, name) &&
            EndsWithXml(name)) {
            names.emplace_back(name);
        }
    } while (FindNextFileW(find.Get(), &found));
    // Read before the sort or the closing of the search can change the last error. Any other code
    // means the walk broke off and names may be only part of the folder.
    const bool walked = GetLastError() == ERROR_NO_MORE_FILES;
    std::sort(names.begin(), names.end());
    return walked;
}

// A report file read where it lies: opened for reading only, sharing
// deletion so that nothing waits on the viewer, and never more than a page
// can show. Failures name the file's state, not its text.
ViewOutcome ReadReportFile(const std::string& path, size_t maxBytes, std::string& text,
                           std::string& reason) {
    // Writing is not shared, so the file can't be opened while a writer holds it, nor be opened
    // for writing during the read. The size taken below therefore stays true.
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        reason = "It could not be opened: it is missing, a folder or in use.";
        return ViewOutcome::NotLoaded;
    }
    LARGE_INTEGER size;
    // A device or pipe name may open as well, but has no size to rely on, so only disk files pass.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size)) {
        reason = "It is no file that can be read.";
        return ViewOutcome::NotLoaded;
    }
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        reason = "It is no report this program can read: it is " +
                 FormatByteSize(static_cast<uint64_t>(size.QuadPart)) +
                 " long; a page shows reports of up to " + FormatByteSize(maxBytes) + ".";
        return ViewOutcome::NotShown;
    }
    text.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t at = 0;
    // Reads at most 1 MiB at a time, which keeps the count within a DWORD: 2,500,000 bytes take
    // two full chunks and one of 402,848. A read of 0 bytes must end the loop, or an early end of
    // file would repeat forever.
    while (at < text.size()) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - at, 1u << 20));
        if (!ReadFile(file.Get(), text.data() + at, chunk, &done, nullptr) || done == 0) {
            break;
        }
        at += done;
    }
    if (at != text.size()) {
        reason = "It could not be read to its end.";
        return ViewOutcome::NotLoaded;
    }
    return ViewOutcome::Shown;
}

// The report's text through the library, for a name in the capture folder.
ViewOutcome LoadCaptureReport(const char* name, std::string& text, std::string& reason) {
    kw::UniqueGlobalText loaded;
    // Starts at -1 so that a call that succeeds without setting a length is still taken as a
    // failure.
    int length = -1;
    if (MorvoLoadISOXML(name, 0, loaded.Put(), &length) == 0 || length < 0) {
        reason = "It could not be loaded: it is missing or in use.";
        return ViewOutcome::NotLoaded;
    }
    text.assign(loaded.Get(), static_cast<size_t>(length));
    return ViewOutcome::Shown;
}

std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

// The whole page under a temporary name beside outPath, flushed, then moved
// over it: a reader of the page never sees half of one.
bool WritePage(const char* outPath, const std::string& page) {
    if (outPath == nullptr) {
        const bool written = std::fwrite(page.data(), 1, page.size(), stdout) == page.size();
        // The flush comes first in the test so that it runs even after a short write; errors on
        // buffered output may show only here.
        return std::fflush(stdout) == 0 && written;
    }
    char temporary[MAX_PATH + 32];
    // The process id keeps two hosts writing to the same outPath apart. A result as long as the
    // buffer means the name was cut short and would be another file's, so nothing is created.
    if (std::snprintf(temporary, sizeof temporary, "%s.%08lX.tmp", outPath,
                      static_cast<unsigned long>(GetCurrentProcessId())) >=
        static_cast<int>(sizeof temporary)) {
        return false;
    }
    // CREATE_NEW refuses a name already in use, so an existing file is not overwritten, and this
    // exit doesn't delete it either.
    kw::UniqueFile file(CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    bool written = true;
    for (size_t at = 0; written && at < page.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(page.size() - at, 1u << 20));
        DWORD done = 0;
        written = WriteFile(file.Get(), page.data() + at, chunk, &done, nullptr) && done == chunk;
        at += done;
    }
    // Flushed before the move, so that outPath doesn't come to name a page still waiting to reach
    // the disk. After any failure the temporary file is deleted and the old page stays.
    written = written && FlushFileBuffers(file.Get());
    // Closed before the move, which the open handle would block.
    file.Reset();
    if (written &&
        MoveFileExA(temporary, outPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    DeleteFileA(temporary);
    return false;
}

// Compares the numeric values, so the enumerators of ViewOutcome must stand in order from best to
// worst.
ViewOutcome Worse(ViewOutcome a, ViewOutcome b) {
    return static_cast<int>(b) > static_cast<int>(a) ? b : a;
}

} // namespace

bool ParseViewArguments(int argc, char** argv, ViewRequest& request) {
    request = ViewRequest();
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--all") == 0 && !request.all) {
            request.all = true;
            // The word right after --all is its folder unless it starts with "-". In "--all --out
            // p.html" no folder is set, and the capture folder is used.
            if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0') {
                request.folder = argv[++i];
            }
        } else if (std::strcmp(arg, "--out") == 0 && request.outPath == nullptr && i + 1 < argc &&
                   argv[i + 1][0] != '\0') {
            request.outPath = argv[++i];
        } else if (request.name == nullptr && arg[0] != '-' && arg[0] != '\0') {
            request.name = arg;
        } else {
            return false;
        }
    }
    // Exactly one of the two must be given. "a.xml --all" sets both and is refused, while "--all
    // a.xml" takes a.xml as the folder.
    return request.all != (request.name != nullptr);
}

bool IsReportPath(const char* name) {
    // A file in the current directory needs a form such as .\a.xml; plain a.xml means a name in
    // the capture folder.
    return std::strpbrk(name, "\\/:") != nullptr;
}

bool StandsAlone(const ViewRequest& request) {
    return request.all ? request.folder != nullptr : IsReportPath(request.name);
}

ViewOutcome ShowReports(const ViewRequest& request, const char* madeBy) {
    const bool byPath = StandsAlone(request);
    std::string folder;
    if (request.folder != nullptr) {
        folder = request.folder;
        // After a colon no backslash is added, as "D:" means the current directory of that drive
        // and "D:\" its root. The parser refuses an empty folder, so back() has a character to
        // read.
        if (folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') {
            folder += '\\';
        }
    } else if (!byPath) {
        folder = CaptureFolder();
    }
    std::vector<std::string> names;
    if (request.all) {
        if (folder.empty() || !ListReports(folder, names)) {
            std::fprintf(stderr, "morvo-host: the %s could not be read\n",
                         byPath ? "folder" : "capture folder");
            return ViewOutcome::NoFolder;
        }
    } else {
        names.emplace_back(request.name);
    }

    std::vector<std::string> shownNames;
    // Runs parallel to names: these UTF-8 forms without their path are for the page, the ANSI
    // originals for opening the files.
    for (const std::string& name : names) {
        const size_t cut = name.find_last_of("\\/:");
        shownNames.push_back(
            AnsiToUtf8(cut == std::string::npos ? name.c_str() : name.c_str() + cut + 1));
    }
    PageHeading heading;
    heading.heading = request.all ? "CD audit reports" : "CD audit report";
    heading.reportName = request.all ? std::string() : shownNames.front();
    heading.madeBy = madeBy;
    heading.madeAt = UtcNow();
    heading.source = AnsiToUtf8(byPath && !request.all ? request.name : folder.c_str());
    heading.sourceKind = !byPath ? "capture folder" : request.all ? "folder" : "file";

    std::string page;
    AppendPageStart(page, heading, shownNames);
    if (names.empty()) {
        AppendNoReports(page);
    }
    ViewOutcome outcome = ViewOutcome::Shown;
    for (size_t i = 0; i < names.size(); ++i) {
        const char* name = names[i].c_str();
        std::string reason;
        std::string text;
        ReportDocument document;
        const IsoXmlLimits limits;
        ViewOutcome failed = !byPath
                                 ? LoadCaptureReport(name, text, reason)
                                 : ReadReportFile(request.all ? folder + name : std::string(name),
                                                  limits.maxBytes, text, reason);
        if (failed == ViewOutcome::Shown && !ReadIsoXml(text, limits, document, reason)) {
            reason = "It is no report this program can read: " + reason + ".";
            failed = ViewOutcome::NotShown;
        } else if (failed == ViewOutcome::Shown) {
            // Needs the raw text as well as the document, so it must come before the text is
            // released. The swap gives the memory back, which clear() need not do, before the
            // section makes the page grow.
            document.unusualForm = DescribeUnusualForm(text, document);
            std::string().swap(text);
            // Error sections are added without a limit, so the page may already be past it, and a
            // plain subtraction would wrap round to a huge number. A page of 200 MiB leaves 56
            // MiB; one past 256 MiB leaves 0, and the section is refused.
            const size_t room = page.size() < kPageLimit ? kPageLimit - page.size() : 0;
            if (!AppendReportSection(page, i + 1, shownNames[i], document, room)) {
                reason = "It lists more than a page can show.";
                failed = ViewOutcome::NotShown;
            }
        }
        if (failed == ViewOutcome::Shown) {
            continue;
        }
        outcome = Worse(outcome, failed);
        // A single report that fails writes no page, so an earlier file at outPath stays as it
        // was. With --all the page goes on with an error section, and the worst outcome is
        // returned.
        if (!request.all) {
            std::fprintf(stderr, "morvo-host: report \"%s\" not shown. %s\n", name, reason.c_str());
            return outcome;
        }
        AppendReportError(page, i + 1, shownNames[i], reason);
    }
    AppendPageEnd(page);
    if (!WritePage(request.outPath, page)) {
        std::fprintf(stderr, "morvo-host: the page could not be written to %s\n",
                     request.outPath != nullptr ? request.outPath : "standard output");
        return ViewOutcome::NotWritten;
    }
    return outcome;
}
