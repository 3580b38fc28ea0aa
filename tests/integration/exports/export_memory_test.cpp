// Every export under exhausted memory: each allocation point in turn is made
// the first that fails (and every one after it), and the export must return
// either its success, whole, or its failure value with ERROR_NOT_ENOUGH_MEMORY
// and nothing handed out; never an exception. The library is linked in, with
// the boundaries the DLL exports, so that the test program sees every
// allocation it makes.
#include "integration/exports/failing_allocations.h"
#include "integration/sweep/capture_world.h"

#include "exports/cdaudit_exports.h"

#include <functional>
#include <string>

extern "C" {
// C linkage carries no parameter types, so a declaration that differs from its definition would
// still link and then pass the wrong arguments.
int __cdecl CdauditExportStartup(char* message, int messageSize);
int __cdecl CdauditExportStartListener(ReportCallback callback);
int __cdecl CdauditExportStopListener();
int __cdecl CdauditExportProcessNewISOImage();
int __cdecl CdauditExportLoadISOXML(const char* reportName, int encodeBase64, char** textOut,
                                    int* lengthOut);
int __cdecl CdauditExportDeleteISOXML(const char* reportName);
}

using namespace scenario;

namespace {

// Runs as the program starts, before any test. WarmUp comes first, while no limit is set; then the
// linked functions take the place of the DLL's exports, so that the tests call them through Dll().
// Each test asserts the flag before it relies on this.
const bool g_bound = [] {
    failing_allocations::WarmUp();
    Dll().BindLinked(&CdauditExportStartup, &CdauditExportStartListener, &CdauditExportStopListener,
                     &CdauditExportProcessNewISOImage, &CdauditExportLoadISOXML,
                     &CdauditExportDeleteISOXML);
    return true;
}();

// What the call returned and the last error read straight after it, before other code can change
// that.
struct Outcome {
    int result;
    DWORD reason;
};

class ExportMemory : public CaptureWorld {
protected:
    // Runs call with 0, 1, 2, ... allocations allowed until a run meets no
    // failure; check sees each outcome that met one. Gives the number of runs.
    int UnderEveryFailurePoint(
        const std::function<int()>& call, const std::function<void(const Outcome&)>& check,
        const std::function<void()>& prepare = [] {}) {
        // A call that makes three allocations fails with 0, 1 and 2 allowed, meets no failure with
        // 3, and gives 4 runs. The upper bound ends the loop for a call that would never get
        // through.
        for (int allowed = 0; allowed < 100000; ++allowed) {
            // Outside the scope, so that its own allocations are neither refused nor counted.
            prepare();
            Outcome outcome{};
            int failed = 0;
            {
                // The scope closes before anything is checked, because test messages and trace
                // strings need memory too.
                const failing_allocations::Scope scope(allowed);
                // Clears what the run before left, or an old ERROR_NOT_ENOUGH_MEMORY could pass
                // for this run's reason.
                SetLastError(ERROR_SUCCESS);
                outcome.result = call();
                outcome.reason = GetLastError();
                failed = failing_allocations::Failed();
            }
            // This last run isn't given to check, so whatever it handed out or started is left for
            // the caller to clean up.
            if (failed == 0) {
                EXPECT_NE(outcome.result, 0) << "fails with all the memory it asks for";
                return allowed + 1;
            }
            SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
            check(outcome);
        }
        ADD_FAILURE() << "never ran without an allocation failure";
        return 0;
    }

    static void FailsForMemory(const Outcome& outcome) {
        // A success is accepted even though an allocation failed: the call may have managed
        // without it.
        if (outcome.result == 0) {
            EXPECT_EQ(outcome.reason, DWORD(ERROR_NOT_ENOUGH_MEMORY));
        }
    }
};

TEST_F(ExportMemory, LoadHandsOutTheWholeTextOrNothing) {
    ASSERT_TRUE(g_bound);
    const std::string report(5000, 'r');
    Put("CAP0001B.ISO.xml", report);
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // Neither value is one a call would hand out, so finding both unchanged shows that a
        // failed call wrote to neither.
        char* text = reinterpret_cast<char*>(0x5A5A5A5A);
        int length = -7;
        const int runs = UnderEveryFailurePoint(
            [&] { return Dll().load("CAP0001B.ISO.xml", mode, &text, &length); },
            [&](const Outcome& outcome) {
                if (outcome.result == 0) {
                    EXPECT_EQ(outcome.reason, DWORD(ERROR_NOT_ENOUGH_MEMORY));
                    EXPECT_EQ(text, reinterpret_cast<char*>(0x5A5A5A5A));
                    EXPECT_EQ(length, -7);
                } else {
                    EXPECT_EQ(length, mode == 0 ? 5000 : 6770);
                    // The text belongs to the caller. The reset below keeps the freed pointer from
                    // being seen in the next run.
                    GlobalFree(text);
                }
                text = reinterpret_cast<char*>(0x5A5A5A5A);
                length = -7;
            });
        // As stored, the text is read straight into the global block (whose
        // failure this program can't inject): nothing else is allocated.
        if (mode != 0) {
            EXPECT_GT(runs, 1) << "no allocation was ever failed";
        }
        // The block from the run without failures, which check never saw.
        if (text != reinterpret_cast<char*>(0x5A5A5A5A)) {
            GlobalFree(text);
        }
    }
}

TEST_F(ExportMemory, DeleteDeletesOrLeavesTheReport) {
    ASSERT_TRUE(g_bound);
    UnderEveryFailurePoint([&] { return Dll().remove("CAP0002B.ISO.xml"); },
                           [&](const Outcome& outcome) {
                               FailsForMemory(outcome);
                               // The report is gone exactly when the call says it deleted it.
                               EXPECT_EQ(Has("CAP0002B.ISO.xml"), outcome.result == 0);
                           },
                           [&] {
                               // Only a run that deleted the report needs it put back; after a
                               // failed one it is still there.
                               if (!Has("CAP0002B.ISO.xml")) {
                                   Put("CAP0002B.ISO.xml", "<ISOXML/>");
                               }
                           });
}

TEST_F(ExportMemory, ASweepFailsForMemoryOrRuns) {
    ASSERT_TRUE(g_bound);
    const int runs = UnderEveryFailurePoint([&] { return Dll().sweep(); }, &FailsForMemory,
                                            [&] {
                                                // A sweep that succeeded may have taken the track
                                                // away, and the next run needs one to work on.
                                                if (!Has("Track01.RAW")) {
                                                    Put("Track01.RAW", std::string(2352, 'a'));
                                                }
                                            });
    // More than one run means that the first, with nothing allowed, did meet a refusal.
    EXPECT_GT(runs, 1) << "no allocation was ever failed";
}

TEST_F(ExportMemory, StartupSucceedsOrFailsForMemory) {
    ASSERT_TRUE(g_bound);
    char message[CDAUDIT_STARTUP_MESSAGE_SIZE];
    // The number of runs isn't checked, so a startup that allocates nothing passes as well.
    UnderEveryFailurePoint([&] { return Dll().startup(message, sizeof message); }, &FailsForMemory);
}

TEST_F(ExportMemory, AListenerStartsOrFailsForMemory) {
    ASSERT_TRUE(g_bound);
    UnderEveryFailurePoint([&] { return Dll().startListener(&Notices::Record); },
                           [&](const Outcome& outcome) {
                               FailsForMemory(outcome);
                               if (outcome.result == 1) {
                                   // A listener that started in spite of a refusal is stopped, and
                                   // a new one must then start with memory available. Waiting for
                                   // its end keeps it from running into the next round.
                                   Dll().stopListener();
                                   EXPECT_TRUE(testlib::StartWhenPossible(&Notices::Record, 30000));
                                   Dll().stopListener();
                                   EXPECT_TRUE(testfiles::WaitForListenerEnd(30000));
                               }
                           });
    // Stops the listener of the last run, which check never saw.
    Dll().stopListener();
    EXPECT_TRUE(testfiles::WaitForListenerEnd(30000));
}

} // namespace
