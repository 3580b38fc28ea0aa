/*
 * Reads version resources through the Win32 version API and turns them into printable lines.
 * VersionLine takes a module handle to its file path, reads that file's resource into a fresh
 * ModuleVersion and joins the result to a label. A failure along the way becomes wording in the
 * line, so callers have no error to handle. Query results point into the loaded block, which is
 * why values are copied into strings before the block is freed.
 */
#include "module_version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

std::string StringValue(const std::vector<char>& block, WORD language, WORD codePage,
                        const char* name) {
    // String tables are keyed by language and code page, four hex digits each: 0x0409 and 0x04B0
    // give "\StringFileInfo\040904B0\ProductName".
    char path[96];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\%s", language, codePage, name);
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path, reinterpret_cast<void**>(&value), &length) ||
        value == nullptr || length == 0) {
        return std::string();
    }
    // strnlen drops a terminating zero that length may count, and stops at length if there is
    // none.
    return std::string(value, strnlen(value, length));
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // When the path doesn't fit, the call returns the size it was given, so a length of MAX_PATH
    // means a cut path and is treated as a failure.
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

std::string VersionLine(const char* label, HMODULE module) {
    ModuleVersion version;
    const std::string path = ModulePath(module);
    if (path.empty() || !ReadModuleVersion(path.c_str(), version)) {
        return std::string(label) + " (no version resource)";
    }
    return std::string(label) + " " + version.fileVersion;
}

} // namespace

bool ReadModuleVersion(const char* path, ModuleVersion& version) {
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &unused);
    if (size == 0) {
        return false;
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path, 0, size, block.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE) {
        return false;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                  LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                  LOWORD(fixed->dwFileVersionLS));
    // First write to version, so a false return leaves the caller's struct untouched. Without a
    // translation entry the call still succeeds and the two name fields keep their earlier values.
    version.fileVersion = text;
    // The strings of the resource's first language.
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
        translation != nullptr && length >= sizeof *translation) {
        version.productName =
            StringValue(block, translation->language, translation->codePage, "ProductName");
        version.fileDescription =
            StringValue(block, translation->language, translation->codePage, "FileDescription");
    }
    return true;
}

std::string ThisProgramVersion() {
    return VersionLine("morvo-host", nullptr);
}

std::string VersionLines() {
    std::string lines = VersionLine("morvo-host", nullptr);
    // Read a second time because VersionLine hands back only finished text, without the product
    // name.
    ModuleVersion own;
    const std::string path = ModulePath(nullptr);
    if (!path.empty() && ReadModuleVersion(path.c_str(), own) && !own.productName.empty()) {
        lines += " (" + own.productName + ")";
    }
    lines += "\n" + VersionLine("cdaudit.dll", GetModuleHandleA("cdaudit.dll")) + "\n";
    return lines;
}
