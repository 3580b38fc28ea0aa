// Runs MORVO.exe on every image of a folder, one after another, as the sweep
// starts it (bare names, the folder as current directory), and writes one
// line per image: name, exit code (or "timeout"), milliseconds.
// usage: hostile_replay DECODER FOLDER LIMIT_MS MANIFEST
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/unique_handle.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: hostile_replay DECODER FOLDER LIMIT_MS MANIFEST\n");
        return 2;
    }
    const std::string decoder = argv[1];
    const std::string folder = argv[2];
    const DWORD limitMs = DWORD(std::strtoul(argv[3], nullptr, 10));
    FILE* manifest = std::fopen(argv[4], "w");
    if (manifest == nullptr) {
        return 2;
    }
    std::vector<std::string> images;
    WIN32_FIND_DATAA entry;
    const kw::UniqueFind find(FindFirstFileA((folder + "\\*").c_str(), &entry));
    if (find) {
        do {
            std::string name = entry.cFileName;
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                name.rfind(".xml") != name.size() - 4) {
                images.push_back(name);
            }
        } while (FindNextFileA(find.Get(), &entry));
    }
    // A crashing decoder must not stop the run with an error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    int status = 0;
    for (const std::string& image : images) {
        std::string line = decoder + " " + image + "," + image + ".xml,E";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        kw::UniqueProcessInformation process;
        DWORD begin = GetTickCount();
        if (!CreateProcessA(decoder.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            folder.c_str(), &startup, process.Put())) {
            std::fprintf(manifest, "%s not-started 0\n", image.c_str());
            status = 1;
            continue;
        }
        DWORD waited = WaitForSingleObject(process.Process(), limitMs);
        DWORD elapsed = GetTickCount() - begin;
        if (waited != WAIT_OBJECT_0) {
            TerminateProcess(process.Process(), 1);
            WaitForSingleObject(process.Process(), 10000);
            std::fprintf(manifest, "%s timeout %lu\n", image.c_str(), elapsed);
        } else {
            DWORD code = 0;
            GetExitCodeProcess(process.Process(), &code);
            std::fprintf(manifest, "%s %lu %lu\n", image.c_str(), code, elapsed);
        }
    }
    std::fclose(manifest);
    return status;
}
