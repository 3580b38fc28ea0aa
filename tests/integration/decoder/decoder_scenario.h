/*
 * Gives each test its own pair of folders and runs a copy of MORVO.exe between them. SetUp finds
 * the fixtures and the work folder through environment variables, names both folders after the
 * running test and copies the program in. A test then places images, calls Decode with the
 * arguments, and looks at what was left behind with Exists and ReadAll. Nothing here deletes the
 * folders, so files of an earlier run are still there in the next.
 */
#pragma once
// Capture and install folders for starting MORVO.exe the way the library
// does, with blanks, commas and the program's own name in the folder names.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/unique_handle.h"
#include "support/test_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Wine shows the Unix root as drive Z:, so "/tmp/work" becomes "Z:\tmp\work". An unset variable
// gives just "Z:".
inline std::string UnixToWine(const char* variable) {
    const char* value = std::getenv(variable);
    std::string path = std::string("Z:") + (value ? value : "");
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

using testfiles::ProgramFolder;

// A file that can't be opened reads as empty, so only Exists tells it from an empty one.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class MorvoDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures_ = UnixToWine("DECODER_FIXTURES");
        const std::string work = UnixToWine("DECODER_WORK");
        CreateDirectoryA(work.c_str(), nullptr);
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Blanks, commas and the program's own name in the folders.
        install_ = work + "\\Install, Dir MORVO.exe " + name;
        capture_ = work + "\\Capture, Folder " + name + "\\";
        CreateDirectoryA(install_.c_str(), nullptr);
        CreateDirectoryA(capture_.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((ProgramFolder() + "MORVO.exe").c_str(),
                              (install_ + "\\MORVO.exe").c_str(), FALSE));
    }

    // A failed ASSERT leaves only this helper; the calling test goes on.
    void PlaceImage(const char* fixture, const std::string& imageName) {
        ASSERT_TRUE(
            CopyFileA((fixtures_ + "\\" + fixture).c_str(), (capture_ + imageName).c_str(), FALSE));
    }

    // Runs the decoder; returns its exit code.
    DWORD Decode(const std::string& tail) {
        const std::string program = install_ + "\\MORVO.exe";
        // The program's path stays unquoted despite its blanks. Windows still starts the right
        // file, because CreateProcessA also gets the path by itself.
        std::string commandLine = program + " " + tail;
        STARTUPINFOA startup;
        GetStartupInfoA(&startup);
        kw::UniqueProcessInformation process;
        EXPECT_TRUE(CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, capture_.c_str(), &startup, process.Put()));
        WaitForSingleObject(process.Thread(), INFINITE);
        WaitForSingleObject(process.Process(), INFINITE);
        // Stays as the result when no exit code can be read.
        DWORD code = 0xDEAD;
        GetExitCodeProcess(process.Process(), &code);
        return code;
    }

    std::string fixtures_, install_, capture_;
};

inline constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
