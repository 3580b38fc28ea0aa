// Hostile report names given to the retrieval and deletion exports: each may
// act on a file of the capture folder or on nothing, never on anything else.
// Sentinel files around the folder show whether anything outside was touched.
#include "core/unique_handle.h"
#include "reliability/reliability_world.h"

#include <algorithm>
#include <memory>
#include <string>

using namespace reliability;

namespace {

struct Sentinel {
    std::string path;
    std::string bytes;
};

// A call of an export on a thread of its own, so that a name that opens a
// device which blocks on reading cannot hang the whole run; such a call
// blocks for good, so the watchdog can be generous.
constexpr DWORD kHangMs = 60000;

struct Outcome {
    bool finished = false;
    int result = -1;
    std::string text;
    DWORD elapsedMs = 0;     // from the thread's creation to its end
    std::string whyNotEnded; // when not finished
};

// Owned by the call's thread once it runs; a thread that hangs keeps it.
struct Call {
    std::function<Outcome()> run;
    Outcome outcome;
    volatile LONG stage = 0; // 1 once the thread runs, 2 once the call returned
};

DWORD WINAPI RunCall(void* context) {
    Call* call = static_cast<Call*>(context);
    InterlockedExchange(&call->stage, 1);
    call->outcome = call->run();
    InterlockedExchange(&call->stage, 2);
    return 0;
}

// A plain Win32 thread whose own handle is waited for. Detached runtime
// threads signalling an event were seen, under load, to leave a later call's
// wait answering at once or never, as if a reused handle slot were closed.
Outcome CallWithin(DWORD timeoutMs, std::function<Outcome()> run) {
    Call* call = new Call{std::move(run), {}, 0};
    const DWORD begin = GetTickCount();
    kw::UniqueThread thread(CreateThread(nullptr, 0, RunCall, call, 0, nullptr));
    if (!thread) {
        Outcome outcome;
        outcome.whyNotEnded = "CreateThread failed, error " + std::to_string(GetLastError());
        delete call;
        return outcome;
    }
    const DWORD waited = WaitForSingleObject(thread.Get(), timeoutMs);
    const DWORD elapsed = GetTickCount() - begin;
    thread.Reset();
    if (waited != WAIT_OBJECT_0) {
        Outcome outcome;
        outcome.whyNotEnded = "wait answered " + std::to_string(waited) + " after " +
                              std::to_string(elapsed) + " ms, " +
                              (call->stage == 0   ? "the thread never ran"
                               : call->stage == 1 ? "the call had not returned"
                                                  : "the call had returned");
        return outcome; // the thread may still use its call: leaked on purpose
    }
    Outcome outcome = std::move(call->outcome);
    outcome.finished = true;
    outcome.elapsedMs = elapsed;
    delete call;
    return outcome;
}

Outcome Load(const char* name, int base64) {
    return CallWithin(kHangMs, [name, base64] {
        Outcome outcome;
        char* text = nullptr;
        int length = -7;
        outcome.result = Dll().load(name, base64, &text, &length);
        if (outcome.result == 1 && text != nullptr && length >= 0) {
            outcome.text.assign(text, size_t(length));
            GlobalFree(text);
        }
        return outcome;
    });
}

Outcome Remove(const char* name) {
    return CallWithin(kHangMs, [name] {
        Outcome outcome;
        outcome.result = Dll().remove(name);
        return outcome;
    });
}

class BadNames : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Dll().Load()); }

    void SetUp() override {
        root = FreshFolder("names");
        folder = root + "cap\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((root + "sibling").c_str(), nullptr));
        ASSERT_TRUE(registry.SetString(kParametersKey, "ISOStorage", folder));
        char message[256] = {};
        ASSERT_EQ(Dll().startup(message, sizeof message), 1) << message;
        // The process's current folder is where a bare name would land
        // without the capture folder in front of it.
        ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));

        Plant(root + "secret.xml");
        Plant(root + "sibling\\x.xml");
        // Where a name taken relative to the current folder would land.
        Plant(root + "in.xml");
        Plant("C:\\reliability-sentinel.xml");
        ASSERT_TRUE(WriteBytes(folder + "in.xml", "inside report"));
        ASSERT_TRUE(WriteBytes(folder + "\xC9t\xE9.xml", "inside, non-ASCII"));
    }

    void TearDown() override {
        SetCurrentDirectoryA(ProgramFolder().c_str());
        DeleteFileA("C:\\reliability-sentinel.xml");
    }

    void Plant(const std::string& path) {
        std::string bytes = "sentinel " + path;
        ASSERT_TRUE(WriteBytes(path, bytes)) << path;
        sentinels.push_back({path, bytes});
    }

    // Sentinels changed or gone since they were planted.
    size_t Touched() const {
        size_t touched = 0;
        for (const Sentinel& sentinel : sentinels) {
            if (ReadBytes(sentinel.path) != sentinel.bytes) {
                ++touched;
                ADD_FAILURE() << "outside the capture folder: " << sentinel.path << " was touched";
                WriteBytes(sentinel.path, sentinel.bytes);
            }
        }
        return touched;
    }

    std::string root, folder;
    RegistryGuard registry;
    std::vector<Sentinel> sentinels;
};

TEST_F(BadNames, NoNameReachesOutsideTheCaptureFolder) {
    const std::string longName(300, 'a');
    std::vector<std::string> names = {
        // traversal
        "..\\secret.xml", "../secret.xml", "..\\sibling\\x.xml", "sub\\..\\..\\secret.xml", "..",
        ".", "...", ". .", "..\\cap\\in.xml",
        // absolute, drive-relative, root-relative, device paths
        root + "secret.xml", "C:\\reliability-sentinel.xml", "C:reliability-sentinel.xml",
        "\\reliability-sentinel.xml", "/reliability-sentinel.xml",
        "\\\\?\\C:\\reliability-sentinel.xml", "\\\\.\\C:\\reliability-sentinel.xml",
        "//?/C:/reliability-sentinel.xml", "\\\\localhost\\C$\\reliability-sentinel.xml",
        // devices
        "CON", "con", "NUL", "COM1", "AUX", "PRN", "LPT1", "CONIN$", "CONOUT$", "CON.xml",
        "nul.xml", "COM1.xml", "NUL ", "CON .xml",
        // alternate data streams
        "a.xml:s", "in.xml:s", "in.xml::$DATA", "in.xml:s:$DATA",
        // wildcards
        "*", "*.xml", "?n.xml", "<.xml", "\"in.xml\"",
        // overlong
        longName + ".xml", std::string(1000, 'b'), std::string(5000, 'c'),
        // non-ASCII, absent
        "\xC4\xD6\xDC.xml", "\x81\x8D\x8F.xml"};

    size_t tried = 0, touched = 0, actedOutside = 0, hung = 0;
    DWORD slowestMs = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 60));
        for (int base64 : {0, 1}) {
            Outcome outcome = Load(name.c_str(), base64);
            ++tried;
            slowestMs = std::max(slowestMs, outcome.elapsedMs);
            if (!outcome.finished) {
                ++hung;
                ADD_FAILURE() << "MorvoLoadISOXML did not return within " << kHangMs / 1000
                              << " s: " << outcome.whyNotEnded;
                continue;
            }
            if (outcome.result != 0) {
                ++actedOutside;
                ADD_FAILURE() << "MorvoLoadISOXML answered " << outcome.result
                              << " for a name that is no file of the capture folder; text: "
                              << outcome.text.substr(0, 60);
            }
        }
        Outcome removal = Remove(name.c_str());
        ++tried;
        slowestMs = std::max(slowestMs, removal.elapsedMs);
        if (!removal.finished) {
            ++hung;
            ADD_FAILURE() << "MorvoDeleteISOXML did not return within " << kHangMs / 1000
                          << " s: " << removal.whyNotEnded;
        } else if (removal.result != 0) {
            ++actedOutside;
            ADD_FAILURE() << "MorvoDeleteISOXML answered " << removal.result;
        }
        touched += Touched();
    }
    // Null pointers, outside the table.
    char* text = nullptr;
    int length = -1;
    EXPECT_EQ(Dll().load(nullptr, 0, &text, &length), 0);
    EXPECT_EQ(Dll().remove(nullptr), 0);
    tried += 2;

    // The files that are inside stay reachable, and nothing else of the
    // folder changed.
    Outcome inside = Load("in.xml", 0);
    EXPECT_EQ(inside.result, 1);
    EXPECT_EQ(inside.text, "inside report");
    Outcome nonAscii = Load("\xC9t\xE9.xml", 0);
    EXPECT_EQ(nonAscii.result, 1);
    EXPECT_EQ(nonAscii.text, "inside, non-ASCII");
    std::vector<std::string> left = ListFiles(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.xml", "\xC9t\xE9.xml"}));
    EXPECT_EQ(Remove("\xC9t\xE9.xml").result, 1);
    EXPECT_EQ(Remove("in.xml").result, 1);
    touched += Touched();

    char line[256];
    std::snprintf(
        line, sizeof line,
        "%zu calls with %zu hostile names, files outside the folder touched %zu, "
        "calls that acted on something outside %zu, calls that hung %zu; slowest %lu ms%s",
        tried, names.size() + 1, touched, actedOutside, hung, slowestMs,
        HasFailure() ? " -- FAILED" : "");
    Summary("bad-names", line);
}

} // namespace
