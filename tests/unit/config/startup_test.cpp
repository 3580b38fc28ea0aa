#include "config/capture_folder.h"
#include "config/capture_folder_path.h"
#include "config/startup.h"
#include "capture/report_name_rule.h"
#include "core/kw_exception.h"
#include "report/report_file.h"
#include "core/unique_handle.h"
#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// String blocks come from the non-throwing array new; this program can make it
// fail. The other array forms are replaced with it so that all of them share
// one allocator.
namespace {
bool g_failStringBlocks = false;
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    // A size of 0 still asks for one byte, because malloc(0) may return null and that would look
    // like a failed allocation.
    return g_failStringBlocks ? nullptr : std::malloc(size ? size : 1);
}
// Ignores the flag, so code using the throwing form keeps working while string blocks fail.
void* operator new[](size_t size) {
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
// Called when a constructor throws inside a non-throwing array new; ordinary delete[] expressions
// use the forms above.
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

// The folder's limit leaves room for the sweep's own names too.
static_assert(kTemporaryReportNameSize - 1 <= kLongestCaptureFolderEntry);
static_assert(kFallbackNameSize - 1 <= kLongestCaptureFolderEntry);

namespace {

const std::string kMissingKey =
    "A Required CD Audit Registry Key is Missing, please repair this installation (1)";
const std::string kMissingValue =
    "A Required CD Audit Registry Key is Missing, please repair this installation (2)";
const std::string kStorage = "This system may not contain enough storage space to enable CD Audit";
const std::string kRoot =
    "The CD Audit Capture Folder is a Drive Root, please repair this installation (4)";
const std::string kRelative =
    "The CD Audit Capture Folder is Relative, please repair this installation (5)";
const std::string kTooLong =
    "The CD Audit Capture Folder is too Long, please repair this installation (6)";

// Folders the cases create on C:, which has room to spare.
const std::string kBase = "C:\\cdaudit-startup-test";
// Put into g_captureFolder before each case, so that Unchanged can be told from Empty.
constexpr char kPrevious[] = "PREVIOUS\\";
constexpr char kUntouched = '\x5A';

// NoValue still has the key, holding an unrelated value; NoKey has no key at all.
enum class Registry { NoKey, NoValue, Value };
// Unchanged means the earlier text is still there, Empty that the whole array is zero, and
// Expected that the text equals expectedFolder.
enum class Folder { Unchanged, Empty, Expected };

struct Case {
    const char* what;
    Registry registry;
    // The type and value are used only with Registry::Value; other rows carry fillers.
    DWORD type;
    std::string value; // the stored bytes
    int messageSize;
    int verdict;
    std::string message; // empty: the buffer keeps its contents
    Folder folder;
    std::string expectedFolder;
};

std::string Repeat(char c, size_t count) {
    return std::string(count, c);
}

std::string WithTerminator(const std::string& text) {
    // Adding the character makes the zero part of the string's size, so it is stored in the
    // registry too: "C:\" becomes 4 bytes.
    return text + '\0';
}

std::vector<Case> Cases() {
    const std::string value = WithTerminator(kBase + "\\Captures");
    // "C:\" + 255 characters: 258, room for the backslash; one more leaves none.
    const std::string longest = "C:\\" + Repeat('a', 255);
    const std::string tooLong = "C:\\" + Repeat('a', 254) + "\\b";
    // One character more than the longest folder that leaves room for every
    // name the sweep makes in it, with its backslash; under the base folder so
    // that the longest is created.
    const std::string widest = kBase + "\\" + Repeat('w', kLongestCaptureFolder - kBase.size() - 1);
    const std::string dword("C:\\\0", 4);        // 0x005C3A43 as a REG_DWORD's bytes
    const std::string dwordNoSlash("C:\0\0", 4); // 0x00003A43
    return {
        {"a buffer of 255 bytes is too small", Registry::Value, REG_SZ, value, 255, 0, "",
         Folder::Unchanged, ""},
        {"a negative size is too small", Registry::Value, REG_SZ, value, -1, 0, "",
         Folder::Unchanged, ""},
        {"the most negative size is too small", Registry::Value, REG_SZ, value, INT_MIN, 0, "",
         Folder::Unchanged, ""},
        {"parameters key missing", Registry::NoKey, REG_SZ, "", 256, 0, kMissingKey,
         Folder::Unchanged, ""},
        {"value missing", Registry::NoValue, REG_SZ, "", 256, 0, kMissingValue, Folder::Empty, ""},
        {"value longer than the folder", Registry::Value, REG_SZ,
         WithTerminator("C:\\" + Repeat('x', 300)), 256, 0, kMissingValue, Folder::Empty, ""},
        {"backslash appended", Registry::Value, REG_SZ, value, 256, 1, "", Folder::Expected,
         kBase + "\\Captures\\"},
        {"trailing backslash kept", Registry::Value, REG_SZ, WithTerminator(kBase + "\\Kept\\"),
         256, 1, "", Folder::Expected, kBase + "\\Kept\\"},
        {"lower-case drive letter kept", Registry::Value, REG_SZ,
         WithTerminator("c:\\cdaudit-startup-test\\lower"), 300, 1, "", Folder::Expected,
         "c:\\cdaudit-startup-test\\lower\\"},
        {"any value type is taken as bytes", Registry::Value, REG_BINARY,
         WithTerminator(kBase + "\\Binary"), 256, 1, "", Folder::Expected, kBase + "\\Binary\\"},
        {"missing parent: not created, the drive's space decides", Registry::Value, REG_SZ,
         WithTerminator(kBase + "\\no-parent\\child"), 256, 1, "", Folder::Expected,
         kBase + "\\no-parent\\child\\"},
        {"empty value becomes a lone backslash: the current drive's root", Registry::Value, REG_SZ,
         WithTerminator(""), 256, 0, kRelative, Folder::Empty, ""},
        {"root of a drive letter that isn't mapped", Registry::Value, REG_SZ,
         WithTerminator("Q:\\cap"), 256, 0, kStorage, Folder::Expected, "Q:\\cap\\"},
        {"a share's space is asked of the share", Registry::Value, REG_SZ,
         WithTerminator("\\\\server\\share\\cap"), 256, 0, kStorage, Folder::Expected,
         "\\\\server\\share\\cap\\"},
        {"a \\\\?\\ path's space is asked of its drive", Registry::Value, REG_SZ,
         WithTerminator("\\\\?\\" + kBase + "\\Prefixed"), 256, 1, "", Folder::Expected,
         "\\\\?\\" + kBase + "\\Prefixed\\"},

        {"drive root", Registry::Value, REG_SZ, WithTerminator("C:\\"), 256, 0, kRoot,
         Folder::Empty, ""},
        {"drive letter and colon", Registry::Value, REG_SZ, WithTerminator("C:"), 256, 0, kRoot,
         Folder::Empty, ""},
        {"drive root with a slash", Registry::Value, REG_SZ, WithTerminator("c:/"), 256, 0, kRoot,
         Folder::Empty, ""},
        {"drive root as a REG_DWORD's bytes", Registry::Value, REG_DWORD, dword, 256, 0, kRoot,
         Folder::Empty, ""},
        {"drive letter and colon as a REG_DWORD's bytes", Registry::Value, REG_DWORD, dwordNoSlash,
         256, 0, kRoot, Folder::Empty, ""},
        {"drive root as REG_BINARY bytes without a terminator", Registry::Value, REG_BINARY, "C:\\",
         256, 0, kRoot, Folder::Empty, ""},
        {"drive root behind \\\\?\\", Registry::Value, REG_SZ, WithTerminator("\\\\?\\C:\\"), 256,
         0, kRoot, Folder::Empty, ""},
        {"drive root behind \\\\.\\", Registry::Value, REG_SZ, WithTerminator("\\\\.\\C:"), 256, 0,
         kRoot, Folder::Empty, ""},
        {"share root", Registry::Value, REG_SZ, WithTerminator("\\\\server\\share"), 256, 0, kRoot,
         Folder::Empty, ""},
        {"share root behind \\\\?\\UNC\\", Registry::Value, REG_SZ,
         WithTerminator("\\\\?\\UNC\\server\\share\\"), 256, 0, kRoot, Folder::Empty, ""},

        {"a bare name", Registry::Value, REG_SZ, WithTerminator("Captures"), 256, 0, kRelative,
         Folder::Empty, ""},
        {"drive-relative", Registry::Value, REG_SZ, WithTerminator("C:Captures"), 256, 0, kRelative,
         Folder::Empty, ""},
        {"rooted on the current drive", Registry::Value, REG_SZ, WithTerminator("\\Captures"), 256,
         0, kRelative, Folder::Empty, ""},
        {"a server without a share", Registry::Value, REG_SZ, WithTerminator("\\\\server"), 256, 0,
         kRelative, Folder::Empty, ""},
        {"a dot-dot component that climbs to the root", Registry::Value, REG_SZ,
         WithTerminator("C:\\Captures\\.."), 256, 0, kRoot, Folder::Empty, ""},
        {"dot components below the root are taken as written", Registry::Value, REG_SZ,
         WithTerminator(kBase + "\\x\\..\\.\\Dotted"), 256, 1, "", Folder::Expected,
         kBase + "\\x\\..\\.\\Dotted\\"},

        {"the longest folder, its backslash appended", Registry::Value, REG_SZ,
         WithTerminator(widest.substr(0, widest.size() - 1)), 256, 1, "", Folder::Expected,
         widest.substr(0, widest.size() - 1) + "\\"},
        {"the longest folder, with its backslash", Registry::Value, REG_SZ,
         WithTerminator(widest.substr(0, widest.size() - 1) + "\\"), 256, 1, "", Folder::Expected,
         widest.substr(0, widest.size() - 1) + "\\"},
        {"one character more once the backslash is appended", Registry::Value, REG_SZ,
         WithTerminator(widest), 256, 0, kTooLong, Folder::Empty, ""},
        {"one character more with its backslash", Registry::Value, REG_SZ,
         WithTerminator(widest + "\\"), 256, 0, kTooLong, Folder::Empty, ""},
        {"258 characters: room for the backslash, none for the sweep's names", Registry::Value,
         REG_SZ, WithTerminator(longest), 256, 0, kTooLong, Folder::Empty, ""},
        {"259 characters ending in a backslash", Registry::Value, REG_SZ,
         WithTerminator(longest + "\\"), 256, 0, kTooLong, Folder::Empty, ""},
        {"259 characters without a backslash leave no room for it", Registry::Value, REG_SZ,
         WithTerminator(tooLong), 256, 0, kMissingValue, Folder::Empty, ""},
        {"260 bytes without a terminator, as a string", Registry::Value, REG_SZ,
         "C:\\" + Repeat('t', 257), 256, 0, kMissingValue, Folder::Empty, ""},
        {"260 bytes without a terminator, as binary", Registry::Value, REG_BINARY,
         "C:\\" + Repeat('u', 257), 256, 0, kMissingValue, Folder::Empty, ""},
    };
}

class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        // Deleting through the guard keeps the old key on record, so it returns when the guard
        // restores.
        ASSERT_TRUE(guard.DeleteKey(kServiceParametersKey));
        RemoveTree(kBase);
    }
    void TearDown() override {
        RemoveTree(kBase);
        // The longest case names a folder directly under C:\, outside the base folder, so removing
        // the base doesn't reach it.
        RemoveTree("C:\\" + Repeat('a', 255));
    }

    // Removes directories only. A folder that holds files stays, because RemoveDirectoryA fails on
    // a folder that isn't empty.
    static void RemoveTree(const std::string& path) {
        WIN32_FIND_DATAA data;
        kw::UniqueFind find(FindFirstFileA((path + "\\*").c_str(), &data));
        if (find) {
            do {
                const std::string name = data.cFileName;
                // Following ".." would climb out of the tree and start removing folders elsewhere;
                // "." would recurse into the same folder again.
                if (name != "." && name != ".." &&
                    (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    RemoveTree(path + "\\" + name);
                }
            } while (FindNextFileA(find.Get(), &data));
            // The search handle has to be closed first, since an open one can keep the directory
            // from being removed.
            find.Reset();
        }
        RemoveDirectoryA(path.c_str());
    }

    void Prepare(const Case& c) {
        if (c.registry == Registry::NoKey) {
            return; // SetUp removed it
        }
        // Creates the key, so that NoValue tests a missing value rather than a missing key.
        ASSERT_TRUE(guard.SetString(kServiceParametersKey, "Unrelated", "x"));
        if (c.registry == Registry::Value) {
            ASSERT_TRUE(guard.SetValue(kServiceParametersKey, kIsoStorageValue, c.type,
                                       c.value.data(), static_cast<DWORD>(c.value.size())));
        }
        // Fails if the folder already exists, so this depends on SetUp having run just before.
        ASSERT_TRUE(CreateDirectoryA(kBase.c_str(), nullptr));
    }

    RegistryGuard guard;
};

TEST_F(StartupTest, VerdictMessageAndFolderForEachRegistryState) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // The framework calls SetUp once for the whole test, so each case repeats it by hand.
        // Restore drops the last case's registry changes, then SetUp deletes the key again and
        // removes the last case's folders.
        guard.Restore();
        SetUp();
        Prepare(c);
        memset(g_captureFolder, 0, kCaptureFolderSize);
        strcpy(g_captureFolder, kPrevious);
        // Longer than the largest size passed, 300, so a write past the given size lands inside
        // the vector and can be seen.
        std::vector<char> message(400, kUntouched);

        EXPECT_EQ(c.verdict, MRVStartup(message.data(), c.messageSize));

        if (c.message.empty()) {
            EXPECT_EQ(std::vector<char>(400, kUntouched), message)
                << "the buffer must stay as it was";
        } else {
            EXPECT_EQ(c.message, std::string(message.data()));
            // The index equal to the size is the first byte the call may not touch.
            EXPECT_EQ(kUntouched, message[c.messageSize]) << "wrote past the given size";
        }
        // Whatever the value, the folder is a terminated path inside its 260 bytes.
        EXPECT_NE(nullptr, memchr(g_captureFolder, '\0', kCaptureFolderSize));
        // The check above doesn't stop the test, so strnlen keeps this copy within the array even
        // if no terminator was found.
        const std::string folder(g_captureFolder, strnlen(g_captureFolder, kCaptureFolderSize));
        switch (c.folder) {
        case Folder::Unchanged:
            EXPECT_EQ(kPrevious, folder);
            break;
        case Folder::Empty:
            EXPECT_EQ(std::vector<char>(kCaptureFolderSize, '\0'),
                      std::vector<char>(g_captureFolder, g_captureFolder + kCaptureFolderSize));
            break;
        case Folder::Expected:
            EXPECT_EQ(c.expectedFolder, folder);
            break;
        }
    }
}

TEST_F(StartupTest, CreatesOnlyTheLastComponentOfTheFolder) {
    ASSERT_TRUE(CreateDirectoryA(kBase.c_str(), nullptr));
    char message[256];
    const std::string made = kBase + "\\Made";
    ASSERT_TRUE(guard.SetString(kServiceParametersKey, kIsoStorageValue, made));
    EXPECT_EQ(1, MRVStartup(message, sizeof message));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(made.c_str()));
    EXPECT_EQ(1, MRVStartup(message, sizeof message)) << "an existing folder is fine";

    const std::string orphan = kBase + "\\no-parent\\child";
    ASSERT_TRUE(guard.SetString(kServiceParametersKey, kIsoStorageValue, orphan));
    // A folder that can't be created isn't an error here: the verdict stays 1, and the next check
    // shows that the missing parent wasn't made either.
    EXPECT_EQ(1, MRVStartup(message, sizeof message));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((kBase + "\\no-parent").c_str()));
}

TEST_F(StartupTest, RefusedFolderIsNeitherCreatedNorResolvedAgainstTheCurrentDirectory) {
    ASSERT_TRUE(CreateDirectoryA(kBase.c_str(), nullptr));
    char previous[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, previous));
    ASSERT_TRUE(SetCurrentDirectoryA(kBase.c_str()));
    char message[256];
    for (const char* relative : {"Captures", "C:Captures"}) {
        SCOPED_TRACE(relative);
        ASSERT_TRUE(guard.SetString(kServiceParametersKey, kIsoStorageValue, relative));
        EXPECT_EQ(0, MRVStartup(message, sizeof message));
        EXPECT_EQ(kRelative, std::string(message));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((kBase + "\\Captures").c_str()));
    }
    SetCurrentDirectoryA(previous);
}

// Wine hands out the lowest free handle slot: a handle left open in between
// moves a fresh event's handle.
HANDLE FreshHandle() {
    // The event closes on return, so the caller gets a number to compare and must not use it as a
    // handle.
    const kw::UniqueEvent event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return event.Get();
}

TEST_F(StartupTest, ExhaustedMemoryLeavesWithTheKeyClosedAndNoMessage) {
    ASSERT_TRUE(guard.SetString(kServiceParametersKey, kIsoStorageValue, kBase + "\\Captures"));
    std::vector<char> message(256, kUntouched);
    const HANDLE before = FreshHandle();

    // Set around this one call only. EXPECT_THROW catches whatever is thrown and goes on, so the
    // flag is cleared even if the check fails.
    g_failStringBlocks = true;
    EXPECT_THROW(MRVStartup(message.data(), 256), CKwMemoryException);
    g_failStringBlocks = false;

    EXPECT_EQ(before, FreshHandle()) << "the parameters key was left open";
    EXPECT_EQ(std::vector<char>(256, kUntouched), message);
    // There is no closing backslash, unlike in the table: the exception comes after the value was
    // read and before the backslash is added.
    EXPECT_EQ(kBase + "\\Captures", std::string(g_captureFolder)) << "the value as it was read";
}

} // namespace
