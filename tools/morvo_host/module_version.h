#pragma once
// The version resource of a program or DLL file, as Windows' file properties
// show it.
#include <string>

struct ModuleVersion {
    std::string fileVersion; // "1.0.0.0", from the fixed part
    std::string productName;
    std::string fileDescription;
};

// False when the file has no readable version resource.
bool ReadModuleVersion(const char* path, ModuleVersion& version);

// "morvo-host 1.0.0.0" for this program; "morvo-host (no version resource)"
// when its own resource can't be read.
std::string ThisProgramVersion();

// The version lines --version prints: this program and the cdaudit.dll it
// runs with.
std::string VersionLines();
