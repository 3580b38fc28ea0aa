// Every registry type, every length from 0 to 300 bytes, with and without
// terminators, for the four settings the library reads; each answer is held to
// the product's rules, worked out here from what an ANSI reader of the value
// gets, and guard bytes around every buffer show that nothing was written past
// one.
#include "config/capture_folder.h"
#include "config/capture_folder_path.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/unique_handle.h"
#include "reliability/reliability_world.h"

#include <cstring>

using namespace reliability;

namespace {

// Cases tried, and those whose answer broke the rules or a guard byte.
size_t tried = 0, broken = 0;

// The ANSI registry calls convert the data of the string types and pass the others through as
// bytes, so the same bytes can come back differently by type. The number of entries, 13, is
// written out in the printed summary and must be kept in step.
constexpr DWORD kTypes[] = {REG_NONE,
                            REG_SZ,
                            REG_EXPAND_SZ,
                            REG_BINARY,
                            REG_DWORD,
                            REG_DWORD_BIG_ENDIAN,
                            REG_LINK,
                            REG_MULTI_SZ,
                            REG_RESOURCE_LIST,
                            REG_FULL_RESOURCE_DESCRIPTOR,
                            REG_RESOURCE_REQUIREMENTS_LIST,
                            REG_QWORD,
                            0x4D52}; // a type no one defines

// Failure messages print the ending as its number, 0 to 2 in this order.
enum class Ending { Terminated, Unterminated, ZeroInside };
constexpr Ending kEndings[] = {Ending::Terminated, Ending::Unterminated, Ending::ZeroInside};

// length bytes of filler, ended as asked.
std::string Shape(std::string filler, size_t length, Ending ending) {
    // The fillers hold at least 2048 bytes, more than the longest length tried, so this cuts and
    // does not pad. For "abcde" at length 5, Terminated gives "abcd" and a zero, and ZeroInside
    // puts the zero at index 2.
    filler.resize(length);
    if (length > 0 && ending == Ending::Terminated) {
        filler[length - 1] = '\0';
    }
    if (length > 2 && ending == Ending::ZeroInside) {
        filler[length / 2] = '\0';
    }
    return filler;
}

// Path-like bytes, so that whatever start-up creates lands in the sandbox.
std::string PathFiller(const std::string& sandbox) {
    std::string filler = sandbox;
    for (int n = 0; filler.size() < 2048; ++n) {
        filler += char('a' + n % 26);
        // A backslash follows each run of 40 letters, which keeps the folder names well below the
        // length Windows allows for one path component.
        if (n % 40 == 39) {
            filler += '\\';
        }
    }
    return filler;
}

std::string ByteFiller() {
    std::string filler;
    for (int n = 0; n < 2048; ++n) {
        // 37 is odd, so the sequence passes through all 256 byte values before it repeats: 11, 48,
        // 85, 122 and so on. The first zero comes at index 145, so longer values contain one even
        // when they are written as unterminated.
        filler += char((n * 37 + 11) & 0xFF);
    }
    return filler;
}

// What RegQueryValueExA hands an ANSI reader: the bytes, or none when absent.
bool AnsiValue(const char* key, const char* name, std::string& bytes) {
    // False covers a missing key, a missing value and a failed read alike, and leaves bytes
    // untouched. On success bytes has the length the registry reports, with any terminators still
    // in it.
    kw::UniqueHkey handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, handle.Put()) != ERROR_SUCCESS) {
        return false;
    }
    std::string buffer(8192, '\0');
    DWORD size = DWORD(buffer.size());
    LONG status = RegQueryValueExA(handle.Get(), name, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(buffer.data()), &size);
    handle.Reset();
    if (status != ERROR_SUCCESS) {
        return false;
    }
    bytes = buffer.substr(0, size);
    return true;
}

uint32_t LittleEndian(const std::string& bytes) {
    uint32_t number = 0;
    for (size_t n = 0; n < bytes.size() && n < 4; ++n) {
        // A short value counts as if filled up with zeros: bytes 0x0B 0x30 give 0x300B, or 12299.
        // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the higher
        // ones.
        number |= uint32_t(uint8_t(bytes[n])) << (8 * n);
    }
    return number;
}

// Bytes beside the capture folder, which no start-up may change. Read through
// an address, since they belong to no object this program knows.
struct FolderGuard {
    static constexpr int kSpan = 64;
    unsigned char before[kSpan], after[kSpan];
    static unsigned char At(int offset) {
        // A negative offset wraps in unsigned arithmetic and lands before the folder, so -64
        // addresses the byte 64 places ahead of it. The volatile read makes the compiler fetch the
        // byte again after start-up has run.
        uintptr_t address = reinterpret_cast<uintptr_t>(g_captureFolder) + uintptr_t(offset);
        return *reinterpret_cast<const volatile unsigned char*>(address);
    }
    // Must run before the call under test, since Unchanged compares against this copy. Index 0 of
    // before is the byte at -64, and index 63 the one directly ahead of the folder.
    void Take() {
        for (int n = 0; n < kSpan; ++n) {
            before[n] = At(n - kSpan);
            after[n] = At(int(kCaptureFolderSize) + n);
        }
    }
    bool Unchanged() const {
        for (int n = 0; n < kSpan; ++n) {
            if (before[n] != At(n - kSpan) || after[n] != At(int(kCaptureFolderSize) + n)) {
                return false;
            }
        }
        return true;
    }
};

// EveryShape drives the tests: it writes a value, reads it back as an ANSI reader would and hands
// that to the test's check, which calls the library and compares its answer with one worked out
// from the same bytes.
class BadConfiguration : public testing::Test {
protected:
    void SetUp() override {
        sandbox = FreshFolder("config");
        // Start-up may be given a relative path: the one-letter value "C" becomes "C\". With the
        // sandbox as current directory, whatever it makes there is removed with the sandbox.
        ASSERT_TRUE(SetCurrentDirectoryA(sandbox.c_str()));
    }
    void TearDown() override {
        // Windows does not remove a directory that is a process's current one, so the test leaves
        // it first.
        SetCurrentDirectoryA(ProgramFolder().c_str());
        RemoveTree(sandbox);
    }

    // Opens (creating through the guard, so it is put back) the key to write.
    kw::UniqueHkey Writable(const char* key, const char* name) {
        EXPECT_TRUE(registry.SetDword(key, name, 0));
        kw::UniqueHkey handle;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, handle.Put()),
                  ERROR_SUCCESS);
        // A failed open returns an empty handle, which the caller's ASSERT catches.
        return handle;
    }

    // Every type, length and ending of one value; check is given the bytes an
    // ANSI reader gets (or absent) and returns whether the answer kept the rules.
    void EveryShape(const char* key, const char* name, const std::string& filler, size_t longest,
                    const std::function<bool(bool, const std::string&)>& check,
                    std::vector<size_t> extraLengths = {}) {
        const kw::UniqueHkey handle(Writable(key, name));
        ASSERT_NE(handle.Get(), nullptr);
        std::vector<size_t> lengths;
        for (size_t length = 0; length <= longest; ++length) {
            lengths.push_back(length);
        }
        lengths.insert(lengths.end(), extraLengths.begin(), extraLengths.end());
        for (DWORD type : kTypes) {
            for (size_t length : lengths) {
                for (Ending ending : kEndings) {
                    // Lengths 3, 10, 17 and so on get a zero inside. From 0 to 300 bytes that
                    // makes 301 x 2 + 43 = 645 values per type and 8385 over the 13 types. Of the
                    // extra lengths only 1025 qualifies.
                    if (ending == Ending::ZeroInside && length % 7 != 3) {
                        continue; // a sample is enough
                    }
                    std::string bytes = Shape(filler, length, ending);
                    ASSERT_EQ(RegSetValueExA(handle.Get(), name, 0, type,
                                             reinterpret_cast<const BYTE*>(bytes.data()),
                                             DWORD(bytes.size())),
                              ERROR_SUCCESS);
                    std::string read;
                    // The check gets what is read back, not what was written, because the
                    // conversion of string types may have changed it.
                    bool present = AnsiValue(key, name, read);
                    ++tried;
                    if (!check(present, read)) {
                        ++broken;
                        // Not fatal, so one broken shape does not hide the others, and the message
                        // names the exact value to repeat.
                        ADD_FAILURE() << name << ": type " << type << ", " << length
                                      << " bytes, ending " << int(ending);
                    }
                }
            }
        }
    }

    std::string sandbox;
    RegistryGuard registry;
};

constexpr const char kKeyMissing[] =
    "A Required CD Audit Registry Key is Missing, please repair this installation (1)";
constexpr const char kValueMissing[] =
    "A Required CD Audit Registry Key is Missing, please repair this installation (2)";
constexpr const char kStorage[] =
    "This system may not contain enough storage space to enable CD Audit";
constexpr const char kRoot[] =
    "The CD Audit Capture Folder is a Drive Root, please repair this installation (4)";
constexpr const char kRelative[] =
    "The CD Audit Capture Folder is Relative, please repair this installation (5)";
constexpr const char kTooLong[] =
    "The CD Audit Capture Folder is too Long, please repair this installation (6)";

// Start-up by its rules, from what the registry gives an ANSI reader.
bool StartupKeepsTheRules(bool present, const std::string& read) {
    std::string expectedMessage;
    std::string expectedFolder;
    int expected = 0;
    if (!present || read.size() > kCaptureFolderSize) {
        expectedMessage = kValueMissing;
    } else {
        std::string padded = read + std::string(kCaptureFolderSize - read.size(), '\0');
        size_t end = padded.find('\0');
        if (end == std::string::npos) {
            expectedMessage = kValueMissing;
        } else {
            std::string path = padded.substr(0, end);
            if (path.empty() || path.back() != '\\') {
                path += '\\';
            }
            // Every path here starts like the sandbox, C:\rel\ .
            if (path.size() >= kCaptureFolderSize) {
                expectedMessage = kValueMissing;
            } else if (path.size() < 3 || path[1] != ':') {
                expectedMessage = kRelative;
            } else if (path == "C:\\") {
                expectedMessage = kRoot;
            } else if (path.size() > kLongestCaptureFolder) {
                expectedMessage = kTooLong;
            } else {
                expectedFolder = path;
                char root[] = "?:\\";
                root[0] = path[0];
                ULARGE_INTEGER free{}, total{}, totalFree{};
                if (GetDiskFreeSpaceExA(root, &free, &total, &totalFree) &&
                    free.QuadPart >= kRequiredFreeBytes) {
                    expected = 1;
                } else {
                    expectedMessage = kStorage;
                }
            }
        }
    }

    char message[512];
    std::memset(message, 0xA5, sizeof message);
    FolderGuard guard;
    guard.Take();
    std::memset(g_captureFolder, 0x5A, kCaptureFolderSize);
    int result = MRVStartup(message, 256);
    bool kept = guard.Unchanged();
    for (size_t n = 256; n < sizeof message; ++n) {
        kept = kept && static_cast<unsigned char>(message[n]) == 0xA5;
    }
    kept = kept && std::memchr(g_captureFolder, '\0', kCaptureFolderSize) != nullptr;
    if (result != expected) {
        return false;
    }
    if (expected == 1) {
        // On success the message buffer is left as it was.
        return kept && static_cast<unsigned char>(message[0]) == 0xA5 &&
               expectedFolder == g_captureFolder;
    }
    if (expectedMessage != kStorage) {
        // A refused value leaves no path behind.
        for (unsigned n = 0; n < kCaptureFolderSize; ++n) {
            kept = kept && g_captureFolder[n] == '\0';
        }
    } else {
        kept = kept && expectedFolder == g_captureFolder;
    }
    return kept && expectedMessage == message;
}

TEST_F(BadConfiguration, CaptureFolderValue) {
    // Room for the longest lengths below the sandbox's path.
    std::string base = "C:\\rel\\";
    ASSERT_TRUE(CreateDirectoryA("C:\\rel", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // The short base means cut values such as "C:\r" are tried as well. The extra lengths go well
    // past the 300 bytes of the full run.
    EveryShape(kServiceParametersKey, kIsoStorageValue, PathFiller(base), 300, StartupKeepsTheRules,
               {1023, 1024, 1025});

    // The key or the value missing, and message buffers too small to use.
    ASSERT_TRUE(registry.DeleteValue(kServiceParametersKey, kIsoStorageValue));
    EXPECT_TRUE(StartupKeepsTheRules(false, ""));
    // Deleting the value first and the key second tells the two messages apart.
    // StartupKeepsTheRules expects the one for the value, so the missing key is checked by hand.
    ASSERT_TRUE(registry.DeleteKey(kServiceParametersKey));
    char message[256];
    std::memset(message, 0xA5, sizeof message);
    EXPECT_EQ(MRVStartup(message, 256), 0);
    EXPECT_STREQ(message, kKeyMissing);
    // A size below 256 must give 0 and leave the buffer alone. The last entry is the smallest int,
    // written as a subtraction because its digits alone do not fit an int.
    for (int size : {255, 0, -1, -2147483647 - 1}) {
        std::memset(message, 0xA5, sizeof message);
        EXPECT_EQ(MRVStartup(message, size), 0);
        EXPECT_EQ(static_cast<unsigned char>(message[0]), 0xA5) << size;
    }
    // One case for the missing value, one for the missing key and four for the buffer sizes.
    tried += 6;
    RemoveTree("C:\\rel\\");
    // Values cut at 4 to 6 bytes name these folders, which lie outside the sandbox.
    // RemoveDirectoryA takes away empty folders only.
    for (const char* made : {"C:\\r", "C:\\re", "C:\\rel"}) {
        RemoveDirectoryA(made);
    }
}

TEST_F(BadConfiguration, InstallFolderValue) {
    auto check = [](bool present, const std::string& read) {
        char buffer[1024 + 64];
        std::memset(buffer, 0xA5, sizeof buffer);
        int result = ReadInstallFolder(buffer, 1024);
        bool guard = true;
        for (size_t n = 1024; n < sizeof buffer; ++n) {
            guard = guard && static_cast<unsigned char>(buffer[n]) == 0xA5;
        }
        // An empty string here means missing or too long. A present value of no bytes becomes 1024
        // zeros and so counts as usable, with the result 1.
        std::string padded = present && read.size() <= 1024
                                 ? read + std::string(1024 - read.size(), '\0')
                                 : std::string();
        bool usable = !padded.empty() && padded.find('\0') != std::string::npos;
        if (!usable) {
            // A refused value must leave the whole buffer zeroed, not just its first byte.
            return guard && result == 0 && std::string(buffer, 1024) == std::string(1024, '\0');
        }
        return guard && result == 1 && std::string(buffer, 1024) == padded;
    };
    // The leading :: picks the global kProductKey, whatever the using directive brings in. The
    // extra lengths lie on both sides of the 1024-byte buffer.
    EveryShape(::kProductKey, kInstallFolderValue, ByteFiller(), 300, check,
               {1022, 1023, 1024, 1025, 2000});
    ASSERT_TRUE(registry.DeleteValue(::kProductKey, kInstallFolderValue));
    EXPECT_TRUE(check(false, ""));
    ASSERT_TRUE(registry.DeleteKey(::kProductKey));
    EXPECT_TRUE(check(false, ""));
    EXPECT_EQ(ReadInstallFolder(nullptr, 1024), 0);
    tried += 3;
}

TEST_F(BadConfiguration, IsoSaveValue) {
    auto check = [](bool present, const std::string& read) {
        // The type does not matter, only the size: up to four bytes of any type are read as a
        // number, while a longer or missing value gives 0.
        uint32_t expected = present && read.size() <= 4 ? LittleEndian(read) : 0;
        return ReadIsoSave() == expected;
    };
    EveryShape(::kProductKey, kIsoSaveValue, ByteFiller(), 300, check);
    ASSERT_TRUE(registry.DeleteValue(::kProductKey, kIsoSaveValue));
    EXPECT_TRUE(check(false, ""));
    ASSERT_TRUE(registry.DeleteKey(::kProductKey));
    EXPECT_TRUE(check(false, ""));
    tried += 2;
}

TEST_F(BadConfiguration, DecoderTimeoutValue) {
    auto check = [](bool present, const std::string& read) {
        uint32_t number = present && read.size() <= 4 ? LittleEndian(read) : 0;
        // Zero stands for no setting, whether it was stored, came from an empty value or replaced
        // one that was too long. Other numbers are expected back unchanged.
        return ReadDecoderTimeout() == (number == 0 ? kDefaultDecoderTimeoutSeconds : number);
    };
    EveryShape(::kProductKey, kDecoderTimeoutValue, ByteFiller(), 300, check);
    ASSERT_TRUE(registry.DeleteValue(::kProductKey, kDecoderTimeoutValue));
    EXPECT_TRUE(check(false, ""));
    ASSERT_TRUE(registry.DeleteKey(::kProductKey));
    EXPECT_TRUE(check(false, ""));
    tried += 2;
}

class PrintFigures : public testing::Environment {
public:
    void TearDown() override {
        // Counts failed tests of the whole program, so a failure outside this fixture marks the
        // line too.
        bool failed = testing::UnitTest::GetInstance()->failed_test_count() != 0;
        char line[200];
        std::snprintf(line, sizeof line,
                      "%zu cases tried (ISOStorage, Software, ISOSave, DecoderTimeout; 13 "
                      "types, 0-300 bytes and beyond, ended or not, key or value missing), "
                      "answered by the rules with every guard byte intact %zu/%zu%s",
                      tried, tried - broken, tried, failed ? " -- FAILED" : "");
        Summary("bad-configuration", line);
    }
};

const testing::Environment* const g_figures = testing::AddGlobalTestEnvironment(new PrintFigures);

} // namespace
