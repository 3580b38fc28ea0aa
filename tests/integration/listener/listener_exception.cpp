// An exception that leaves a sweep on the listener thread. The library is
// linked in here rather than loaded, so that a callback's exception can travel
// through the sweep's frames (each statically linked module unwinds only its
// own).
#include "integration/listener/listener_support.h"

#include "exports/cdaudit_exports.h"

#include <stdexcept>

using namespace scenario;

namespace {

const bool g_bound = [] {
    Dll().BindLinked(&MRVStartup, &MorvoStartListener, &MorvoStopListener,
                     &MorvoProcessNewISOImage);
    return true;
}();

TEST_F(Listener, AnExceptionFromASweepAbandonsItAndTheThreadListensOn) {
    ASSERT_TRUE(g_bound);
    SetIsoSave(1);
    Put("Track01.RAW");
    Notices::Instance().OnNotice([](const Notice&) {
        if (Notices::Instance().Count() == 1) {
            throw std::runtime_error("out of memory, as far as the sweep can tell");
        }
    });
    ASSERT_EQ(Dll().startListener(&Notices::Record), 1);
    ASSERT_TRUE(Signal());
    ASSERT_TRUE(Notices::Instance().WaitFor(1, 30000));

    // The thread survived, and the abandoned sweep let go of the sweep lock.
    ASSERT_TRUE(Signal());
    ASSERT_TRUE(Notices::Instance().WaitFor(2, 30000));
    EXPECT_EQ(Dll().sweep(), 1);
    EXPECT_EQ(Notices::Instance().Count(), 3u);
}

} // namespace
