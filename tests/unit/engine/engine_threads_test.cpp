// The engine's threads when things go wrong: a program ending while the workbench watch brings
// the engine back, a thread that is busy when it is asked to stop, a stop while the OCR is
// still starting, a manual send waiting for the input lock, the privilege check's pointer
// nudge waiting for it too, a cloud lock held across a request, and a thread that ends by an
// exception.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/gated_ocr.h"
#include "core/signal_event.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "workbench/desktop_seam.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

using namespace engine_testing;

EngineOptions GatedOptions(const std::wstring& dir, const std::shared_ptr<SignalEvent>& gate) {
    EngineOptions o = Options(dir);
    testing_util::UseGatedOcr(gate, &o.ocr_factory, &o.ocr_limits);
    return o;
}

// The program ends while the workbench comes back and the watch waits to start the engine
// again: the watch must not start an engine thread that nobody joins any more.
TEST(EngineThreads, ShutdownWhileTheWatchRestartsTheEngineEndsEveryThread) {
    const std::wstring dir = Folder(L"shutdown_watch");
    WriteConfig(dir, "\"auto_start_on_launch\":true,\"workbench\":{\"exit_grace_sec\":3}");
    testing_util::GatedLookup hold;
    std::atomic<double> clock{1000};
    std::atomic<bool> present{false};
    std::atomic<int> lookups{0};
    EngineOptions o = Options(dir);
    o.clock = [&clock] { return clock.load(); };
    // The first thread to look (the watch) sees the workbench come and go; any later one (the
    // engine thread) hangs in its lookup until the gate opens.
    const DWORD owner = GetCurrentThreadId();
    std::atomic<DWORD> watch_thread{0};
    o.seam.find_window_by_title = [&](const std::wstring&) -> HWND {
        const DWORD me = GetCurrentThreadId();
        if (me != owner) {
            DWORD none = 0;
            watch_thread.compare_exchange_strong(none, me);
            if (watch_thread.load() != me) {
                hold.entered->Set();
                hold.gate->Wait(120000);
                return nullptr;
            }
            ++lookups;
        }
        return present.load() ? reinterpret_cast<HWND>(0x1234) : nullptr;
    };
    auto engine = std::make_unique<Engine>(o);
    engine->StartWorkbenchWatch();
    ASSERT_TRUE(WaitFor([&] { return lookups.load() >= 1; }));
    clock = 1010;  // ten seconds without the workbench at the next look
    ASSERT_TRUE(WaitFor([&] {
        return FindLog(LogTexts(*engine), L"检测到鹿鸣集工作台已退出（10 秒找不到窗口），自动停止引擎") != -1;
    }));
    engine->Start();
    ASSERT_TRUE(hold.entered->Wait(10000)) << "the engine thread is held in its workbench lookup";

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        engine.reset();
        destroyed = true;
    });
    SleepMs(300);
    present = true;  // the workbench returns while the program ends
    // Longer than the watch gives a stopping engine thread before it starts a new one.
    SleepMs(13000);
    hold.gate->Set();
    destroyer.join();  // a thread left unjoined ends the whole test program here
    EXPECT_TRUE(destroyed.load());
}

// The main window asks for the stop and comes back later: the request never waits, and the
// stop is finished only once the thread has ended.
TEST(EngineThreads, ARequestedStopIsFinishedOnceTheThreadHasEnded) {
    const std::wstring dir = Folder(L"request_stop");
    WriteConfig(dir);
    testing_util::GatedLookup hold;
    EngineOptions o = Options(dir);
    o.seam.find_window_by_title = hold.Lookup();
    Engine engine(o);
    engine.Start();
    ASSERT_TRUE(hold.entered->Wait(10000));
    engine.RequestStop();
    EXPECT_FALSE(engine.IsRunning()) << "stopping reads as not running at once";
    EXPECT_FALSE(engine.FinishStop()) << "the thread is still in its workbench lookup";
    engine.Start();
    EXPECT_EQ(CountLog(engine, L"引擎启动"), 1) << "no second thread while the first one finishes";
    hold.gate->Set();
    ASSERT_TRUE(WaitFor([&] { return engine.FinishStop(); }));
    EXPECT_EQ(engine.GetSnapshot().status, L"已停止");
    EXPECT_EQ(CountLog(engine, L"引擎已停止"), 1);
    EXPECT_FALSE(EngineTestAccess::engine_slot(engine).Alive());
    engine.Start();
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 2; }));
    EXPECT_TRUE(engine.IsRunning());
}

// The OCR service can take long to start the first time. A stop meanwhile ends the engine
// thread at once, without taking OCR for unavailable: the start goes on, and the next start of
// the engine finds it ready.
TEST(EngineThreads, AStopDuringTheFirstOcrStartEndsAtOnceAndALaterStartGetsOcr) {
    const std::wstring dir = Folder(L"stop_ocr_start");
    WriteConfig(dir);
    auto gate = std::make_shared<SignalEvent>();
    // Opens by itself after a while, so an engine that does wait is slow rather than stuck.
    std::thread opener([gate] {
        gate->Wait(6000);
        gate->Set();
    });
    Engine engine(GatedOptions(dir, gate));
    engine.Start();
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 1; }));
    SleepMs(300);  // well inside the OCR start
    engine.RequestStop();
    EXPECT_TRUE(WaitFor([&] { return engine.FinishStop(); }, 2000)) << "the stop waited for the OCR start";
    EXPECT_EQ(CountLog(engine, L"引擎已停止"), 1);
    for (const std::wstring& t : LogTexts(engine)) EXPECT_FALSE(StartsWith(t, L"OCR 不可用")) << WideToUtf8(t);
    EXPECT_EQ(engine.GetSnapshot().status, L"已停止");

    gate->Set();
    engine.Start();
    ASSERT_TRUE(WaitFor([&] { return CountLog(engine, L"引擎启动") == 2; }));
    EXPECT_TRUE(WaitFor([&] { return CountLog(engine, L"OCR 引擎就绪：zh-Hans-x-test") == 1; }));
    EXPECT_TRUE(engine.EnsureOcr());
    EXPECT_TRUE(engine.IsRunning());
    EXPECT_EQ(engine.GetSnapshot().ocr_label, L"zh-Hans-x-test");
    engine.Stop();
    opener.join();
}

// A manual send waits for the input lock on a worker of the engine, one send at a time, its
// outcome collected later. The program ending meanwhile ends it at once, the draft kept.
TEST(EngineThreads, AManualSendWaitingForTheInputLockEndsWithTheProgram) {
    const std::wstring dir = Folder(L"draft_send_exit");
    WriteConfig(dir);
    Engine engine(Options(dir));
    const Draft d = engine.AddDraftFor(L"买家 c1：在吗", L"亲，在的", L"云端没有回复", L"", DraftBuyer());
    SignalEvent held, release;
    std::thread typing([&] {
        std::lock_guard<std::recursive_mutex> lock(SyntheticInputMutex());
        held.Set();
        release.Wait(20000);
    });
    ASSERT_TRUE(held.Wait(5000));
    ASSERT_TRUE(engine.StartDraftSend(d.id, L"", true));
    EXPECT_FALSE(engine.StartDraftSend(d.id, L"", true)) << "one manual send at a time";
    SleepMs(300);
    EXPECT_FALSE(engine.TakeDraftSendResult(nullptr)) << "the send is still waiting for the lock";

    engine.BeginShutdown();
    EXPECT_TRUE(WaitFor([&] { return engine.AllThreadsEnded(); }, 2000)) << "the send waited past the stop";
    DraftSend result;
    ASSERT_TRUE(engine.TakeDraftSendResult(&result));
    EXPECT_EQ(result.id, d.id);
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(engine.TakeDraftSendResult(nullptr)) << "an outcome is taken once";
    EXPECT_EQ(engine.AllDrafts()[0].status, L"pending");
    EXPECT_NE(FindLog(LogTexts(engine), L"草稿未发送：程序正在退出，保留为待确认"), -1);
    release.Set();
    typing.join();
}

// Where a window's integrity level cannot be read, only a nudge of the pointer tells whether
// input gets through. The engine's check (the pending list's, the start's, a send's) and the
// relogin guard's make that nudge under the input lock: never under another sequence's click.
TEST(EngineThreads, ThePointerNudgeOfThePrivilegeCheckWaitsForTheInputLock) {
    const std::wstring dir = Folder(L"privilege_nudge_lock");
    WriteConfig(dir);
    Engine engine(Options(dir));
    SignalEvent levels_read;
    PrivilegeProbes unreadable;
    unreadable.integrity_level = [&levels_read](uint32_t) {
        levels_read.Set();
        return 0u;
    };
    ScopedPrivilegeProbes levels(unreadable);
    std::atomic<bool> typing_holds{false};
    std::atomic<int> moves{0}, moves_under_typing{0};
    InputBackend input;
    input.get_cursor_pos = [](int* x, int* y) {
        *x = *y = 0;
        return true;
    };
    input.set_cursor_pos = [&](int, int) {
        ++moves;
        if (typing_holds.load()) ++moves_under_typing;
        return true;
    };
    input.sleep = [](int) {};
    ScopedInputBackend backend(input);
    HWND window = GetDesktopWindow();
    const DesktopSeam relogin = EngineTestAccess::ReloginSeam(DesktopSeam());
    const struct {
        const char* who;
        std::function<bool(std::wstring*)> check;
    } checks[] = {
        {"the engine", [&](std::wstring* detail) { return engine.InputReachesWorkbench(window, detail); }},
        {"the relogin guard", [&](std::wstring* detail) { return relogin.check_input_privilege(window, detail); }},
    };
    for (const auto& c : checks) {
        SignalEvent held, release;
        std::thread typing([&] {
            std::lock_guard<std::recursive_mutex> lock(SyntheticInputMutex());
            typing_holds = true;
            held.Set();
            release.Wait(20000);
            typing_holds = false;
        });
        ASSERT_TRUE(held.Wait(5000));
        moves = 0;
        levels_read.Reset();
        bool ok = false;
        std::wstring detail;
        std::thread checking([&] { ok = c.check(&detail); });
        ASSERT_TRUE(levels_read.Wait(5000)) << c.who;
        // Past the levels the next step is the nudge: an unguarded one comes at once.
        EXPECT_FALSE(WaitFor([&] { return moves.load() > 0; }, 500)) << c.who << " nudged under another sequence";
        release.Set();
        typing.join();
        checking.join();
        EXPECT_EQ(moves_under_typing.load(), 0) << c.who;
        EXPECT_GT(moves.load(), 0) << c.who << " made no probe once the lock was free";
        EXPECT_TRUE(ok) << c.who;
        EXPECT_EQ(detail, L"完整性级别未知，输入注入可用") << c.who;
    }
}

// A request holds the cloud lock for all its retries; a thread waiting for that lock must still
// end at once when the program ends.
TEST(EngineThreads, ShutdownDoesNotWaitForTheCloudLock) {
    const std::wstring dir = Folder(L"shutdown_cloud_lock");
    WriteConfig(dir,
                "\"yorin\":{\"base_url\":\"http://127.0.0.1:9\",\"app_id\":\"a\",\"app_secret\":\"s\","
                "\"channel_id\":\"c\"}");
    auto engine = std::make_unique<Engine>(Options(dir));
    std::unique_lock<std::timed_mutex> request(EngineTestAccess::cloud_request_lock(*engine));
    engine->StartAgentListener();  // its first pass waits for the cloud lock
    SleepMs(500);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        engine.reset();
        destroyed = true;
    });
    const bool ended = WaitFor([&] { return destroyed.load(); }, 5000);
    request.unlock();
    destroyer.join();
    EXPECT_TRUE(ended) << "the listener waited for the cloud lock past its stop";
}

// A background thread that ends by an exception says so, and the user's next start brings it
// back.
TEST(EngineThreads, AThreadThatThrowsIsReportedAndAUserStartBringsItBack) {
    const std::wstring dir = Folder(L"thread_throws");
    WriteConfig(dir, "\"relogin\":{\"guard_interval_sec\":1}");
    std::atomic<int> lookups{0};
    EngineOptions o = Options(dir);
    o.seam.find_window_by_class = [&lookups](const std::wstring&, RECT*) -> HWND {
        if (lookups.fetch_add(1) == 0) throw std::runtime_error("lookup failed");
        return nullptr;
    };
    Engine engine(o);
    engine.StartReloginWatch();
    ASSERT_TRUE(
        WaitFor([&] { return FindLog(LogTexts(engine), L"后台线程「掉线监护」异常结束：lookup failed") != -1; }));
    std::wstring alert;
    ASSERT_TRUE(WaitFor([&] { return engine.TakeUserAlert(&alert); }));
    EXPECT_NE(alert.find(L"掉线监护"), std::wstring::npos) << alert;
    const std::wstring started = L"掉线监护已启动（独立于自动回复，暂停/停止时也会自动重连）";
    engine.StartWorkbenchWatch();
    EXPECT_EQ(CountLog(engine, started), 1) << "another starter does not bring it back";
    engine.Start();
    EXPECT_EQ(CountLog(engine, started), 2);
    const int seen = lookups.load();
    EXPECT_TRUE(WaitFor([&] { return lookups.load() > seen; }, 5000)) << "the watch runs again";
    engine.Stop();
}

}  // namespace
}  // namespace lmj
