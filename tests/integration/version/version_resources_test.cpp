// cdaudit.dll and the programs beside it carry one version, their company,
// product and description, and their own name as the original file name.
#include "../host/program_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compares the version resource of the library and three programs with the build's version macros,
// then checks the text morvo-host prints for --version. ReadResource loads the whole resource into
// block and copies the fixed part out; StringValue and the translation query look inside the same
// block, so read must be true before they are used. The pointers they get lead into block and are
// good only while it stays unchanged.
struct Resource {
    bool read = false;
    VS_FIXEDFILEINFO fixed{};
    std::vector<char> block;
};

Resource ReadResource(const std::string& path) {
    Resource r;
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
    if (size == 0) {
        return r;
    }
    r.block.resize(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The fixed part counts only when its length is that of the structure. On any failure read
    // stays false, and the test stops there instead of querying an empty block.
    if (GetFileVersionInfoA(path.c_str(), 0, size, r.block.data()) &&
        VerQueryValueA(r.block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) &&
        length == sizeof *fixed) {
        r.fixed = *fixed;
        r.read = true;
    }
    return r;
}

std::string StringValue(Resource& r, const std::string& name) {
    char* value = nullptr;
    UINT length = 0;
    // The key is language and code page in hex: 0409 is US English and 04B0 is 1200, Unicode, the
    // pair the test expects under Translation.
    const std::string path = "\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueA(r.block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
        return "<no " + name + ">";
    }
    // length may count the terminating zero; strnlen drops it, since a std::string with a trailing
    // zero would compare unequal.
    return std::string(value, strnlen(value, length));
}

TEST(VersionResources, EveryShippedFileCarriesTheOneVersionAndSaysWhatItIs) {
    const struct {
        const char* file;
        DWORD type;
        const char* description;
    } files[] = {
        {"cdaudit.dll", VFT_DLL, "CD audit library"},
        {"MORVO.exe", VFT_APP, "CD audit disc image decoder"},
        {"morvo-host.exe", VFT_APP, "CD audit console host"},
        {"morvo-burn.exe", VFT_APP, "CD audit burn simulator"},
    };
    for (const auto& f : files) {
        Resource r = ReadResource(testfiles::ProgramFolder() + f.file);
        ASSERT_TRUE(r.read) << f.file << ": no version resource, error " << GetLastError();
        EXPECT_EQ(VS_FFI_SIGNATURE, r.fixed.dwSignature) << f.file;
        const DWORD ms = MAKELONG(CDAUDIT_VERSION_MINOR, CDAUDIT_VERSION_MAJOR);
        const DWORD ls = MAKELONG(CDAUDIT_VERSION_TWEAK, CDAUDIT_VERSION_PATCH);
        EXPECT_EQ(ms, r.fixed.dwFileVersionMS) << f.file;
        EXPECT_EQ(ls, r.fixed.dwFileVersionLS) << f.file;
        EXPECT_EQ(ms, r.fixed.dwProductVersionMS) << f.file;
        EXPECT_EQ(ls, r.fixed.dwProductVersionLS) << f.file;
        EXPECT_EQ(f.type, r.fixed.dwFileType) << f.file;
        EXPECT_EQ(DWORD{VOS_NT_WINDOWS32}, r.fixed.dwFileOS) << f.file;

        DWORD* translation = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(r.block.data(), "\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translation), &length));
        // Four bytes are exactly one pair, with the language in the low word: 0x04B00409.
        ASSERT_EQ(4u, length) << f.file;
        EXPECT_EQ(MAKELONG(0x409, 1200), *translation) << f.file << ": US English, Unicode";

        EXPECT_EQ(CDAUDIT_COMPANY, StringValue(r, "CompanyName")) << f.file;
        EXPECT_EQ(CDAUDIT_PRODUCT, StringValue(r, "ProductName")) << f.file;
        EXPECT_EQ(f.description, StringValue(r, "FileDescription")) << f.file;
        EXPECT_EQ(CDAUDIT_VERSION_TEXT, StringValue(r, "FileVersion")) << f.file;
        EXPECT_EQ(CDAUDIT_VERSION_TEXT, StringValue(r, "ProductVersion")) << f.file;
        EXPECT_EQ(f.file, StringValue(r, "OriginalFilename")) << f.file;
    }
}

TEST(VersionResources, MorvoHostPrintsItsOwnAndTheLibrarysVersion) {
    // Both lines must carry the same version text, so a host beside a library of another version
    // fails here.
    const FinishedRun run = RunProgram("morvo-host.exe", "--version");
    EXPECT_EQ(0u, run.code) << run.err;
    EXPECT_EQ(std::string("morvo-host ") + CDAUDIT_VERSION_TEXT + " (" + CDAUDIT_PRODUCT +
                  ")\ncdaudit.dll " + CDAUDIT_VERSION_TEXT + "\n",
              run.out);
    EXPECT_EQ("", run.err);
}

} // namespace
