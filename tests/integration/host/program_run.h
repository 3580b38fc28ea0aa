#pragma once
// Runs one of the built console programs (from this test's own folder) with
// its standard output and error on pipes, as an operator's shell would.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/unique_handle.h"
#include "support/test_files.h"

#include <string>

using testfiles::ProgramFolder;

class ProgramRun {
public:
    ProgramRun(const std::string& program, const std::string& arguments, DWORD creationFlags = 0) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        kw::UniqueHandle outWrite;
        kw::UniqueHandle errWrite;
        if (!CreatePipe(m_out.Put(), outWrite.Put(), &inherit, 0) ||
            !CreatePipe(m_err.Put(), errWrite.Put(), &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe failed, error " << GetLastError();
            return;
        }
        SetHandleInformation(m_out.Get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_err.Get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite.Get();
        startup.hStdError = errWrite.Get();
        std::string command = "\"" + ProgramFolder() + program + "\" " + arguments;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, creationFlags, nullptr,
                            nullptr, &startup, &process)) {
            ADD_FAILURE() << "could not start " << command << ", error " << GetLastError();
            return;
        }
        const kw::UniqueThread thread(process.hThread);
        m_process.Reset(process.hProcess);
        m_processId = process.dwProcessId;
    }

    DWORD ProcessId() const { return m_processId; }

    // Reads standard output until it holds text (true) or ends (false).
    bool ReadUntil(const std::string& text) {
        while (out.find(text) == std::string::npos) {
            if (!ReadSome(m_out.Get(), out)) {
                return false;
            }
        }
        return true;
    }

    // Reads both streams to their end (outputs are small: the error stream
    // can't fill its pipe while the output is drained) and waits for the exit.
    DWORD Finish() {
        while (ReadSome(m_out.Get(), out)) {
        }
        while (ReadSome(m_err.Get(), err)) {
        }
        DWORD code = 0xFFFFFFFF;
        if (m_process.Get() != nullptr) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_process.Get(), 60000));
            GetExitCodeProcess(m_process.Get(), &code);
        }
        return code;
    }

    std::string out;
    std::string err;

private:
    static bool ReadSome(HANDLE pipe, std::string& into) {
        char buffer[4096];
        DWORD read = 0;
        if (pipe == nullptr || !ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) ||
            read == 0) {
            return false;
        }
        into.append(buffer, read);
        return true;
    }

    kw::UniqueHandle m_out;
    kw::UniqueHandle m_err;
    kw::UniqueProcess m_process;
    DWORD m_processId = 0;
};

struct FinishedRun {
    DWORD code;
    std::string out;
    std::string err;
};

inline FinishedRun RunProgram(const std::string& program, const std::string& arguments) {
    ProgramRun run(program, arguments);
    const DWORD code = run.Finish();
    return {code, run.out, run.err};
}
