// morvo-burn: stands in for the capture driver. Leaves captures in the capture
// folder the way the driver does (complete files under capture names) and
// signals the named event "MorvoISO".
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/registry_names.h"
#include "core/unique_handle.h"

namespace {

constexpr const char kEventName[] = "MorvoISO";
constexpr int kBytesPerSecond = 44100 * 2 * 2; // CD audio: 44.1 kHz, 16-bit, stereo

enum Exit { kOk = 0, kUsage = 1, kNoFolder = 2, kIoError = 3, kNoListener = 4 };

int Usage() {
    std::fprintf(stderr, "usage: morvo-burn image FILE [--no-signal]\n"
                         "       morvo-burn audio N [--seconds S] [--tone] [--no-signal]\n"
                         "       morvo-burn signal\n");
    return kUsage;
}

bool ReadCaptureFolder(std::string& folder) {
    char buffer[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    DWORD type = 0;
    kw::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceParametersKey, 0, KEY_READ, key.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    const LONG rc = RegQueryValueExA(key.Get(), kIsoStorageValue, nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size);
    key.Reset();
    if (rc != ERROR_SUCCESS || buffer[0] == '\0') {
        return false;
    }
    folder = buffer;
    if (folder.back() != '\\') {
        folder += '\\';
    }
    return true;
}

// The first burn number n for which no capture of that burn exists yet.
unsigned NextBurnNumber(const std::string& folder) {
    for (unsigned n = 1; n < 0x10000; ++n) {
        char pattern[32];
        std::snprintf(pattern, sizeof pattern, "CAP%04X*", n);
        WIN32_FIND_DATAA data;
        const kw::UniqueFind find(FindFirstFileA((folder + pattern).c_str(), &data));
        if (!find) {
            return n;
        }
    }
    return 0;
}

// Writes the file under a name that is no capture, then renames it: a sweep
// never meets a capture that is still being written.
bool PlaceCapture(const std::string& folder, const std::string& name,
                  const std::vector<char>& content) {
    std::string temporary = folder + name + ".part";
    kw::UniqueFile file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = content.empty() || WriteFile(file.Get(), content.data(),
                                           static_cast<DWORD>(content.size()), &written, nullptr);
    // Closed before the rename, which an open handle without delete sharing blocks.
    file.Reset();
    if (!ok || (!content.empty() && written != content.size()) ||
        !MoveFileA(temporary.c_str(), (folder + name).c_str())) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    std::printf("%s%s\n", folder.c_str(), name.c_str());
    return true;
}

bool ReadWholeFile(const char* path, std::vector<char>& content) {
    const kw::UniqueFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file.Get(), &size) && size.QuadPart < 0x7FFFFFFF;
    if (ok) {
        content.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = content.empty() || (ReadFile(file.Get(), content.data(),
                                          static_cast<DWORD>(content.size()), &read, nullptr) &&
                                 read == content.size());
    }
    return ok;
}

int Signal() {
    kw::UniqueEvent event(OpenEventA(EVENT_MODIFY_STATE, FALSE, kEventName));
    if (!event) {
        std::fprintf(stderr, "morvo-burn: no listener is waiting (event %s does not exist)\n",
                     kEventName);
        return kNoListener;
    }
    const BOOL ok = SetEvent(event.Get());
    event.Reset();
    if (!ok) {
        std::fprintf(stderr, "morvo-burn: could not signal %s (error %lu)\n", kEventName,
                     GetLastError());
        return kIoError;
    }
    std::printf("signalled %s\n", kEventName);
    return kOk;
}

// A whole decimal number within [low, high]; atoi would take "2x" as 2 and
// "abc" as 0 and burn something nobody asked for.
bool ParseNumber(const char* text, long low, long high, int& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

std::vector<char> Track(int seconds, bool tone, int trackNumber) {
    std::vector<char> pcm(static_cast<size_t>(seconds) * kBytesPerSecond);
    if (tone) {
        const double frequency = 220.0 * trackNumber;
        for (size_t frame = 0; frame < pcm.size() / 4; ++frame) {
            double t = static_cast<double>(frame) / 44100.0;
            auto sample =
                static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * frequency * t));
            for (int channel = 0; channel < 2; ++channel) {
                std::memcpy(&pcm[frame * 4 + channel * 2], &sample, 2);
            }
        }
    }
    return pcm;
}

} // namespace

int main(int argc, char** argv) {
    // Lines end in LF on both streams, as morvo-host's do.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc < 2) {
        return Usage();
    }
    std::string command = argv[1];
    if (command == "signal") {
        return argc == 2 ? Signal() : Usage();
    }
    bool signal = true;
    bool tone = false;
    int seconds = 2;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--no-signal") {
            signal = false;
        } else if (arg == "--tone") {
            tone = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0, 600, seconds)) {
                return Usage();
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    int tracks = 0;
    if (positional.size() != 1 ||
        (command == "audio" && !ParseNumber(positional[0].c_str(), 1, 99, tracks))) {
        return Usage();
    }

    std::string folder;
    if (!ReadCaptureFolder(folder)) {
        std::fprintf(stderr, "morvo-burn: no capture folder (\"ISOStorage\" under HKLM\\%s)\n",
                     kServiceParametersKey);
        return kNoFolder;
    }
    unsigned burn = NextBurnNumber(folder);
    if (burn == 0) {
        std::fprintf(stderr, "morvo-burn: no free capture name in %s\n", folder.c_str());
        return kIoError;
    }

    char name[64];
    if (command == "image") {
        std::vector<char> image;
        if (!ReadWholeFile(positional[0].c_str(), image)) {
            std::fprintf(stderr, "morvo-burn: cannot read %s\n", positional[0].c_str());
            return kIoError;
        }
        std::snprintf(name, sizeof name, "CAP%04XF.ISO", burn);
        if (!PlaceCapture(folder, name, image)) {
            std::fprintf(stderr, "morvo-burn: cannot write %s%s\n", folder.c_str(), name);
            return kIoError;
        }
    } else if (command == "audio") {
        for (int t = 1; t <= tracks; ++t) {
            std::snprintf(name, sizeof name, "CAP%04XT%02d.RAW", burn, t);
            if (!PlaceCapture(folder, name, Track(seconds, tone, t))) {
                std::fprintf(stderr, "morvo-burn: cannot write %s%s\n", folder.c_str(), name);
                return kIoError;
            }
        }
    } else {
        return Usage();
    }
    return signal ? Signal() : kOk;
}
