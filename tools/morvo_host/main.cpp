// Console host for operators, demos and tests: drives cdaudit.dll through its
// public header, linked through the import library as a product host is.
#include "cdaudit.h"
#include "config/file_name_rule.h"
#include "core/unique_handle.h"
#include "module_version.h"
#include "notification_queue.h"
#include "view_command.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

enum Exit {
    kExitOk = 0,
    kExitRefused = 1,    // MRVStartup answered 0
    kExitUsage = 2,      // bad command line, or a report name with a folder part
    kExitReport = 3,     // a report could not be loaded or deleted
    kExitLibrary = 4,    // the listener did not start, or the sweep could not walk the folder
    kExitIncomplete = 5, // listen: --seconds ran out before --count notifications
    kExitNotShown = 6,   // view: a report was no readable report, or the page not written
};

const char kUsage[] =
    "usage: morvo-host COMMAND [ARGS...]\n"
    "  startup                      prepare CD audit (MRVStartup), print the verdict and message\n"
    "  listen [--show] [--base64] [--delete] [--count N] [--seconds S]\n"
    "                               start the listener and print one line per notification;\n"
    "                               --show prints each report, --base64 its Base64 form,\n"
    "                               --delete deletes it afterwards; stops on Ctrl+C, after N\n"
    "                               notifications or after S seconds\n"
    "  sweep [--show] [--base64] [--delete]\n"
    "                               one sweep of the capture folder on this thread\n"
    "  load NAME [--base64]         print a report of the capture folder\n"
    "  delete NAME                  delete a report of the capture folder\n"
    "  view NAME [--out FILE.html]  write a report of the capture folder as an HTML page\n"
    "  view --all [--out FILE.html] (standard output unless --out); --all: every report\n"
    "  view PATH [--out FILE.html]  of the capture folder; a report file named with a folder\n"
    "  view --all FOLDER [--out FILE.html]\n"
    "                               part (.\\R.xml), or every report of FOLDER, read where it\n"
    "                               lies, read-only: no start-up, nothing changed\n"
    "  --version                    print the versions of morvo-host and cdaudit.dll\n"
    "exit codes: 0 done; 1 start-up refused; 2 usage or not a bare report name;\n"
    "            3 report not loaded or deleted; 4 listener or sweep refused, or the\n"
    "            capture folder not read; 5 listen timed out before N notifications;\n"
    "            6 a report not readable as a report, or the page not written\n"
    "            (with --all the page is written and names each such report)\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Output goes out byte for byte: reports are UTF-8 with LF lines and their
// Base64 form has CRLF lines of its own, so no text-mode translation (on
// either stream, so that both end their lines alike).
void Print(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
}

void Print(const std::string& text) {
    Print(text.data(), text.size());
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer, length < 0 ? 0 : std::min<size_t>(length, sizeof buffer - 1));
}

bool Startup(bool quiet) {
    char message[CDAUDIT_STARTUP_MESSAGE_SIZE] = {};
    const int verdict = MRVStartup(message, sizeof message);
    if (!quiet) {
        Print(Format("MRVStartup: %d (%s)\n", verdict,
                     verdict == 1 ? "CD audit can run" : "refused"));
        if (verdict != 1) {
            Print(Format("message: %s\n", message));
        }
    } else if (verdict != 1) {
        std::fprintf(stderr, "morvo-host: start-up refused: %s\n", message);
    }
    std::fflush(stdout);
    return verdict == 1;
}

bool LoadAndPrint(const char* name, bool base64, bool framed) {
    kw::UniqueGlobalText text;
    int length = -1;
    if (MorvoLoadISOXML(name, base64 ? 1 : 0, text.Put(), &length) == 0) {
        std::fprintf(stderr,
                     "morvo-host: no report \"%s\" in the capture folder (missing or in use)\n",
                     name);
        return false;
    }
    if (framed) {
        Print(Format("--- %s%s, %d bytes\n", name, base64 ? " (Base64)" : "", length));
    }
    Print(text.Get(), static_cast<size_t>(length));
    if (framed) {
        if (length > 0 && text.Get()[length - 1] != '\n') {
            Print("\n", 1);
        }
        Print(Format("--- end of %s\n", name));
    }
    std::fflush(stdout);
    return true;
}

bool Delete(const char* name) {
    if (MorvoDeleteISOXML(name) == 0) {
        std::fprintf(stderr, "morvo-host: report \"%s\" not deleted (missing or in use)\n", name);
        return false;
    }
    return true;
}

const char* StatusText(int status) {
    switch (status) {
    case CDAUDIT_STATUS_HANDLED:
        return "report made";
    case CDAUDIT_STATUS_NOT_DELETED:
        return "report made, image not deleted";
    case CDAUDIT_STATUS_NO_FREE_NAME:
        return "no free report name, capture left";
    default:
        return "unknown status";
    }
}

struct ShowOptions {
    bool text = false;
    bool base64 = false;
    bool remove = false;
};

NotificationQueue* g_queue = nullptr;

void __cdecl OnReport(int status, const char* reportName) {
    g_queue->Push(status, reportName);
}

// One notification line, then what the options ask for. False when a report
// it should show or delete was not there.
bool Handle(const Notification& n, const ShowOptions& show) {
    const SYSTEMTIME& t = n.time;
    Print(Format("%04u-%02u-%02u %02u:%02u:%02u status %d (%s) %s\n", t.wYear, t.wMonth, t.wDay,
                 t.wHour, t.wMinute, t.wSecond, n.status, StatusText(n.status),
                 n.reportName.c_str()));
    std::fflush(stdout);
    // Status 3 names the report the capture would have had: there is none.
    if (n.status == CDAUDIT_STATUS_NO_FREE_NAME) {
        return true;
    }
    bool ok = true;
    if (show.text) {
        ok = LoadAndPrint(n.reportName.c_str(), false, true) && ok;
    }
    if (show.base64) {
        ok = LoadAndPrint(n.reportName.c_str(), true, true) && ok;
    }
    if (show.remove && ok) {
        ok = Delete(n.reportName.c_str());
        if (ok) {
            Print(Format("deleted %s\n", n.reportName.c_str()));
            std::fflush(stdout);
        }
    }
    return ok;
}

// Reads --show/--base64/--delete and, where allowed, --count/--seconds.
// Numbers must be whole decimal numbers from 1 on.
bool ParseOptions(int argc, char** argv, bool timed, ShowOptions& show, unsigned& count,
                  unsigned& seconds) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--show") {
            show.text = true;
        } else if (arg == "--base64") {
            show.base64 = true;
        } else if (arg == "--delete") {
            show.remove = true;
        } else if (timed && (arg == "--count" || arg == "--seconds") && i + 1 < argc) {
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long value = std::strtoul(text, &end, 10);
            if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value == 0 ||
                value > 1000000) {
                return false;
            }
            (arg == "--count" ? count : seconds) = static_cast<unsigned>(value);
        } else {
            return false;
        }
    }
    return true;
}

HANDLE g_interrupt = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_interrupt);
        return TRUE;
    }
    return FALSE;
}

int RunStartup(int argc, char**) {
    if (argc != 0) {
        return Usage();
    }
    return Startup(false) ? kExitOk : kExitRefused;
}

int RunListen(int argc, char** argv) {
    ShowOptions show;
    unsigned count = 0;
    unsigned seconds = 0;
    if (!ParseOptions(argc, argv, true, show, count, seconds)) {
        return Usage();
    }
    if (!Startup(true)) {
        return kExitRefused;
    }
    NotificationQueue queue;
    g_queue = &queue;
    g_interrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (MorvoStartListener(OnReport) != 1) {
        std::fprintf(stderr, "morvo-host: the listener did not start\n");
        return kExitLibrary;
    }
    Print("listening for captures (Ctrl+C to stop)\n");
    std::fflush(stdout);

    const ULONGLONG deadline = seconds != 0 ? GetTickCount64() + seconds * 1000ull : 0;
    unsigned handled = 0;
    unsigned lostSeen = 0;
    bool allShown = true;
    const char* reason = nullptr;
    HANDLE waits[2] = {g_interrupt, queue.ReadyEvent()};
    while (reason == nullptr) {
        Notification n;
        while (reason == nullptr && queue.Pop(n)) {
            allShown = Handle(n, show) && allShown;
            ++handled;
            if (count != 0 && handled == count) {
                reason = "count reached";
            }
        }
        if (const unsigned lost = queue.Lost(); lost != lostSeen) {
            std::fprintf(stderr, "morvo-host: %u notification(s) lost for want of memory\n",
                         lost - lostSeen);
            allShown = false;
            lostSeen = lost;
        }
        if (reason != nullptr) {
            break;
        }
        DWORD wait = INFINITE;
        if (deadline != 0) {
            const ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        const DWORD result = WaitForMultipleObjects(2, waits, FALSE, wait);
        if (result == WAIT_OBJECT_0) {
            reason = "interrupted";
        } else if (result == WAIT_TIMEOUT) {
            reason = "time is up";
        } else if (result != WAIT_OBJECT_0 + 1) {
            reason = "wait failed";
        }
    }
    // Returns at once; a sweep still running ends with the process, and the
    // captures it had not disposed of stay for the next run.
    MorvoStopListener();
    Print(Format("stopped (%s) after %u notification(s)\n", reason, handled));
    std::fflush(stdout);
    if (std::strcmp(reason, "wait failed") == 0) {
        return kExitLibrary;
    }
    if (!allShown) {
        return kExitReport;
    }
    if (count != 0 && handled < count && std::strcmp(reason, "time is up") == 0) {
        return kExitIncomplete;
    }
    return kExitOk;
}

int RunSweep(int argc, char** argv) {
    ShowOptions show;
    unsigned unused = 0;
    if (!ParseOptions(argc, argv, false, show, unused, unused)) {
        return Usage();
    }
    if (!Startup(true)) {
        return kExitRefused;
    }
    NotificationQueue queue;
    g_queue = &queue;
    // The library notifies only a callback stored by a listener start; the
    // stored callback outlives the stop, so a direct sweep then reaches it.
    if (MorvoStartListener(OnReport) != 1) {
        std::fprintf(stderr, "morvo-host: could not hand the callback to the library\n");
        return kExitLibrary;
    }
    MorvoStopListener();
    const int walked = MorvoProcessNewISOImage();
    bool allShown = true;
    Notification n;
    while (queue.Pop(n)) {
        allShown = Handle(n, show) && allShown;
    }
    if (walked != 1) {
        std::fprintf(stderr, "morvo-host: the capture folder could not be swept\n");
        return kExitLibrary;
    }
    return allShown ? kExitOk : kExitReport;
}

bool CheckName(const char* name) {
    // The library's own rule: a clearer line here than a failed load.
    if (!IsBareReportName(name)) {
        std::fprintf(stderr, "morvo-host: \"%s\" is not a bare report name\n", name);
        return false;
    }
    return true;
}

int RunLoad(int argc, char** argv) {
    bool base64 = false;
    const char* name = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--base64") == 0) {
            base64 = true;
        } else if (name == nullptr && (argv[i][0] != '-' || argv[i][1] == '\0')) {
            name = argv[i];
        } else {
            return Usage();
        }
    }
    if (name == nullptr) {
        return Usage();
    }
    if (!CheckName(name)) {
        return kExitUsage;
    }
    if (!Startup(true)) {
        return kExitRefused;
    }
    return LoadAndPrint(name, base64, false) ? kExitOk : kExitReport;
}

int RunDelete(int argc, char** argv) {
    if (argc != 1) {
        return Usage();
    }
    if (!CheckName(argv[0])) {
        return kExitUsage;
    }
    if (!Startup(true)) {
        return kExitRefused;
    }
    if (!Delete(argv[0])) {
        return kExitReport;
    }
    Print(Format("deleted %s\n", argv[0]));
    return kExitOk;
}

int RunView(int argc, char** argv) {
    ViewRequest request;
    if (!ParseViewArguments(argc, argv, request)) {
        return Usage();
    }
    // A report file or folder named by its path is only read: no start-up,
    // which would create and secure the capture folder.
    if (!StandsAlone(request)) {
        if (request.name != nullptr && !CheckName(request.name)) {
            return kExitUsage;
        }
        if (!Startup(true)) {
            return kExitRefused;
        }
    }
    switch (ShowReports(request, ThisProgramVersion().c_str())) {
    case ViewOutcome::Shown:
        return kExitOk;
    case ViewOutcome::NotLoaded:
        return kExitReport;
    case ViewOutcome::NoFolder:
        return kExitLibrary;
    case ViewOutcome::NotShown:
    case ViewOutcome::NotWritten:
        break;
    }
    return kExitNotShown;
}

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"startup", RunStartup}, {"listen", RunListen}, {"sweep", RunSweep},
    {"load", RunLoad},       {"delete", RunDelete}, {"view", RunView},
};

} // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc < 2) {
        return Usage();
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        Print(VersionLines());
        std::fflush(stdout);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) == 0) {
            const int code = command.run(argc - 2, argv + 2);
            std::fflush(stdout);
            return code;
        }
    }
    return Usage();
}
