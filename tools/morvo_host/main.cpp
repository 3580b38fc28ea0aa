// Console host for operators, demos and tests: loads cdaudit.dll the way the
// product's host does and drives its exports, one subcommand per job.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMessageSize = 256;

// Exit codes shared by every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;

class Library {
public:
    Library() : m_module(LoadLibraryA("cdaudit.dll")) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }

    bool Loaded() const { return m_module != nullptr; }

    template <typename Function> Function Get(const char* name) const {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }

private:
    HMODULE m_module;
};

using StartupFunction = int(__cdecl*)(char*, int);

int RunStartup(const Library& library, int, char**) {
    const auto startup = library.Get<StartupFunction>("MRVStartup");
    if (startup == nullptr) {
        fprintf(stderr, "morvo-host: cdaudit.dll has no MRVStartup\n");
        return kExitNoLibrary;
    }
    char message[kMessageSize] = {};
    const int verdict = startup(message, kMessageSize);
    printf("MRVStartup: %d (%s)\n", verdict, verdict == 1 ? "CD audit can run" : "refused");
    if (verdict != 1) {
        printf("message: %s\n", message);
    }
    fflush(stdout);
    return verdict == 1 ? kExitOk : kExitRefused;
}

struct Command {
    const char* name;
    const char* help;
    int (*run)(const Library& library, int argc, char** argv);
};

const Command kCommands[] = {
    {"startup", "prepare CD audit (MRVStartup) and print its verdict and message", RunStartup},
};

int Usage() {
    fprintf(stderr, "usage: morvo-host COMMAND [ARGS...]\n");
    for (const Command& command : kCommands) {
        fprintf(stderr, "  %-10s %s\n", command.name, command.help);
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    for (const Command& command : kCommands) {
        if (strcmp(argv[1], command.name) == 0) {
            Library library;
            if (!library.Loaded()) {
                fprintf(stderr, "morvo-host: cannot load cdaudit.dll (error %lu)\n",
                        GetLastError());
                return kExitNoLibrary;
            }
            return command.run(library, argc - 2, argv + 2);
        }
    }
    return Usage();
}
