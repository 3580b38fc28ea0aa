// The test decoder; its contract is in fake_decoder.h.
#include "fakes/fake_decoder.h"

#include "core/unique_handle.h"
#include "decoder/image/decoder_command_line.h"
#include "decoder/win32_decoder_handles.h"
#include "report/xml_escape.h"

#include <string>

namespace {

// The files the library handed down (decoder_handles.h); null when started by name.
HANDLE g_image = nullptr;
HANDLE g_report = nullptr;

// A null key, a missing value, or one of another type or size gives the fallback, so main can read
// without checking that the key opened.
DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
    DWORD type = 0, number = 0, size = sizeof(number);
    if (!key ||
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(number))
        return fallback;
    return number;
}

std::string ReadString(HKEY key, const char* name) {
    char text[MAX_PATH * 2] = {};
    // One byte is held back: text is zero-filled, so its last byte ends a string stored without a
    // terminator. A value too long for the rest fails the query and reads as empty.
    DWORD type = 0, size = sizeof(text) - 1;
    if (!key ||
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return text;
}

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    // Keeps the trailing backslash: "C:\t\MORVO.exe" gives "C:\t\". Without any backslash, npos +
    // 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// The limits of the job the library put this process in, as the process
// itself sees them.
std::string JobRecord() {
    BOOL inJob = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // A null job handle asks about whichever job the process belongs to, here and in the query
    // below. No job and a failed call give the same line.
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob ||
        !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr))
        return "job=0 0 0\n";
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    // The limit field means something only when its flag is set, so 0 stands for no limit. A
    // kill-on-close job limited to 64 MiB gives "job=1 1 67108864".
    const unsigned long long memory =
        (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) ? limits.ProcessMemoryLimit : 0;
    return std::string("job=1 ") + ((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ? "1 " : "0 ") +
           std::to_string(memory) + "\n";
}

void AppendRecord(const std::string& logPath, DWORD probe) {
    char directory[MAX_PATH * 2] = {};
    GetCurrentDirectoryA(sizeof(directory), directory);
    std::string record = std::string("command=") + GetCommandLineA() + "\n" +
                         "directory=" + directory + "\n" +
                         "process=" + std::to_string(GetCurrentProcessId()) + "\n" + JobRecord() +
                         "handles=" + (g_image != nullptr ? "1" : "0") + "\n";
    if (probe != 0)
        record += std::string("probe=") +
                  (SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(probe))) ? "1" : "0") +
                  "\n";
    const kw::UniqueFile log(CreateFileA(logPath.c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log)
        return;
    WriteAll(log.Get(), record);
}

std::string AnsiToUtf8(const std::string& ansi) {
    // MultiByteToWideChar refuses a zero length, so empty text leaves early.
    if (ansi.empty())
        return {};
    // Each conversion runs twice, to measure and then to fill. With code page 1252 the byte E9
    // becomes U+00E9 and then the bytes C3 A9.
    int units =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string Attribute(const std::string& ansi) {
    std::string out;
    AppendXmlAttributeEscaped(out, AnsiToUtf8(ansi));
    return out;
}

HANDLE HandleOf(uint64_t value) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

void TakeInheritedFiles() {
    DecoderHandles handles;
    if (TakeDecoderHandles(handles)) {
        g_image = HandleOf(handles.image);
        g_report = HandleOf(handles.report);
    }
}

// The image's first bytes, as the decoder reads them: through the handed-down
// handle, else by name.
std::string ImageContent(const DecoderArguments& args) {
    kw::UniqueFile byName;
    HANDLE image = g_image;
    if (image == nullptr) {
        byName.Reset(CreateFileA(args.image.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        image = byName.Get();
    }
    char bytes[48] = {};
    DWORD got = 0;
    LARGE_INTEGER start = {};
    if (image == INVALID_HANDLE_VALUE || !SetFilePointerEx(image, start, nullptr, FILE_BEGIN) ||
        !ReadFile(image, bytes, sizeof bytes, &got, nullptr))
        return {};
    std::string text(bytes, got);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '.';
    return text;
}

// A report as the real decoder lays it out, listing the image itself as the
// disc's only file, and then the image's first bytes as a file name
// ("content: ..."), so that a test sees which file was read.
std::string ReportDocument(const DecoderArguments& args) {
    WIN32_FILE_ATTRIBUTE_DATA image = {};
    unsigned long long size = 0;
    LARGE_INTEGER held = {};
    if (g_image != nullptr && GetFileSizeEx(g_image, &held))
        size = static_cast<unsigned long long>(held.QuadPart);
    else if (g_image == nullptr &&
             GetFileAttributesExA(args.image.c_str(), GetFileExInfoStandard, &image))
        size = (static_cast<unsigned long long>(image.nFileSizeHigh) << 32) | image.nFileSizeLow;
    const char* time = "2024-03-05 14:07:09";
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ISOXML>\n";
    doc += "<ISOHeader>\n";
    doc += std::string("<VolumeIdentifier param=\"") + kFakeVolumeIdentifier + "\" />\n";
    doc += std::string("<VolumeCreationDateAndTime param=\"") + time + "\" />\n";
    doc += std::string("<VolumeModificationDateAndTime param=\"") + time + "\" />\n";
    doc += "</ISOHeader>\n<dir>\n";
    doc += std::string("<directory name=\"\\\" time=\"") + time + "\">\n";
    doc += "<file name=\"" + Attribute(args.image) + "\" size=\"" + std::to_string(size) +
           "\" time=\"" + time + "\"/>\n";
    std::string content;
    AppendXmlAttributeEscaped(content, ImageContent(args));
    doc += "<file name=\"content: " + content + "\" size=\"0\" time=\"" + time + "\"/>\n";
    doc += "</directory>\n</dir>\n";
    if (!args.drive.empty())
        doc += "<destination>\n<drive name=\"" + Attribute(args.drive) + "\"/>\n</destination>\n";
    doc += "</ISOXML>\n";
    return doc;
}

// Into the handed-down report file, else a new file under the report name.
int WriteReportFile(const std::string& name, const std::string& bytes) {
    if (g_report != nullptr)
        return WriteAll(g_report, bytes) ? kFakeExitDone : kFakeExitNotWritten;
    const kw::UniqueFile file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return kFakeExitNotWritten;
    bool written = WriteAll(file.Get(), bytes);
    return written ? kFakeExitDone : kFakeExitNotWritten;
}

int Behave(FakeDecoderBehaviour behaviour, DWORD sleepMs, const DecoderArguments* args);

[[noreturn]] void Crash() {
    // No error box and no debugger: the process just dies with the fault.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    *static_cast<volatile int*>(nullptr) = 0;
    ExitProcess(0xC0000005);
}

} // namespace

int main() {
    HKEY opened = nullptr;
    kw::UniqueHkey key(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFakeDecoderKey, 0, KEY_QUERY_VALUE,
                                     &opened) == ERROR_SUCCESS
                           ? opened
                           : nullptr);
    auto behaviour = static_cast<FakeDecoderBehaviour>(
        ReadDword(key.Get(), kFakeDecoderBehaviourValue,
                  static_cast<DWORD>(FakeDecoderBehaviour::WriteReport)));
    DWORD sleepMs = ReadDword(key.Get(), kFakeDecoderSleepValue, 0);
    const DWORD exitCode = ReadDword(key.Get(), kFakeDecoderExitCodeValue, kFakeNoExitCode);
    const DWORD probe = ReadDword(key.Get(), kFakeDecoderProbeHandleValue, 0);
    std::string logPath = ReadString(key.Get(), kFakeDecoderLogValue);
    key.Reset();
    if (logPath.empty())
        logPath = OwnFolder() + "fake-decoder.log";

    TakeInheritedFiles();
    AppendRecord(logPath, probe);

    std::vector<DecoderArguments> readings =
        ParseDecoderArguments(DecoderCommandTail(GetCommandLineA()));
    if (readings.empty())
        return kFakeExitBadArguments;
    // Names with commas can be read more than one way: the image on disk decides.
    const DecoderArguments* args = &readings.front();
    for (const DecoderArguments& reading : readings) {
        if (GetFileAttributesA(reading.image.c_str()) != INVALID_FILE_ATTRIBUTES) {
            args = &reading;
            break;
        }
    }
    const int result = Behave(behaviour, sleepMs, args);
    return exitCode != kFakeNoExitCode ? static_cast<int>(exitCode) : result;
}

namespace {

int Behave(FakeDecoderBehaviour behaviour, DWORD sleepMs, const DecoderArguments* args) {
    switch (behaviour) {
    case FakeDecoderBehaviour::WriteNothing:
        return kFakeExitDone;
    case FakeDecoderBehaviour::Crash:
        Crash();
    case FakeDecoderBehaviour::Sleep:
        Sleep(sleepMs);
        return kFakeExitDone;
    case FakeDecoderBehaviour::SleepThenWriteReport:
        Sleep(sleepMs);
        return WriteReportFile(args->report, ReportDocument(*args));
    case FakeDecoderBehaviour::HalfReportThenSleep: {
        std::string document = ReportDocument(*args);
        int result = WriteReportFile(args->report, document.substr(0, document.size() / 2));
        Sleep(sleepMs);
        return result;
    }
    case FakeDecoderBehaviour::WriteGarbage: {
        static constexpr char kGarbage[] = "\xFF\xFE<not<xml\0&&\x01";
        return WriteReportFile(args->report, std::string(kGarbage, sizeof(kGarbage) - 1));
    }
    case FakeDecoderBehaviour::CommitMemory: {
        const SIZE_T bytes = SIZE_T(sleepMs) << 20;
        auto* block = static_cast<volatile char*>(
            VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (block == nullptr)
            return kFakeExitOutOfMemory;
        for (SIZE_T at = 0; at < bytes; at += 4096)
            block[at] = 1;
        return WriteReportFile(args->report, ReportDocument(*args));
    }
    case FakeDecoderBehaviour::WriteReport:
    default:
        return WriteReportFile(args->report, ReportDocument(*args));
    }
}

} // namespace
