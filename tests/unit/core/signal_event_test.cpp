// The one wait every worker thread uses: a sleep that its stop ends at once, and the stop that
// code far below a thread's body sees through the thread.
#include "core/signal_event.h"

#include <gtest/gtest.h>

#include <thread>

namespace lmj {
namespace {

ULONGLONG MsSince(ULONGLONG start) { return GetTickCount64() - start; }

TEST(SignalEvent, ALongSleepEndsAtOnceWhenTheThreadsStopIsSet) {
    SignalEvent stop;
    bool slept_through = true;
    ULONGLONG took = 0;
    std::thread worker([&] {
        BindThreadStop(&stop);
        const ULONGLONG start = GetTickCount64();
        slept_through = StoppableSleep(60000);
        took = MsSince(start);
        EXPECT_TRUE(CurrentThreadStopRequested());
        BindThreadStop(nullptr);
    });
    Sleep(100);
    stop.Set();
    worker.join();
    EXPECT_FALSE(slept_through);
    EXPECT_LT(took, 5000u);
    EXPECT_FALSE(CurrentThreadStopRequested()) << "another thread's stop is not this thread's";
}

TEST(SignalEvent, WaitsForTheSignalUnlessStoppedAndSetOnceTellsWhoSetIt) {
    SignalEvent done, stop;
    EXPECT_FALSE(WaitUnlessStopped(done, &stop, 20)) << "time-out";
    EXPECT_TRUE(done.SetOnce());
    EXPECT_FALSE(done.SetOnce()) << "already set";
    EXPECT_TRUE(WaitUnlessStopped(done, &stop, 0));
    done.Reset();
    stop.Set();
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(WaitUnlessStopped(done, &stop, 60000));
    EXPECT_LT(MsSince(start), 1000u);
    SignalEvent started_set(true);
    EXPECT_TRUE(started_set.Wait(0));
}

}  // namespace
}  // namespace lmj
